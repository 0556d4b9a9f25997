// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "history/filehash.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vurn {

// What a file on disk is like now, without reading it.
struct FileFacts {
    qint64 size = 0;
    qint64 mtimeNs = 0; // modification time, nanoseconds since the epoch
};

// What a file was like when it was last sent to a server.
struct RecordedFile {
    qint64 size = 0;
    qint64 mtimeNs = 0;
    QByteArray hash; // of its content
    // The kind of hash: a row written by an earlier form holds another.
    ContentDigest digest = CurrentDigest;
    QDateTime uploaded;
};

// The rule for "this server already has this file": equal size and
// modification time are taken on trust, so an unchanged site costs one stat
// per file; equal size with another time needs the content compared, since
// staging copies a file again with a new time; another size never matches.
enum class Likeness { Unchanged, Changed, HashNeeded };
Likeness compareWithRecord(const std::optional<RecordedFile> &recorded, const FileFacts &now);

// The facts of an open file, which must be a regular one.
Result<FileFacts> factsOfOpenFile(int fd, const QString &pathForMessages);

} // namespace vurn
