// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

namespace vurn {

// The content of a file as the upload record compares it: BLAKE2b of
// HashBytes bytes.
inline constexpr int HashBytes = 32;

// Of everything from the start of the open file, whatever its offset.
Result<QByteArray> hashOpenFile(int fd, const QString &pathForMessages);
// Of the regular file at path, opened as a file to be sent is: never
// blocking, and never through a link out of its folder.
Result<QByteArray> hashFile(const QString &path);

} // namespace vurn
