// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/publishoptions.h"

namespace vurn {

// Stages and sends as the command line asks, with the user's own settings,
// key, record, log and trusted certificates, and no window: Convert as the
// main window's Convert over the FileSet's files (every file of the source
// folder without one), then Upload as the Upload command with every file of
// the staging folder selected. Needs a QCoreApplication and nothing of the
// window system. Returns the exit status (see exitstatus).
int publish(const PublishOptions &options);

} // namespace vurn
