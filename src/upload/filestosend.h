// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/stagedcopies.h"
#include "core/stagedfile.h"

#include <QList>
#include <QString>

namespace vurn {

class FileList;

struct FilesToSend {
    QList<StagedFile> files;
    // Each entry left out, and why.
    QList<CopyFailure> leftOut;
};

// The selected entries of the destination list as an upload sends them. A
// link in the staging folder is sent as the file it leads to where that file
// is in the staging folder; a link that leads out of it, as a link planted
// there to a private file would, is left out, as Convert leaves out a link
// out of the source folder, and so is whatever is not a regular file. Only
// the entries that the list saw as links are looked at: a plain file costs
// nothing here, and one that becomes a link later is refused as it is opened
// to be sent.
FilesToSend filesToSend(const FileList &destination);

// The notice that names the entries left out and why; empty when none was.
QString leftOutNotice(const QList<CopyFailure> &leftOut);

} // namespace vurn
