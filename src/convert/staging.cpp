// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/staging.h"

#include "core/filenames.h"
#include "core/uniquefd.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

class StagingText
{
    Q_DECLARE_TR_FUNCTIONS(vurn::Staging)
};

// Under this size a clone saves nothing over one copy_file_range call, which
// the kernel turns into a clone by itself where the file system can.
constexpr qint64 CloneThreshold = 1 << 20;
constexpr size_t ReadWriteBuffer = 1 << 20;
constexpr int MaxReportLines = 20;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString withError(const QString &what, int error)
{
    return what + QStringLiteral(" (") + errorText(error) + u')';
}

QString memberSuffix(const QString &member, const QString &password)
{
    return u'.' + member + u'.' + password;
}

bool holdsPathBreaker(const QString &text)
{
    return text.contains(u'/') || text.contains(QChar(u'\0'));
}

// Anything but these means the data could not be moved at all, so trying
// another way would only report the same fault later.
bool kernelCopyRefused(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP
        || error == ENOTSUP || error == EBADF || error == ETXTBSY || error == EPERM;
}

int copyByReadWrite(int fromFd, int toFd, qint64 remaining)
{
    const auto buffer = std::make_unique<char[]>(ReadWriteBuffer);
    while (remaining > 0) {
        const ssize_t got = ::read(fromFd, buffer.get(),
                                   size_t(std::min<qint64>(remaining, qint64(ReadWriteBuffer))));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(toFd, buffer.get() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
        remaining -= got;
    }
    return 0;
}

int copyBySendfile(int fromFd, int toFd, qint64 remaining)
{
    while (remaining > 0) {
        // Linux moves at most this much per call whatever is asked.
        const ssize_t moved = ::sendfile(toFd, fromFd, nullptr,
                                         size_t(std::min<qint64>(remaining, 0x7ffff000)));
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL || errno == ENOSYS)
                return copyByReadWrite(fromFd, toFd, remaining);
            return errno;
        }
        if (moved == 0)
            break;
        remaining -= moved;
    }
    return 0;
}

int copyByKernel(int fromFd, int toFd, qint64 remaining)
{
    if (remaining >= CloneThreshold && ::ioctl(toFd, FICLONE, fromFd) == 0)
        return 0;
    while (remaining > 0) {
        const ssize_t moved = ::copy_file_range(fromFd, nullptr, toFd, nullptr,
                                                size_t(std::min<qint64>(remaining, SSIZE_MAX)), 0);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            // Both descriptors' offsets have moved past what was copied, so
            // the next way picks up where this one stopped.
            if (kernelCopyRefused(errno))
                return copyBySendfile(fromFd, toFd, remaining);
            return errno;
        }
        if (moved == 0)
            break; // the source got shorter meanwhile
        remaining -= moved;
    }
    return 0;
}

int copyContents(int fromFd, int toFd, qint64 size, CopyMethod first)
{
    switch (first) {
    case CopyMethod::Kernel:
        return copyByKernel(fromFd, toFd, size);
    case CopyMethod::Sendfile:
        return copyBySendfile(fromFd, toFd, size);
    case CopyMethod::ReadWrite:
        return copyByReadWrite(fromFd, toFd, size);
    }
    return EINVAL;
}

// Names that cannot clash with a staged name: they hold one dot, in front,
// while every staged name ends in two dotted fields.
QByteArray temporaryName()
{
    static const QByteArray prefix = ".vurn-" + QByteArray::number(qint64(::getpid())) + '-';
    // Copies run on several threads at once, each asking for names.
    static std::atomic<unsigned> counter = 0;
    return prefix + QByteArray::number(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Opens a new hidden file in dir for writing; its name comes back in name.
int createNamedTemporary(int dir, mode_t mode, QByteArray *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName();
        const int fd = ::openat(dir, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the unnamed file open as fd the name dstName in dstDir, replacing a
// file of that name in one step. Returns 0 or an errno value.
int nameUnnamed(int fd, int dstDir, const QByteArray &dstName)
{
    // Linux 6.10 and later let the process that opened a file link it by its
    // descriptor, which spares a walk through /proc for every copy; older
    // kernels allow that to privileged processes only and say ENOENT, and
    // are then asked through /proc from there on.
    static std::atomic<bool> emptyPathRefused = false;
    const auto link = [&](const QByteArray &name) {
        if (!emptyPathRefused.load(std::memory_order_relaxed)) {
            if (::linkat(fd, "", dstDir, name.constData(), AT_EMPTY_PATH) == 0)
                return 0;
            if (errno != ENOENT)
                return errno;
            // A missing staging folder says ENOENT too; /proc tells which.
        }
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), dstDir, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            emptyPathRefused.store(true, std::memory_order_relaxed);
            return 0;
        }
        return errno;
    };
    const int error = link(dstName);
    if (error != EEXIST)
        return error;
    // linkat never replaces, so an earlier copy is replaced through a hidden
    // name and a rename, which swaps the two atomically.
    QByteArray tempName;
    int linked = EEXIST;
    for (int attempt = 0; attempt < 100 && linked == EEXIST; ++attempt) {
        tempName = temporaryName();
        linked = link(tempName);
    }
    if (linked != 0)
        return linked;
    if (::renameat(dstDir, tempName.constData(), dstDir, dstName.constData()) != 0) {
        const int renameError = errno;
        ::unlinkat(dstDir, tempName.constData(), 0);
        return renameError;
    }
    return 0;
}

// O_NONBLOCK keeps a FIFO under a file's name from hanging the run; it
// changes nothing for regular files.
constexpr int SourceFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

Status notReadable(int error)
{
    return failure(withError(StagingText::tr("could not be read"), error));
}

// Where the copy is written until it is complete: a file without a name
// or, where the file system cannot make one, a hidden name.
struct CopyTarget {
    UniqueFd fd;
    QByteArray hiddenName; // empty for a file without a name
};

Result<CopyTarget> createCopyTarget(int dstDir, mode_t mode)
{
    CopyTarget target;
    target.fd.reset(::openat(dstDir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
    // Kernels that predate O_TMPFILE see O_DIRECTORY in it and say EISDIR.
    if (!target.fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        target.fd.reset(createNamedTemporary(dstDir, mode, &target.hiddenName));
    if (!target.fd)
        return failure(withError(StagingText::tr("could not be written to the staging folder"), errno));
    return target;
}

// Gives the complete copy its name, replacing an earlier copy in one step,
// and closes it; on failure nothing of it stays behind.
Status placeCopy(CopyTarget target, int dstDir, const QByteArray &dstName)
{
    const auto notPlaced = [&] { return StagingText::tr("could not be stored as %1").arg(displayName(dstName)); };
    // A delayed write error (a full disk on a network share) surfaces only
    // at close, which for an unnamed file has to come after it is named.
    if (target.hiddenName.isEmpty()) {
        if (const int error = nameUnnamed(target.fd.get(), dstDir, dstName)) {
            target.fd.reset();
            return failure(withError(notPlaced(), error));
        }
        if (const int error = target.fd.close()) {
            ::unlinkat(dstDir, dstName.constData(), 0);
            return failure(withError(StagingText::tr("could not be copied"), error));
        }
        return {};
    }
    if (const int error = target.fd.close()) {
        ::unlinkat(dstDir, target.hiddenName.constData(), 0);
        return failure(withError(StagingText::tr("could not be copied"), error));
    }
    if (::renameat(dstDir, target.hiddenName.constData(), dstDir, dstName.constData()) != 0) {
        const int error = errno;
        ::unlinkat(dstDir, target.hiddenName.constData(), 0);
        return failure(withError(notPlaced(), error));
    }
    return {};
}

// Takes what was written away again, after a failure before the copy was
// named.
void dropCopy(CopyTarget &target, int dstDir)
{
    target.fd.reset();
    if (!target.hiddenName.isEmpty())
        ::unlinkat(dstDir, target.hiddenName.constData(), 0);
}

// Copies the source open as in to dstName inside dstDir. The copy is
// written as a file without a name (or, where the file system cannot make
// one, under a hidden name) and named only once complete, which also
// replaces an earlier copy in one step. No failure leaves a partial copy
// under the staged name or touches the earlier one; a file or link of that
// name is replaced, not written through. Safe to run on several threads at
// once.
Status copyInto(UniqueFd in, int dstDir, const QByteArray &dstName, const struct stat *expected = nullptr)
{
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        return notReadable(errno);
    // A link checked before it was opened must still lead to the same file,
    // or it was changed in between.
    if (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino))
        return failure(StagingText::tr("changed while it was being staged, so it was not staged"));
    if (!S_ISREG(st.st_mode))
        return failure(S_ISDIR(st.st_mode) ? StagingText::tr("is a folder, not a file")
                                           : StagingText::tr("is not a regular file"));
    if (dstName.size() > NAME_MAX)
        return failure(withError(StagingText::tr("could not be staged under so long a name"), ENAMETOOLONG));

    // The owner always keeps read and write, so that the upload can read the
    // copy and the next run can replace it.
    Result<CopyTarget> target = createCopyTarget(dstDir, (st.st_mode & 0777) | S_IRUSR | S_IWUSR);
    if (!target)
        return tl::unexpected(target.error());
    if (const int error = copyContents(in.get(), target->fd.get(), qint64(st.st_size), CopyMethod::Kernel)) {
        dropCopy(*target, dstDir);
        return failure(withError(StagingText::tr("could not be copied"), error));
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::futimens(target->fd.get(), times) != 0) {
        const int error = errno;
        dropCopy(*target, dstDir);
        return failure(withError(StagingText::tr("could not keep its modification time"), error));
    }
    in.reset();
    return placeCopy(std::move(*target), dstDir, dstName);
}

UniqueFd openFolder(const QString &folder)
{
    return UniqueFd(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

QString targetName(const QString &entry, bool autoRenameHtm)
{
    QString name = entry.toLower();
    if (name == u"index.htm" || (autoRenameHtm && name.endsWith(u"htm"))) {
        name.chop(3);
        name += u"html";
    }
    return name;
}

QByteArray rawTargetName(QByteArrayView rawEntry, bool autoRenameHtm)
{
    // ASCII lower-cases the same as bytes and as text; only other names
    // need the detour through text.
    const bool ascii = std::all_of(rawEntry.begin(), rawEntry.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii && rawEntry.isValidUtf8())
        return targetName(displayName(rawEntry), autoRenameHtm).toUtf8();
    QByteArray name = rawEntry.toByteArray();
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    if (name == "index.htm" || (autoRenameHtm && name.endsWith("htm"))) {
        name.chop(3);
        name += "html";
    }
    return name;
}

QString stagedName(const QString &entry, const QString &member, const QString &password,
                   bool autoRenameHtm)
{
    return targetName(entry, autoRenameHtm) + memberSuffix(member, password);
}

QByteArray rawStagedName(QByteArrayView rawEntry, const QString &member, const QString &password,
                      bool autoRenameHtm)
{
    return rawTargetName(rawEntry, autoRenameHtm) + memberSuffix(member, password).toUtf8();
}

Status checkMemberFields(const QString &member, const QString &password)
{
    const bool inMember = holdsPathBreaker(member);
    const bool inPassword = holdsPathBreaker(password);
    if (!inMember && !inPassword)
        return {};
    if (inMember && inPassword)
        return failure(StagingText::tr("The member name and the password hold a \"/\" or a NUL character, "
                                       "which no file name can hold, so nothing was converted. Correct it "
                                       "under Setup, User Info."));
    if (inMember)
        return failure(StagingText::tr("The member name holds a \"/\" or a NUL character, which no file "
                                       "name can hold, so nothing was converted. Correct it under Setup, "
                                       "User Info."));
    return failure(StagingText::tr("The password holds a \"/\" or a NUL character, which no file name "
                                   "can hold, so nothing was converted. Correct it under Setup, User Info."));
}

Status stageFile(const QString &sourcePath, const QString &targetPath)
{
    const qsizetype slash = targetPath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : targetPath.left(slash);
    const UniqueFd dir = openFolder(folder);
    if (!dir)
        return failure(withError(StagingText::tr("could not be written to the staging folder"), errno));
    UniqueFd in(::open(QFile::encodeName(sourcePath).constData(), SourceFlags));
    if (!in)
        return notReadable(errno);
    return copyInto(std::move(in), dir.get(), QFile::encodeName(targetPath.mid(slash + 1)));
}

Stager::Stager(const QString &sourceFolder, const QString &stagingFolder, const QString &member,
               const QString &password, bool autoRenameHtm)
    : m_suffix(memberSuffix(member, password).toUtf8()), m_autoRename(autoRenameHtm)
{
    if (const Status fields = checkMemberFields(member, password); !fields) {
        m_stagingProblem = fields.error().message;
        return;
    }
    m_sourceDir = openFolder(sourceFolder);
    if (!m_sourceDir)
        m_sourceProblem = withError(StagingText::tr("could not be read"), errno);
    m_stagingDir = openFolder(stagingFolder);
    if (!m_stagingDir)
        m_stagingProblem = withError(StagingText::tr("could not be written to the staging folder"), errno);
    if (m_sourceDir) {
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(sourceFolder).constData(), resolved))
            m_sourceReal = resolved;
    }
}

Stager::~Stager() = default;

Result<QByteArray> Stager::fail(const QByteArray &rawEntry, const QString &reason)
{
    m_failures.append({displayName(rawEntry), reason});
    return failure(reason);
}

Status Stager::checkLink(const QByteArray &rawEntry) const
{
    char resolved[PATH_MAX];
    const QByteArray path = m_sourceReal + '/' + rawEntry;
    // A link that leads nowhere fails at the copy with the system's reason.
    if (!::realpath(path.constData(), resolved))
        return {};
    const QByteArrayView target(resolved);
    const QByteArray inside = m_sourceReal == "/" ? m_sourceReal : m_sourceReal + '/';
    if (m_sourceReal.isEmpty() || !target.startsWith(inside))
        return failure(StagingText::tr("is a link to a file outside the source folder (%1), so it was not "
                                       "staged")
                           .arg(displayName(target)));
    return {};
}

Result<QByteArray> Stager::nameFor(const QByteArray &rawEntry) const
{
    if (!m_stagingProblem.isEmpty())
        return failure(m_stagingProblem);
    if (!m_sourceProblem.isEmpty())
        return failure(m_sourceProblem);
    QByteArray name = rawTargetName(rawEntry, m_autoRename) + m_suffix;
    // An entry is a name inside the source folder; one with a "/" would lead
    // the copy into another folder.
    if (rawEntry.contains('/') || rawEntry.contains('\0') || name.contains('/') || name.contains('\0'))
        return failure(StagingText::tr("is not a plain file name"));
    // FTP ends a command at CR LF: such a name could not be sent as one
    // file's name, and would end its command early.
    if (rawEntry.contains('\r') || rawEntry.contains('\n'))
        return failure(StagingText::tr("holds a line break, which no FTP command can carry, so it was "
                                       "not staged"));
    return name;
}

QString Stager::collision(const QByteArray &name, const QByteArray &rival)
{
    return StagingText::tr("stages to the same name %1 as %2, so it was not copied")
        .arg(displayName(name), displayName(rival));
}

Status Stager::copy(const QByteArray &rawEntry, const QByteArray &name) const
{
    // Opened without following a link first: a plain file, by far the most
    // common entry, then needs no look at the link beforehand.
    UniqueFd in(::openat(m_sourceDir.get(), rawEntry.constData(), SourceFlags | O_NOFOLLOW));
    struct stat target;
    const struct stat *expected = nullptr;
    if (!in && errno == ELOOP) {
        if (const Status inside = checkLink(rawEntry); !inside)
            return inside;
        if (::fstatat(m_sourceDir.get(), rawEntry.constData(), &target, 0) == 0)
            expected = &target;
        in.reset(::openat(m_sourceDir.get(), rawEntry.constData(), SourceFlags));
    }
    if (!in)
        return notReadable(errno);
    return copyInto(std::move(in), m_stagingDir.get(), name, expected);
}

Result<QByteArray> Stager::stage(const QByteArray &rawEntry)
{
    const Result<QByteArray> name = nameFor(rawEntry);
    if (!name)
        return fail(rawEntry, name.error().message);
    if (const auto rival = m_takenBy.constFind(*name); rival != m_takenBy.constEnd())
        return fail(rawEntry, collision(*name, *rival));
    if (const Status copied = copy(rawEntry, *name); !copied)
        return fail(rawEntry, copied.error().message);
    m_takenBy.insert(*name, rawEntry);
    return name;
}

QString failureReport(const QList<CopyFailure> &failures)
{
    const qsizetype count = failures.size();
    if (count == 0)
        return {};
    QString text = count == 1 ? StagingText::tr("Convert could not finish with one file:")
                              : StagingText::tr("Convert could not finish with %1 files:").arg(count);
    text += u"\n\n";
    const qsizetype listed = std::min<qsizetype>(count, MaxReportLines);
    for (qsizetype i = 0; i < listed; ++i)
        text += failures.at(i).name + QStringLiteral(": ") + failures.at(i).reason + u'\n';
    if (count > listed)
        text += StagingText::tr("...and %1 more.").arg(count - listed) + u'\n';
    text.chop(1);
    return text;
}

Status copyFileContents(int fromFd, int toFd, qint64 size, CopyMethod first)
{
    if (const int error = copyContents(fromFd, toFd, size, first))
        return failure(withError(StagingText::tr("could not be copied"), error));
    return {};
}

} // namespace vurn
