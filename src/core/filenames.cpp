// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filenames.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace vurn {

namespace {

class FileNamesText
{
    Q_DECLARE_TR_FUNCTIONS(vurn::FileNames)
};

// The first four code units of a key, so that most compares of a sort look at
// one integer and not at two strings far apart in memory.
quint64 keyPrefix(QStringView key)
{
    // The first unit lands in the top 16 bits, so comparing two prefixes as numbers orders them
    // like the units themselves. Shorter keys are filled with zeros: "ab" gives
    // 0x0061006200000000, which sorts before "abc".
    quint64 prefix = 0;
    for (qsizetype i = 0; i < 4; ++i)
        prefix = (prefix << 16) | (i < key.size() ? key[i].unicode() : 0);
    return prefix;
}

QString withError(const QString &what, int error)
{
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + u')';
}

} // namespace

// Reads the entries of an open folder into the listing, at most `limit` of
// them; true when the folder has been read to its end.
bool readFolderEntries(DIR *dir, const WildcardList &wildcards, FolderListing &listing, qsizetype limit,
                 const std::atomic<bool> *cancel)
{
    const int dirFd = ::dirfd(dir);
    qsizetype read = 0;
    while (read < limit) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return true;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            return true;
        if (entry->d_name[0] == '.')
            continue; // hidden files, and "." and ".."
        bool regular = entry->d_type == DT_REG;
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            // A file system that does not say: the entry itself is looked at.
            struct stat st;
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                regular = S_ISREG(st.st_mode);
                link = S_ISLNK(st.st_mode);
            }
        }
        if (link) {
            struct stat st;
            regular = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular)
            continue;
        const QByteArrayView raw(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        QString display = displayName(raw);
        if (wildcards.matches(display)) {
            listing.append(raw, std::move(display), link);
            ++read;
        }
    }
    return false;
}

// On success the caller owns the stream and has to close it with closedir.
Result<DIR *> openFolderForListing(const QString &folder)
{
    if (folder.isEmpty())
        return failure(FileNamesText::tr("No folder was given."));
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return failure(withError(FileNamesText::tr("The folder \"%1\" could not be read").arg(folder), errno));
    return dir;
}


QString fileNameSortKey(const QString &name)
{
    return name.toCaseFolded();
}

bool fileNameLess(const QString &a, const QString &b)
{
    // The keys are folded already, so a plain compare is enough. "a.jpg" and "A.jpg" share a key,
    // and the tie puts "A.jpg" first because 'A' has the lower code.
    const int c = fileNameSortKey(a).compare(fileNameSortKey(b), Qt::CaseSensitive);
    return c != 0 ? c < 0 : a < b;
}

QString displayName(QByteArrayView raw)
{
    // fromUtf8 would drop a U+FEFF at the start, which is part of the name.
    if (raw.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return utf8.decode(raw);
    }
    return QString::fromUtf8(raw);
}

void FolderListing::append(QByteArrayView raw, QString display, bool link)
{
    m_refs.push_back({m_pool.size(), qint32(raw.size()), link});
    m_pool.append(raw);
    m_display.append(std::move(display));
}

qsizetype FolderListing::insertPosition(QByteArrayView raw, const QString &display) const
{
    const QString key = fileNameSortKey(display);
    // Binary search on the same order as sort(); keys of the rows it looks at
    // are folded as it goes, which is a handful per insertion.
    qsizetype low = 0;
    qsizetype high = m_display.size();
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        const QString &other = m_display.at(mid);
        const int c = fileNameSortKey(other).compare(key, Qt::CaseSensitive);
        if (c < 0 || (c == 0 && other < display))
            low = mid + 1;
        else
            high = mid;
    }
    // Different bytes can read as the same text, since invalid UTF-8 becomes replacement
    // characters. The search stops at the first of equal texts, so walking on from there meets
    // them all; only equal bytes count as listed already.
    for (qsizetype row = low; row < m_display.size() && m_display.at(row) == display; ++row) {
        if (this->raw(row) == raw)
            return -1;
    }
    return low;
}

void FolderListing::insertAt(qsizetype row, QByteArrayView raw, QString display)
{
    m_refs.insert(m_refs.begin() + row, Ref{m_pool.size(), qint32(raw.size()), false});
    m_pool.append(raw);
    m_display.insert(row, std::move(display));
}

// Sorts light items of prefix and row number, then rebuilds the texts and refs in that order. The
// pool stays as it is, since each ref still points at its own bytes.
void FolderListing::sort()
{
    const qsizetype n = m_display.size();
    QStringList keys;
    keys.reserve(n);
    struct Item {
        quint64 prefix;
        int row;
    };
    std::vector<Item> items;
    items.reserve(size_t(n));
    for (qsizetype row = 0; row < n; ++row) {
        keys.append(fileNameSortKey(m_display.at(row)));
        items.push_back({keyPrefix(keys.constLast()), int(row)});
    }
    std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const QStringView ka = keys.at(a.row);
        const QStringView kb = keys.at(b.row);
        // The prefixes are equal here, so only what follows the first four units is compared; the
        // min keeps sliced() within a shorter key.
        const int c = ka.size() > 4 || kb.size() > 4
                          ? QStringView(ka).sliced(std::min<qsizetype>(4, ka.size()))
                                .compare(QStringView(kb).sliced(std::min<qsizetype>(4, kb.size())))
                          : 0;
        if (c != 0)
            return c < 0;
        return m_display.at(a.row) < m_display.at(b.row);
    });
    QStringList display;
    display.reserve(n);
    std::vector<Ref> refs;
    refs.reserve(size_t(n));
    for (const Item &item : items) {
        display.append(std::move(m_display[item.row]));
        refs.push_back(m_refs[size_t(item.row)]);
    }
    m_display = std::move(display);
    m_refs = std::move(refs);
}

Result<FolderListing> readFolder(const QString &folder, const QString &pattern)
{
    auto dir = openFolderForListing(folder);
    if (!dir)
        return tl::unexpected(dir.error());
    FolderListing listing;
    readFolderEntries(*dir, WildcardList(pattern), listing, std::numeric_limits<qsizetype>::max());
    ::closedir(*dir);
    listing.sort();
    return listing;
}

Result<QStringList> listFolder(const QString &folder, const QString &pattern)
{
    return readFolder(folder, pattern).map([](const FolderListing &listing) { return listing.display(); });
}

} // namespace vurn
