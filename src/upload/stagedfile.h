// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vurn {

// A staged file as the file system names it, in bytes: its path, and the
// staged name that ends it, which is the name it is sent under. One buffer
// for both, so that a session's list of thousands of files is cheap to make
// and to hand around.
struct StagedFile {
    QByteArray localPath;
    qsizetype nameStart = 0; // where the staged name begins in localPath

    static StagedFile at(const QByteArray &path)
    {
        return {path, path.lastIndexOf('/') + 1};
    }
    QByteArrayView stagedName() const { return QByteArrayView(localPath).sliced(nameStart); }
};

} // namespace vurn
