// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// The upload server's host and the directory the upload changes to, as
// stored, or their defaults where nothing is stored. A stored empty text is
// a value, not an absence.
QString serverHost();
QString serverDirectory();

} // namespace vurn
