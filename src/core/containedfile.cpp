// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/containedfile.h"

#include <QByteArrayView>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>

namespace vurn {

namespace {

constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

tl::unexpected<FileRefusal> refused(FileRefusal::Kind kind, int error = 0, QByteArray target = {})
{
    return tl::unexpected<FileRefusal>(FileRefusal{kind, error, std::move(target)});
}

// The real path of path, every link in it followed; empty with errno set
// when there is none.
QByteArray realPath(const char *path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    return resolved ? QByteArray(resolved.get()) : QByteArray();
}

// Opens the link at path as the file it leads to, where that is in the
// link's folder or below it.
tl::expected<UniqueFd, FileRefusal> openLinked(const char *path)
{
    const QByteArrayView whole(path, qsizetype(std::strlen(path)));
    const qsizetype slash = whole.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : whole.first(slash).toByteArray();
    const QByteArray realFolder = realPath(folder.constData());
    if (realFolder.isEmpty())
        return refused(FileRefusal::Kind::System, errno);
    const QByteArray target = realPath(path);
    if (target.isEmpty())
        return refused(FileRefusal::Kind::System, errno);
    if (target == realFolder)
        return refused(FileRefusal::Kind::Folder);
    const QByteArray inside = realFolder.endsWith('/') ? realFolder : realFolder + '/';
    if (!target.startsWith(inside))
        return refused(FileRefusal::Kind::LinkOutside, 0, target);

    // Walked down from the folder one real folder at a time, following no
    // link: what changed since the target was found is refused, not followed.
    UniqueFd at(::open(realFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at)
        return refused(FileRefusal::Kind::System, errno);
    const QList<QByteArray> parts = target.sliced(inside.size()).split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(at.get(), parts.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return refused(FileRefusal::Kind::System, errno);
        at = std::move(next);
    }
    UniqueFd file(::openat(at.get(), parts.constLast().constData(), ReadFlags));
    if (!file)
        return refused(FileRefusal::Kind::System, errno);
    return file;
}

} // namespace

tl::expected<OpenedFile, FileRefusal> openContainedFile(const char *path)
{
    OpenedFile opened;
    opened.fd = UniqueFd(::open(path, ReadFlags));
    if (!opened.fd) {
        // A link in the last place; O_NOFOLLOW says so with ELOOP.
        if (errno != ELOOP)
            return refused(FileRefusal::Kind::System, errno);
        auto linked = openLinked(path);
        if (!linked)
            return tl::unexpected(linked.error());
        opened.fd = std::move(*linked);
    }
    if (::fstat(opened.fd.get(), &opened.status) != 0)
        return refused(FileRefusal::Kind::System, errno);
    if (S_ISDIR(opened.status.st_mode))
        return refused(FileRefusal::Kind::Folder);
    if (!S_ISREG(opened.status.st_mode))
        return refused(FileRefusal::Kind::NotRegular);
    return opened;
}

} // namespace vurn
