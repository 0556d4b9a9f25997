#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vurn {

// A FileSet file is a name line followed by one line per file name, every line
// ending in CR LF. Nothing here shows a message: failures come back as text for
// the window that asked.

// The file of the FileSet called `name`: "<folder>/<name>.vurn". The name is
// used as it is, so the empty name gives the hidden file ".vurn".
QString fileSetPath(const QString &storageFolder, const QString &name);

// Why `name` cannot name a FileSet file: a "/" would put it outside the storage
// folder and no file name can hold a NUL. Nothing when the name is usable.
std::optional<QString> fileSetNameProblem(const QString &name);

struct FileSetWriteResult {
    bool ok = false;
    QString message; // empty when ok
};

// Writes the FileSet, replacing a file of that name without asking. The file
// appears whole or not at all: on any failure an earlier FileSet of that name
// is left as it was. A name or entry that holds CR or LF is refused, since it
// would come back as two lines.
FileSetWriteResult writeFileSet(const QString &storageFolder, const QString &name,
                                const QStringList &entries);

// The name line of a FileSet file; an empty file has the empty name. Nothing
// when the file cannot be read, with the reason in `error`.
std::optional<QString> readFileSetName(const QString &filePath, QString *error = nullptr);

// Every line after the name line, in file order. Nothing when the file cannot
// be read, with the reason in `error`.
std::optional<QStringList> readFileSetEntries(const QString &filePath, QString *error = nullptr);

// Both at once, for a caller that wants the name and the entries of one file.
struct FileSetContent {
    QString name;
    QStringList entries;
};
std::optional<FileSetContent> readFileSet(const QString &filePath, QString *error = nullptr);

// The text of a FileSet file's bytes: UTF-8 when they are valid UTF-8 (a
// byte-order mark dropped), otherwise Windows-1252, the encoding of FileSets
// written on Windows.
QString decodeFileSetText(const QByteArray &bytes);

// The names of the FileSet files in the storage folder: every regular file
// ending in ".vurn" in any case, hidden ones included, in the lists' order.
// A folder that does not exist or cannot be read has none.
QStringList listFileSetFiles(const QString &storageFolder);

// Deletes the file of that FileSet; the name is literal, so "*" and "?" stand
// only for themselves. True when a file was deleted.
bool deleteFileSet(const QString &storageFolder, const QString &name);

// The entries that match at least one pattern of a ";"-separated list, in list
// order. The last pattern counts whole with or without its ";", and a list
// without patterns matches nothing.
QStringList entriesMatching(const QStringList &sourceEntries, const QString &patternList);

// The rows of `sourceEntries` whose text equals one of `names` exactly (case
// too), ascending and each once. Names not among the entries select nothing.
QList<int> rowsNamed(const QStringList &sourceEntries, const QStringList &names);

// Open in one step: the rows of `sourceEntries` named by the entry lines of a
// FileSet file, as rowsNamed gives them, without a copy of every line. Nothing
// when the file cannot be read, with the reason in `error`.
std::optional<QList<int>> readFileSetRows(const QString &filePath,
                                          const QStringList &sourceEntries,
                                          QString *error = nullptr);

} // namespace vurn
