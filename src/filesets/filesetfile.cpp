// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesets/filesetfile.h"

#include "core/filenames.h"
#include "core/wildcard.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <vector>

#include <cerrno>
#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

const QLatin1StringView extension{".vurn"};

// Windows-1252 differs from Latin-1 only in 0x80-0x9F. The five bytes it leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their Latin-1 code points so
// that no byte of an old file is lost.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeWindows1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(windows1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return text;
}

class FileSetText
{
    Q_DECLARE_TR_FUNCTIONS(vurn::FileSet)
};

// Lines end at LF; a CR before it belongs to the line end. The end of the text
// ends the last line, and a final line end opens no further line.
template <typename Visit>
void forEachLine(QByteArrayView bytes, Visit visit)
{
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    const char *data = bytes.data();
    while (pos < size) {
        const void *found = std::memchr(data + pos, '\n', size_t(size - pos));
        const qsizetype end = found ? static_cast<const char *>(found) - data : size;
        qsizetype length = end - pos;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        visit(QByteArrayView(data + pos, length));
        pos = end + 1;
    }
}

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
}

QString withError(const QString &what, int error)
{
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + u')';
}

QString unreadable(const QString &filePath, const QString &reason)
{
    return FileSetText::tr("The FileSet file \"%1\" could not be read: %2.")
        .arg(QDir::toNativeSeparators(filePath), reason);
}

// Opens without waiting (a FIFO would block an open for reading until a
// writer comes) and takes regular files only, of at most `limit` bytes when
// `whole` is set; otherwise reads no more than `limit` bytes of the start.
Result<QByteArray> readBounded(const QString &filePath, qint64 limit, bool whole)
{
    const QByteArray path = QFile::encodeName(filePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failure(unreadable(filePath, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(unreadable(filePath, QString::fromLocal8Bit(std::strerror(error))));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(unreadable(filePath, S_ISDIR(st.st_mode) ? FileSetText::tr("it is a folder")
                                                                : FileSetText::tr("it is not a regular file")));
    }
    if (whole && st.st_size > limit) {
        ::close(fd);
        return failure(unreadable(filePath, FileSetText::tr("it holds %1 bytes, more than any FileSet "
                                                            "(at most %2 bytes)")
                                                .arg(qint64(st.st_size))
                                                .arg(limit)));
    }
    // One more byte than allowed shows a file that grew past the limit.
    const qint64 want = whole ? std::min<qint64>(qint64(st.st_size), limit) + 1 : limit;
    QByteArray bytes(qsizetype(std::max<qint64>(want, 1)), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return failure(unreadable(filePath, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (whole && got > limit)
        return failure(unreadable(filePath, FileSetText::tr("it holds more than %1 bytes").arg(limit)));
    bytes.truncate(got);
    return bytes;
}

// Four characters a step with a multiply-xorshift mix: cheap on short texts,
// and names that differ in one digit still land far apart.
quint32 nameHash(QStringView text)
{
    constexpr quint64 k = 0x9E3779B97F4A7C15ULL;
    const char16_t *p = text.utf16();
    qsizetype n = text.size();
    quint64 hash = quint64(n) * k;
    const auto mix = [&hash](quint64 word) {
        hash = (hash ^ word) * k;
        hash ^= hash >> 32;
    };
    for (; n >= 4; n -= 4, p += 4) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        mix(word);
    }
    quint64 rest = 0;
    if (n > 0)
        std::memcpy(&rest, p, size_t(n) * sizeof(char16_t));
    mix(rest);
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ULL;
    return quint32(hash ^ (hash >> 32));
}

// Tells the processor that a loop will soon read this memory.
inline void prefetch(const void *address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size()
           && (a.isEmpty() || std::memcmp(a.utf16(), b.utf16(), size_t(a.size()) * sizeof(char16_t)) == 0);
}

// The source entries by text, built once, so that a FileSet of n names opens in
// time linear in n and the list's length, not their product. An open-addressed
// table of (hash, last row of that text) in one array, at most two-thirds full;
// earlier rows of the same text chain behind the last in m_previous.
//
// Each entry's text lies in an allocation of its own, and waiting for them one
// after the other was most of the time an Open of 10,000 names took. So every
// text is hashed first, with the texts a few rows ahead already asked for, and
// the table is then filled from the hashes alone; a text is read again only
// when two hashes agree. This opens in about half the time that a QHash of the
// entries took.
class EntryLookup
{
public:
    explicit EntryLookup(const QStringList &entries)
        : m_entries(entries), m_previous(size_t(entries.size()), -1),
          m_chosen(size_t(entries.size()), false)
    {
        size_t capacity = 16;
        while (capacity < size_t(entries.size()) + size_t(entries.size()) / 2)
            capacity <<= 1;
        m_slots.resize(capacity);
        m_mask = capacity - 1;
        std::vector<quint32> hashes;
        hashes.reserve(size_t(entries.size()));
        constexpr qsizetype ahead = 16;
        for (qsizetype row = 0; row < entries.size(); ++row) {
            if (row + ahead < entries.size())
                prefetch(entries.at(row + ahead).utf16());
            hashes.push_back(nameHash(entries.at(row)));
        }
        for (int row = 0; row < int(entries.size()); ++row) {
            Slot &slot = find(entries.at(row), hashes[size_t(row)]);
            m_previous[size_t(row)] = slot.lastRow;
            slot.hash = hashes[size_t(row)];
            slot.lastRow = row;
        }
    }

    void choose(QStringView name)
    {
        for (int row = find(name, nameHash(name)).lastRow; row >= 0; row = m_previous[size_t(row)])
            m_chosen[size_t(row)] = true;
    }

    QList<int> chosenRows() const
    {
        QList<int> rows;
        for (size_t row = 0; row < m_chosen.size(); ++row) {
            if (m_chosen[row])
                rows.append(int(row));
        }
        return rows;
    }

private:
    struct Slot {
        quint32 hash = 0;
        int lastRow = -1; // -1: free
    };

    // The slot of that text, or the free slot where it would go.
    Slot &find(QStringView text, quint32 hash)
    {
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.lastRow < 0
                || (slot.hash == hash && sameText(m_entries.at(slot.lastRow), text)))
                return slot;
        }
    }

    const QStringList &m_entries;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    std::vector<int> m_previous;
    std::vector<bool> m_chosen;
};

bool holdsLineBreak(QByteArrayView text)
{
    return text.contains('\n') || text.contains('\r');
}

// Follows a chain of links from `path` to the file a write would land on,
// also when that file does not exist yet.
QByteArray writeTarget(QByteArray path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            break;
        target.truncate(n);
        if (!target.startsWith('/'))
            target = path.left(path.lastIndexOf('/') + 1) + target;
        path = target;
    }
    return path;
}

QByteArray realFolder(const QByteArray &folder)
{
    char resolved[PATH_MAX];
    return ::realpath(folder.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Fails when writing to `path` would write through a link to a file outside
// the storage folder.
Status checkWriteStaysInside(const QString &storageFolder, const QString &path)
{
    const QByteArray raw = QFile::encodeName(path);
    struct stat st;
    if (::lstat(raw.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return {};
    const QByteArray target = writeTarget(raw);
    const QByteArray storage = realFolder(QFile::encodeName(storageFolder));
    const QByteArray targetFolder = realFolder(target.left(std::max<qsizetype>(target.lastIndexOf('/'), 1)));
    const bool inside = !storage.isEmpty() && !targetFolder.isEmpty()
                        && (targetFolder == storage || targetFolder.startsWith(storage == "/" ? storage : storage + '/'));
    if (inside)
        return {};
    return failure(FileSetText::tr("The FileSet was not saved: its file \"%1\" is a link to \"%2\", outside "
                                   "the FileSet folder, and saving would overwrite that file.")
                       .arg(QDir::toNativeSeparators(path), QFile::decodeName(target)));
}

} // namespace

QString fileSetPath(const QString &storageFolder, const QString &name)
{
    return joinPath(storageFolder, name + extension);
}

QString fileSetFilePath(const QString &storageFolder, const QByteArray &fileName)
{
    return joinPath(storageFolder, displayName(fileName));
}

Status checkFileSetName(const QString &name)
{
    if (name.contains(u'/')) {
        return failure(FileSetText::tr("The FileSet name \"%1\" holds a \"/\", which would put its file "
                                       "outside the FileSet folder. Choose a name without \"/\".")
                           .arg(name));
    }
    if (name.contains(QChar(u'\0'))) {
        return failure(FileSetText::tr("The FileSet name holds a NUL character, which no file name can "
                                       "hold. Choose another name."));
    }
    return {};
}

Status writeFileSet(const QString &storageFolder, const QString &name, const QStringList &entries)
{
    QList<QByteArray> raw;
    raw.reserve(entries.size());
    for (const QString &entry : entries)
        raw.append(entry.toUtf8());
    return writeRawFileSet(storageFolder, name, raw);
}

Status writeRawFileSet(const QString &storageFolder, const QString &name, const QList<QByteArray> &entries)
{
    if (const Status usable = checkFileSetName(name); !usable)
        return usable;
    if (storageFolder.isEmpty())
        return failure(FileSetText::tr("The FileSet \"%1\" was not saved: no FileSet folder is set.").arg(name));
    const QByteArray nameLine = name.toUtf8();
    if (holdsLineBreak(nameLine)) {
        return failure(FileSetText::tr("The FileSet was not saved: its name holds a line break, and "
                                       "a FileSet file keeps its name on one line."));
    }
    for (const QByteArray &entry : entries) {
        if (holdsLineBreak(entry)) {
            return failure(FileSetText::tr("The FileSet \"%1\" was not saved: the file name \"%2\" "
                                           "holds a line break, and a FileSet file keeps one file "
                                           "name per line.")
                               .arg(name, QString::fromUtf8(entry)));
        }
    }

    qsizetype length = nameLine.size() + 5;
    for (const QByteArray &entry : entries)
        length += entry.size() + 2;
    QByteArray bytes;
    bytes.reserve(length);
    // Reading drops a byte-order mark at the start, so a name that opens with
    // U+FEFF would lose it; a mark of its own in front keeps it.
    if (name.startsWith(QChar(0xFEFF)))
        bytes.append("\xEF\xBB\xBF");
    bytes.append(nameLine);
    bytes.append("\r\n");
    for (const QByteArray &entry : entries) {
        bytes.append(entry);
        bytes.append("\r\n");
    }

    const QString path = fileSetPath(storageFolder, name);
    if (const Status inside = checkWriteStaysInside(storageFolder, path); !inside)
        return inside;
    const auto failed = [&](const QString &reason) {
        return failure(FileSetText::tr("The FileSet \"%1\" could not be saved to \"%2\": %3.")
                           .arg(name, QDir::toNativeSeparators(path), reason));
    };
    // The new text goes to a temporary file that replaces the old one only once
    // it is complete, so a full disk or a lost folder never leaves half a FileSet.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return {};
}

QString decodeFileSetText(const QByteArray &bytes)
{
    // Stateless, so that a sequence cut off at the end of the file counts as
    // invalid instead of waiting for bytes that never come.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return decodeWindows1252(bytes);
}

QString decodeFileSetLine(QByteArrayView line)
{
    if (line.isValidUtf8())
        return displayName(line);
    return decodeWindows1252(line.toByteArray());
}

Result<QByteArray> readFileSetBytes(const QString &filePath)
{
    return readBounded(filePath, MaxFileSetSize, true);
}

Result<FileSetContent> readFileSet(const QString &filePath)
{
    auto bytes = readFileSetBytes(filePath);
    if (!bytes)
        return tl::unexpected(bytes.error());
    FileSetContent content;
    content.entries.reserve(bytes->count('\n'));
    bool first = true;
    // Each line is decoded on its own: a Latin-1 file name in one line does
    // not make the UTF-8 name line read as Windows-1252.
    forEachLine(withoutByteOrderMark(*bytes), [&](QByteArrayView line) {
        if (first)
            content.name = decodeFileSetLine(line);
        else
            content.entries.append(decodeFileSetLine(line));
        first = false;
    });
    return content;
}

Result<QString> readFileSetName(const QString &filePath)
{
    // Only the start is read: a name longer than this names no file anyway,
    // and listing a folder of large FileSets should not read them whole.
    constexpr qint64 NameLimit = 64 * 1024;
    auto bytes = readBounded(filePath, NameLimit, false);
    if (!bytes)
        return tl::unexpected(bytes.error());
    QByteArrayView name = withoutByteOrderMark(*bytes);
    if (const qsizetype lf = name.indexOf('\n'); lf >= 0)
        name = name.first(lf);
    if (name.endsWith('\r'))
        name.chop(1);
    return decodeFileSetLine(name);
}

Result<QStringList> readFileSetEntries(const QString &filePath)
{
    return readFileSet(filePath).map([](FileSetContent &&content) { return std::move(content.entries); });
}

QList<QByteArray> listFileSetFileNames(const QString &storageFolder)
{
    // An unset storage folder holds nothing (it is not the current folder).
    if (storageFolder.isEmpty())
        return {};
    DIR *dir = ::opendir(QFile::encodeName(storageFolder).constData());
    if (!dir)
        return {};
    const int dirFd = ::dirfd(dir);
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        if (name.size() < 5 || qstrnicmp(name.data() + name.size() - 5, ".vurn", 5) != 0)
            continue;
        // Regular files only, after following links: a FIFO would hang the
        // read and a device such as the random one would never end.
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.append(name.toByteArray());
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const QByteArray &a, const QByteArray &b) {
        return fileNameLess(displayName(a), displayName(b));
    });
    return names;
}

QStringList listFileSetFiles(const QString &storageFolder)
{
    QStringList names;
    for (const QByteArray &name : listFileSetFileNames(storageFolder))
        names.append(displayName(name));
    return names;
}

Result<bool> deleteFileSetFile(const QString &filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    // The name is taken literally; no wildcard is ever expanded. A folder of
    // that name is no FileSet and stays.
    if (S_ISDIR(st.st_mode) || ::unlink(path.constData()) != 0) {
        return failure(withError(FileSetText::tr("The FileSet file \"%1\" could not be deleted")
                                     .arg(QDir::toNativeSeparators(filePath)),
                                 S_ISDIR(st.st_mode) ? EISDIR : errno));
    }
    return true;
}

Result<bool> deleteFileSet(const QString &storageFolder, const QString &name)
{
    if (storageFolder.isEmpty())
        return false;
    if (const Status usable = checkFileSetName(name); !usable)
        return tl::unexpected(usable.error());
    return deleteFileSetFile(fileSetPath(storageFolder, name));
}

QList<int> rowsMatching(const QStringList &sourceEntries, const QString &patternList)
{
    // WildcardList keeps the text after the last ";" as a pattern of its own,
    // which is what a list stored without its final ";" needs.
    const WildcardList patterns(patternList);
    QList<int> rows;
    if (patterns.isEmpty())
        return rows;
    for (qsizetype row = 0; row < sourceEntries.size(); ++row) {
        if (patterns.matches(sourceEntries.at(row)))
            rows.append(int(row));
    }
    return rows;
}

QStringList entriesMatching(const QStringList &sourceEntries, const QString &patternList)
{
    QStringList matching;
    for (const int row : rowsMatching(sourceEntries, patternList))
        matching.append(sourceEntries.at(row));
    return matching;
}

QList<int> rowsNamed(const QStringList &sourceEntries, const QStringList &names)
{
    EntryLookup lookup(sourceEntries);
    for (const QString &name : names)
        lookup.choose(name);
    return lookup.chosenRows();
}

Result<QList<int>> readFileSetRows(const QString &filePath, const RowsOfNames &rowsOf)
{
    auto bytes = readFileSetBytes(filePath);
    if (!bytes)
        return tl::unexpected(bytes.error());
    QList<QByteArrayView> lines;
    bool first = true;
    forEachLine(withoutByteOrderMark(*bytes), [&](QByteArrayView line) {
        if (!first)
            lines.append(line);
        first = false;
    });
    const QList<int> found = rowsOf(lines);
    QList<int> rows;
    rows.reserve(lines.size());
    // A line that names nothing by its bytes and is not UTF-8 may be a name
    // of a FileSet written on Windows: it is looked up again as its text.
    QList<QByteArray> retried;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (found.at(i) >= 0)
            rows.append(found.at(i));
        else if (!lines.at(i).isValidUtf8())
            retried.append(decodeWindows1252(lines.at(i).toByteArray()).toUtf8());
    }
    if (!retried.isEmpty()) {
        const QList<QByteArrayView> views(retried.begin(), retried.end());
        for (const int row : rowsOf(views)) {
            if (row >= 0)
                rows.append(row);
        }
    }
    return rows;
}

Result<QList<int>> readFileSetRows(const QString &filePath, const QStringList &sourceEntries)
{
    QHash<QByteArray, int> rowOfName;
    rowOfName.reserve(sourceEntries.size());
    for (qsizetype row = sourceEntries.size() - 1; row >= 0; --row)
        rowOfName.insert(sourceEntries.at(row).toUtf8(), int(row));
    // Two entries of one text both count, as rowsNamed has them.
    auto rows = readFileSetRows(filePath, [&](const QList<QByteArrayView> &lines) {
        QList<int> found;
        for (const QByteArrayView line : lines)
            found.append(rowOfName.value(line.toByteArray(), -1));
        return found;
    });
    if (!rows)
        return rows;
    QStringList names;
    for (const int row : *rows)
        names.append(sourceEntries.at(row));
    return rowsNamed(sourceEntries, names);
}

Result<QList<int>> fileSetRowsToOpen(const QString &name, const QString &filePath, const RowsOfNames &rowsOf)
{
    return checkFileSetName(name).and_then([&] { return readFileSetRows(filePath, rowsOf); });
}

Result<OpenedFileSet> openFileSetRows(const QString &filePath, const RowsOfNames &rowsOf)
{
    return readFileSetName(filePath).and_then([&](const QString &name) {
        return fileSetRowsToOpen(name, filePath, rowsOf).map([&](QList<int> rows) {
            return OpenedFileSet{name, std::move(rows)};
        });
    });
}

} // namespace vurn
