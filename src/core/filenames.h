// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "core/wildcard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

#include <dirent.h>

namespace vurn {

// The key the lists sort on: the name's case folded once, so that sorting
// compares plain code units instead of folding both sides of every compare.
QString fileNameSortKey(const QString &name);

// Orders names as the lists show them: case-insensitively, ties by case.
bool fileNameLess(const QString &a, const QString &b);

// What a file is called on disk may be any bytes but "/" and NUL; what the
// lists show is their UTF-8 reading, with replacement characters where the
// bytes are not UTF-8. A name is always handled by its bytes.
QString displayName(QByteArrayView raw);

// One listing of a folder: the raw names back to back in one block, and the
// text each is shown as, row by row in the lists' order.
class FolderListing
{
public:
    qsizetype size() const { return m_display.size(); }
    const QStringList &display() const { return m_display; }
    QByteArrayView raw(qsizetype row) const
    {
        const Ref &ref = m_refs[size_t(row)];
        return QByteArrayView(m_pool.constData() + ref.offset, ref.length);
    }
    // Whether the entry was a link when the folder was read, which the
    // folder's own listing tells without a look at each file: a link is to
    // be looked at before it is followed.
    bool isLink(qsizetype row) const { return m_refs[size_t(row)].link; }
    void append(QByteArrayView raw, QString display, bool link = false);
    // The row a name takes in the sorted order, or -1 when it is listed
    // already; insertAt puts it there.
    qsizetype insertPosition(QByteArrayView raw, const QString &display) const;
    void insertAt(qsizetype row, QByteArrayView raw, QString display);
    void sort();

private:
    struct Ref {
        qsizetype offset;
        qint32 length; // a name is at most NAME_MAX bytes
        bool link;
    };
    QByteArray m_pool;
    std::vector<Ref> m_refs;
    QStringList m_display;
};

// The regular files of a folder (links followed, and marked as links) whose
// names match a pattern, hidden files and folders left out, in the lists'
// order.
Result<FolderListing> readFolder(const QString &folder, const QString &pattern);
// The same, as the texts the lists show.
Result<QStringList> listFolder(const QString &folder, const QString &pattern);

// Reads the entries of an open folder into the listing, at most `limit` of
// them; true when the folder has been read to its end (or `cancel` was set).
bool readFolderEntries(DIR *dir, const WildcardList &wildcards, FolderListing &listing, qsizetype limit,
                       const std::atomic<bool> *cancel = nullptr);
// Opens a folder for readFolderEntries; the error names the folder and why.
Result<DIR *> openFolderForListing(const QString &folder);

} // namespace vurn
