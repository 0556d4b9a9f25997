// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace vurn {

// A staged file as the file system names it, in bytes: its path, and the
// staged name that ends it, which is the name it is sent under. The files of
// one list share one buffer of paths, so that a session's list of thousands
// of files costs one allocation and is cheap to hand around.
class StagedFile
{
public:
    StagedFile() = default;
    // A file with a buffer of its own.
    static StagedFile at(const QByteArray &path);
    // The files of one folder, in the order of names.
    static QList<StagedFile> inFolder(const QByteArray &folder, const QList<QByteArrayView> &names);

    QByteArrayView path() const { return QByteArrayView(m_paths).sliced(m_start, m_end - m_start); }
    // The path ends in a NUL, as the system's calls want it.
    const char *pathData() const { return m_paths.constData() + m_start; }
    QByteArray localPath() const { return path().toByteArray(); }
    QByteArrayView stagedName() const { return QByteArrayView(m_paths).sliced(m_nameStart, m_end - m_nameStart); }
    // The folder part of the path, without its last '/'; empty for a bare name.
    QByteArrayView folder() const
    {
        return m_nameStart > m_start ? QByteArrayView(m_paths).sliced(m_start, m_nameStart - m_start - 1)
                                     : QByteArrayView();
    }
    bool hasFolder() const { return m_nameStart > m_start; }
    const char *stagedNameData() const { return m_paths.constData() + m_nameStart; }

private:
    StagedFile(const QByteArray &paths, qsizetype start, qsizetype nameStart, qsizetype end)
        : m_paths(paths), m_start(start), m_nameStart(nameStart), m_end(end)
    {
    }

    QByteArray m_paths; // NUL after each path; never changed once shared
    qsizetype m_start = 0;
    qsizetype m_nameStart = 0;
    qsizetype m_end = 0;
};

inline StagedFile StagedFile::at(const QByteArray &path)
{
    // A QByteArray's data always ends in a NUL.
    return {path, 0, path.lastIndexOf('/') + 1, path.size()};
}

inline QList<StagedFile> StagedFile::inFolder(const QByteArray &folder, const QList<QByteArrayView> &names)
{
    const bool slash = !folder.endsWith('/');
    qsizetype total = 0;
    for (const QByteArrayView name : names)
        total += folder.size() + (slash ? 1 : 0) + name.size() + 1;
    QByteArray paths;
    paths.reserve(total);
    QList<qsizetype> starts;
    starts.reserve(names.size());
    for (const QByteArrayView name : names) {
        starts.append(paths.size());
        paths.append(folder);
        if (slash)
            paths.append('/');
        paths.append(name);
        paths.append('\0');
    }
    const qsizetype prefix = folder.size() + (slash ? 1 : 0);
    QList<StagedFile> files;
    files.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        files.append(StagedFile(paths, starts.at(i), starts.at(i) + prefix, starts.at(i) + prefix + names.at(i).size()));
    return files;
}

} // namespace vurn
