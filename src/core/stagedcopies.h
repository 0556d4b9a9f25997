// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vurn {

// Whether a file name is one of this member's staged copies: anything (also
// nothing) followed by "." member "." password, compared character for
// character, so "*" and "?" in the member fields match only themselves.
bool isStagedCopy(const QString &fileName, const QString &member, const QString &password);

// What the user is shown in place of the member password.
inline constexpr QLatin1StringView SecretMask{"****"};

// text with every occurrence of secret, in any letter case, replaced by the
// mask: a staged name shows its password part masked wherever vurn shows it
// but in the staging list, which lists the files as they are. Every
// occurrence, not only the staged name's last part, since a server that
// echoes a name may well change its case or put it amid other words.
QString maskSecret(const QString &text, const QString &secret);

struct CopyFailure {
    QString name;   // the source entry, or the staged copy that stayed
    QString reason; // reads after the name: "<name>: <reason>"
};

// Deletes this member's staged copies directly in the folder: regular files
// only, never a folder, a link or anything below the folder. Returns the names
// deleted; a copy that cannot be deleted is added to failures.
QStringList deleteStagedCopies(const QString &folder, const QString &member, const QString &password,
                               QList<CopyFailure> *failures);

// Whether two folders are one and the same (also through links).
bool sameFolder(const QString &a, const QString &b);

// A staging folder that is the source folder would have staged copies mix
// with the user's own files, and deleting staged copies (Delete Before
// Convert, Delete After Upload) would delete some of those: fails then, in
// the words Convert and Upload both refuse it with.
Status checkStagingFolder(const QString &sourceFolder, const QString &stagingFolder);
// The same for an upload, which deletes nothing without Delete After Upload.
Status checkStagingFolderForUpload(const QString &sourceFolder, const QString &stagingFolder,
                                   bool deleteAfterUpload);

} // namespace vurn
