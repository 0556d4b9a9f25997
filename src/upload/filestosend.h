// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/stagedcopies.h"
#include "core/stagedfile.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vurn {

struct FilesToSend {
    QList<StagedFile> files;
    // Each entry left out, and why.
    QList<CopyFailure> leftOut;
};

// An entry of the staging folder as it was listed: its name's bytes, and
// whether the listing saw a link there.
struct StagingEntry {
    QByteArrayView name;
    bool link = false;
};

// Entries of the staging folder as an upload sends them, in their order. A
// link in the staging folder is sent as the file it leads to where that file
// is in the staging folder; a link that leads out of it, as a link planted
// there to a private file would, is left out, as Convert leaves out a link
// out of the source folder, and so is whatever is not a regular file. Only
// the entries that the listing saw as links are looked at: a plain file
// costs nothing here, and one that becomes a link later is refused as it is
// opened to be sent. The upload window hands over the selection of its
// destination list, the command line every file of the folder.
FilesToSend filesToSend(const QString &stagingFolder, const QList<StagingEntry> &entries);

// The notice that names the entries left out and why; empty when none was.
QString leftOutNotice(const QList<CopyFailure> &leftOut);

} // namespace vurn
