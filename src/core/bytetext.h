// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// "0 B", "512 B", "4.1 KB", "20.0 MB", "1.3 GB": decimal units with one
// decimal, as transfer rates are given; the upload window and the word at an
// upload's end give sizes the same way.
QString byteText(qint64 bytes);

} // namespace vurn
