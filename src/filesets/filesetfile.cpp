#include "filesets/filesetfile.h"

#include "core/filenames.h"
#include "core/wildcard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <vector>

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

// Lines end at LF; a CR before it belongs to the line end. The end of the text
// ends the last line, and a final line end opens no further line.
template <typename Visit>
void forEachLine(QStringView text, Visit visit)
{
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype lf = text.indexOf(u'\n', pos);
        const qsizetype end = lf < 0 ? text.size() : lf;
        qsizetype length = end - pos;
        if (length > 0 && text[end - 1] == u'\r')
            --length;
        visit(text.sliced(pos, length));
        pos = end + 1;
    }
}

// The whole file in one read and one decode.
std::optional<QString> readText(const QString &filePath, QString *error)
{
    QFile file(filePath);
    const auto failure = [&] {
        if (error) {
            // Qt names no reason when the path is a folder.
            const QString reason = QFileInfo(filePath).isDir() ? QStringLiteral("it is a folder")
                                                               : file.errorString();
            *error = QStringLiteral("The FileSet file \"%1\" could not be read: %2.")
                         .arg(QDir::toNativeSeparators(filePath), reason);
        }
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failure();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failure();
    return decodeFileSetText(bytes);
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

bool holdsLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

QString fileSetPath(const QString &storageFolder, const QString &name)
{
    return joinPath(storageFolder, name + extension);
}

std::optional<QString> fileSetNameProblem(const QString &name)
{
    if (name.contains(u'/')) {
        return QStringLiteral("The FileSet name \"%1\" holds a \"/\", which would put its file "
                              "outside the FileSet folder. Choose a name without \"/\".")
            .arg(name);
    }
    if (name.contains(QChar(u'\0'))) {
        return QStringLiteral("The FileSet name holds a NUL character, which no file name can "
                              "hold. Choose another name.");
    }
    return std::nullopt;
}

FileSetWriteResult writeFileSet(const QString &storageFolder, const QString &name,
                                const QStringList &entries)
{
    if (const auto problem = fileSetNameProblem(name))
        return {false, *problem};
    if (storageFolder.isEmpty()) {
        return {false, QStringLiteral("The FileSet \"%1\" was not saved: no FileSet folder is set.")
                           .arg(name)};
    }
    if (holdsLineBreak(name)) {
        return {false, QStringLiteral("The FileSet was not saved: its name holds a line break, and "
                                      "a FileSet file keeps its name on one line.")};
    }
    for (const QString &entry : entries) {
        if (holdsLineBreak(entry)) {
            return {false, QStringLiteral("The FileSet \"%1\" was not saved: the file name \"%2\" "
                                          "holds a line break, and a FileSet file keeps one file "
                                          "name per line.")
                               .arg(name, entry)};
        }
    }

    QString text;
    qsizetype length = name.size() + 2;
    for (const QString &entry : entries)
        length += entry.size() + 2;
    text.reserve(length);
    text += name;
    text += u"\r\n";
    for (const QString &entry : entries) {
        text += entry;
        text += u"\r\n";
    }
    QByteArray bytes = text.toUtf8();
    // Reading drops a byte-order mark at the start, so a name that opens with
    // U+FEFF would lose it; a mark of its own in front keeps it.
    if (name.startsWith(QChar(0xFEFF)))
        bytes.prepend("\xEF\xBB\xBF");

    const QString path = fileSetPath(storageFolder, name);
    const auto failure = [&](const QString &reason) {
        return FileSetWriteResult{
            false, QStringLiteral("The FileSet \"%1\" could not be saved to \"%2\": %3.")
                       .arg(name, QDir::toNativeSeparators(path), reason)};
    };
    // The new text goes to a temporary file that replaces the old one only once
    // it is complete, so a full disk or a lost folder never leaves half a FileSet.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failure(reason);
    }
    if (!file.commit())
        return failure(file.errorString());
    return {true, {}};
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

std::optional<FileSetContent> readFileSet(const QString &filePath, QString *error)
{
    const auto text = readText(filePath, error);
    if (!text)
        return std::nullopt;
    FileSetContent content;
    content.entries.reserve(text->count(u'\n'));
    bool first = true;
    forEachLine(*text, [&](QStringView line) {
        if (first)
            content.name = line.toString();
        else
            content.entries.append(line.toString());
        first = false;
    });
    return content;
}

std::optional<QString> readFileSetName(const QString &filePath, QString *error)
{
    // The whole file is decoded, since its encoding depends on every byte, but
    // only the first line becomes a string: listing a folder of large FileSets
    // should not build every entry of each.
    const auto text = readText(filePath, error);
    if (!text)
        return std::nullopt;
    QStringView name = *text;
    if (const qsizetype lf = name.indexOf(u'\n'); lf >= 0)
        name = name.first(lf);
    if (name.endsWith(u'\r'))
        name.chop(1);
    return name.toString();
}

std::optional<QStringList> readFileSetEntries(const QString &filePath, QString *error)
{
    auto content = readFileSet(filePath, error);
    if (!content)
        return std::nullopt;
    return std::move(content->entries);
}

QStringList listFileSetFiles(const QString &storageFolder)
{
    // QDir("") would be the current folder; an unset storage folder holds nothing.
    if (storageFolder.isEmpty())
        return {};
    QDir dir(storageFolder);
    if (!dir.exists())
        return {};
    // Without QDir::System no fifo, socket or device is listed, and the name
    // filter ignores case, as the desktop's "*.vurn" does.
    QStringList names = dir.entryList({QStringLiteral("*.vurn")}, QDir::Files | QDir::Hidden,
                                      QDir::Unsorted);
    std::sort(names.begin(), names.end(), fileNameLess);
    return names;
}

bool deleteFileSet(const QString &storageFolder, const QString &name)
{
    if (storageFolder.isEmpty() || fileSetNameProblem(name))
        return false;
    // QFile::remove takes the path literally; no wildcard is ever expanded.
    return QFile::remove(fileSetPath(storageFolder, name));
}

QStringList entriesMatching(const QStringList &sourceEntries, const QString &patternList)
{
    // WildcardList keeps the text after the last ";" as a pattern of its own,
    // which is what a list stored without its final ";" needs.
    const WildcardList patterns(patternList);
    QStringList matching;
    if (patterns.isEmpty())
        return matching;
    for (const QString &entry : sourceEntries) {
        if (patterns.matches(entry))
            matching.append(entry);
    }
    return matching;
}

QList<int> rowsNamed(const QStringList &sourceEntries, const QStringList &names)
{
    EntryLookup lookup(sourceEntries);
    for (const QString &name : names)
        lookup.choose(name);
    return lookup.chosenRows();
}

std::optional<QList<int>> readFileSetRows(const QString &filePath,
                                          const QStringList &sourceEntries, QString *error)
{
    const auto text = readText(filePath, error);
    if (!text)
        return std::nullopt;
    EntryLookup lookup(sourceEntries);
    bool first = true;
    forEachLine(*text, [&](QStringView line) {
        if (!first)
            lookup.choose(line);
        first = false;
    });
    return lookup.chosenRows();
}

} // namespace vurn
