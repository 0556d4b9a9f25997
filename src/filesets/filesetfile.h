// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vurn {

// A FileSet file is a name line followed by one line per file name, every line
// ending in CR LF. Nothing here shows a message: failures come back with the
// text for the window that asked.
//
// A file name is written as the bytes the file system holds, so that a name
// that is not UTF-8 (an old Latin-1 name) still names its file when the
// FileSet is opened; reading matches each line to the list's names byte for
// byte.

// FileSet files larger than this are refused instead of read whole.
inline constexpr qint64 MaxFileSetSize = 64 * 1024 * 1024;

// The file of the FileSet called `name`: "<folder>/<name>.vurn". The name is
// used as it is, so the empty name gives the hidden file ".vurn".
QString fileSetPath(const QString &storageFolder, const QString &name);

// Fails when `name` cannot name a FileSet file: a "/" would put it outside the
// storage folder and no file name can hold a NUL.
Status checkFileSetName(const QString &name);

// Writes the FileSet, replacing a file of that name without asking. The file
// appears whole or not at all: on any failure an earlier FileSet of that name
// is left as it was. A name or entry that holds CR or LF is refused, since it
// would come back as two lines, and so is a file of that name that is a link
// leading out of the storage folder, which the write would overwrite.
Status writeRawFileSet(const QString &storageFolder, const QString &name, const QList<QByteArray> &entries);
// The same for entries given as text, written as UTF-8.
Status writeFileSet(const QString &storageFolder, const QString &name, const QStringList &entries);

// The bytes of a FileSet file: a regular file (links followed) of at most
// MaxFileSetSize bytes. A FIFO or a device is refused without waiting on it.
Result<QByteArray> readFileSetBytes(const QString &filePath);

// The name line of a FileSet file; an empty file has the empty name.
Result<QString> readFileSetName(const QString &filePath);

// Every line after the name line as text, in file order.
Result<QStringList> readFileSetEntries(const QString &filePath);

// Both at once, for a caller that wants the name and the entries of one file.
struct FileSetContent {
    QString name;
    QStringList entries;
};
Result<FileSetContent> readFileSet(const QString &filePath);

// The text of a FileSet file's bytes: UTF-8 when they are valid UTF-8 (a
// byte-order mark dropped), otherwise Windows-1252, the encoding of FileSets
// written on Windows.
QString decodeFileSetText(const QByteArray &bytes);
// One line of a FileSet file: each line is read on its own, so that a name
// that is not UTF-8 in one line does not turn the others into Windows-1252.
// A U+FEFF that opens the line is kept (the file's own mark is dropped first).
QString decodeFileSetLine(QByteArrayView line);

// The FileSet files in the storage folder: every regular file (links
// followed) ending in ".vurn" in any case, hidden ones included, as their
// names' bytes, in the lists' order. A folder that does not exist or cannot
// be read has none.
QList<QByteArray> listFileSetFileNames(const QString &storageFolder);
// The same as the texts that show them.
QStringList listFileSetFiles(const QString &storageFolder);

// The path of a listed FileSet file.
QString fileSetFilePath(const QString &storageFolder, const QByteArray &fileName);

// Deletes the file of that FileSet; the name is literal, so "*" and "?" stand
// only for themselves. True when a file was deleted, false when there was
// none; fails when one stays.
Result<bool> deleteFileSet(const QString &storageFolder, const QString &name);
Result<bool> deleteFileSetFile(const QString &filePath);

// The entries that match at least one pattern of a ";"-separated list, in list
// order. The last pattern counts whole with or without its ";", and a list
// without patterns matches nothing.
QStringList entriesMatching(const QStringList &sourceEntries, const QString &patternList);
QList<int> rowsMatching(const QStringList &sourceEntries, const QString &patternList);

// The rows of `sourceEntries` whose text equals one of `names` exactly (case
// too), ascending and each once. Names not among the entries select nothing.
QList<int> rowsNamed(const QStringList &sourceEntries, const QStringList &names);

// The rows of the source entries with exactly these bytes, name by name, -1
// where there is none.
using RowsOfNames = std::function<QList<int>(const QList<QByteArrayView> &)>;

// Open in one step: the rows named by the entry lines of a FileSet file, in
// file order (a row may come twice). A line is matched by its bytes; a line
// that is not UTF-8 and names no entry that way is read as Windows-1252, as
// a FileSet written on Windows is.
Result<QList<int>> readFileSetRows(const QString &filePath, const RowsOfNames &rowsOf);
// The same against a list of texts, ascending and each row once.
Result<QList<int>> readFileSetRows(const QString &filePath, const QStringList &sourceEntries);

// What Open takes from a FileSet file whose name is known: the rows as
// readFileSetRows() gives them, once the name is one a FileSet can have (a
// name that Save would refuse is refused here too).
Result<QList<int>> fileSetRowsToOpen(const QString &name, const QString &filePath, const RowsOfNames &rowsOf);

// A FileSet file opened as File > Open and the command line open it: its
// name line and the rows its entries name.
struct OpenedFileSet {
    QString name;
    QList<int> rows;
};
Result<OpenedFileSet> openFileSetRows(const QString &filePath, const RowsOfNames &rowsOf);

} // namespace vurn
