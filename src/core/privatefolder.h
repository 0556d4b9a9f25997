// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace vurn {

// Makes a folder and every missing folder above it readable by the user
// alone (0700), whatever the umask. Folders that exist keep their mode.
Status makePrivateFolder(const QString &path);

// Takes every access of the group and of others away from an existing file
// or folder (links followed); nothing for one that is absent or private
// already. Fails, naming it and why, when it stays open to others: it
// belongs to someone else, or its file system keeps no modes.
Status narrowToOwner(const QString &path);

// Readies a file that only its user may read, and its companions (files
// that another program keeps beside it, such as a database's journal): its
// folder is made as makePrivateFolder() makes it, the file is made empty
// (0600) where there is none, and the folder, the file and the companions
// that exist are narrowed to their owner. Fails only when the folder cannot
// be made. Gives one line for each of them that stays open to others; the
// file is to be used all the same.
Result<QStringList> preparePrivateFile(const QString &path, const QStringList &companions = {});

// The message that tells the user that these, of what vurn keeps about
// uploads, stay open to others, leaving out every line told before in this
// run of the program, so that the upload record and the transfer log sharing
// one folder say it once; empty when nothing is new.
QString exposureNotice(const QStringList &exposed);

} // namespace vurn
