#include "convert/staging.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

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

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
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

// Names that cannot clash with a staged name: they hold one dot, in front,
// while every staged name ends in two dotted fields.
QByteArray temporaryName()
{
    static const QByteArray prefix = ".vurn-" + QByteArray::number(qint64(::getpid())) + '-';
    static unsigned counter = 0;
    return prefix + QByteArray::number(++counter);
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
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const auto link = [&](const QByteArray &name) {
        if (::linkat(AT_FDCWD, self.constData(), dstDir, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        // Without /proc mounted only a privileged process can link a descriptor.
        if (errno == ENOENT && ::linkat(fd, "", dstDir, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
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

// Copies srcName (relative to srcDir) to dstName inside dstDir. Unless the
// copy is small and its name free, it is written as a file without a name
// (or, where the file system cannot make one, under a hidden name) and named
// only once complete, which also replaces an earlier copy in one step. No
// failure leaves a partial copy under the staged name or touches the earlier
// one.
bool copyInto(int srcDir, const QByteArray &srcName, int dstDir, const QByteArray &dstName,
              QString *reason)
{
    // O_NONBLOCK keeps a FIFO under a file's name from hanging the run; it
    // changes nothing for regular files.
    const int in = ::openat(srcDir, srcName.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) {
        *reason = withError(QStringLiteral("could not be read"), errno);
        return false;
    }
    struct stat st;
    if (::fstat(in, &st) != 0) {
        *reason = withError(QStringLiteral("could not be read"), errno);
        closeKeepingErrno(in);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = S_ISDIR(st.st_mode) ? QStringLiteral("is a folder, not a file")
                                      : QStringLiteral("is not a regular file");
        ::close(in);
        return false;
    }
    if (dstName.size() > NAME_MAX) {
        *reason = withError(QStringLiteral("could not be staged under so long a name"), ENAMETOOLONG);
        ::close(in);
        return false;
    }

    // The owner always keeps read and write, so that the upload can read the
    // copy and the next run can replace it.
    const mode_t mode = (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
    // The copy is written as a file without a name and named only once it is
    // complete, so a half-written copy never stands under the staged name,
    // not even after a crash; a file or link of that name is replaced, not
    // written through.
    enum { Unnamed, Hidden } placement = Unnamed;
    QByteArray tempName;
    int out = ::openat(dstDir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    // Kernels that predate O_TMPFILE see O_DIRECTORY in it and say EISDIR.
    if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        placement = Hidden;
        out = createNamedTemporary(dstDir, mode, &tempName);
    }
    if (out < 0) {
        *reason = withError(QStringLiteral("could not be written to the staging folder"), errno);
        closeKeepingErrno(in);
        return false;
    }

    const QString notCopied = QStringLiteral("could not be copied");
    QString what = notCopied;
    int error = copyFileContents(in, out, qint64(st.st_size));
    if (error == 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::futimens(out, times) != 0) {
            error = errno;
            what = QStringLiteral("could not keep its modification time");
        }
    }
    ::close(in);
    const auto notPlaced = [&] { return QStringLiteral("could not be stored as ") + QFile::decodeName(dstName); };

    // A delayed write error (a full disk on a network share) surfaces only
    // at close, which for an unnamed file has to come after it is named.
    switch (placement) {
    case Unnamed:
        if (error == 0 && (error = nameUnnamed(out, dstDir, dstName)) != 0)
            what = notPlaced();
        if (::close(out) != 0 && error == 0) {
            error = errno;
            what = notCopied;
            ::unlinkat(dstDir, dstName.constData(), 0);
        }
        break;
    case Hidden:
        if (::close(out) != 0 && error == 0) {
            error = errno;
            what = notCopied;
        }
        if (error == 0 && ::renameat(dstDir, tempName.constData(), dstDir, dstName.constData()) != 0) {
            error = errno;
            what = notPlaced();
        }
        if (error != 0)
            ::unlinkat(dstDir, tempName.constData(), 0);
        break;
    }
    if (error != 0) {
        *reason = withError(what, error);
        return false;
    }
    return true;
}

int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

QString stagedName(const QString &entry, const QString &member, const QString &password,
                   bool autoRenameHtm)
{
    return targetName(entry, autoRenameHtm) + memberSuffix(member, password);
}

std::optional<QString> memberNameProblem(const QString &member, const QString &password)
{
    const bool inMember = holdsPathBreaker(member);
    const bool inPassword = holdsPathBreaker(password);
    if (!inMember && !inPassword)
        return std::nullopt;
    const QString which = inMember && inPassword ? QStringLiteral("The member name and the password hold")
                          : inMember             ? QStringLiteral("The member name holds")
                                                 : QStringLiteral("The password holds");
    return which
        + QStringLiteral(" a \"/\" or a NUL character, which no file name can hold, so nothing was "
                         "converted. Correct it under Setup, User Info.");
}

bool stageFile(const QString &sourcePath, const QString &targetPath, QString *reason)
{
    QString ignored;
    QString &why = reason ? *reason : ignored;
    const qsizetype slash = targetPath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : targetPath.left(slash);
    const int dirFd = openFolder(folder);
    if (dirFd < 0) {
        why = withError(QStringLiteral("could not be written to the staging folder"), errno);
        return false;
    }
    const bool ok = copyInto(AT_FDCWD, QFile::encodeName(sourcePath), dirFd,
                             QFile::encodeName(targetPath.mid(slash + 1)), &why);
    ::close(dirFd);
    return ok;
}

Stager::Stager(const QString &sourceFolder, const QString &stagingFolder, const QString &member,
               const QString &password, bool autoRenameHtm)
    : m_member(member), m_password(password), m_autoRename(autoRenameHtm)
{
    if (const auto problem = memberNameProblem(member, password)) {
        m_stagingProblem = *problem;
        return;
    }
    m_sourceDir = openFolder(sourceFolder);
    if (m_sourceDir < 0)
        m_sourceProblem = withError(QStringLiteral("could not be read"), errno);
    m_stagingDir = openFolder(stagingFolder);
    if (m_stagingDir < 0)
        m_stagingProblem = withError(QStringLiteral("could not be written to the staging folder"), errno);
}

Stager::~Stager()
{
    if (m_sourceDir >= 0)
        ::close(m_sourceDir);
    if (m_stagingDir >= 0)
        ::close(m_stagingDir);
}

std::optional<QString> Stager::stage(const QString &entry)
{
    const QString name = stagedName(entry, m_member, m_password, m_autoRename);
    QString reason;
    if (!m_stagingProblem.isEmpty())
        reason = m_stagingProblem;
    else if (!m_sourceProblem.isEmpty())
        reason = m_sourceProblem;
    else if (holdsPathBreaker(name))
        // An entry is a name inside the source folder; one with a "/" would
        // lead the copy into another folder.
        reason = QStringLiteral("is not a plain file name");
    else if (copyInto(m_sourceDir, QFile::encodeName(entry), m_stagingDir, QFile::encodeName(name), &reason))
        return name;
    m_failures.append({entry, reason});
    return std::nullopt;
}

QString failureReport(const QList<CopyFailure> &failures)
{
    const qsizetype count = failures.size();
    if (count == 0)
        return {};
    QString text = count == 1 ? QStringLiteral("Convert could not finish with one file:")
                              : QStringLiteral("Convert could not finish with %1 files:").arg(count);
    text += u"\n\n";
    const qsizetype listed = std::min<qsizetype>(count, MaxReportLines);
    for (qsizetype i = 0; i < listed; ++i)
        text += failures.at(i).name + QStringLiteral(": ") + failures.at(i).reason + u'\n';
    if (count > listed)
        text += QStringLiteral("...and %1 more.\n").arg(count - listed);
    text.chop(1);
    return text;
}

int copyFileContents(int fromFd, int toFd, qint64 size, CopyMethod first)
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

} // namespace vurn
