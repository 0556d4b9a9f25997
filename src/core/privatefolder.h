// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QString>

namespace vurn {

// Makes a folder and every missing folder above it readable by the user
// alone (0700), whatever the umask. Folders that exist keep their mode.
Status makePrivateFolder(const QString &path);

} // namespace vurn
