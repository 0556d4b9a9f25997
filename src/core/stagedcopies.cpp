// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stagedcopies.h"

#include "core/filenames.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

QString withError(const QString &what, int error)
{
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + u')';
}

// With member "ann" and password "pw" this gives ".ann.pw", the ending that both the name test and
// the deletion look for.
QString memberSuffix(const QString &member, const QString &password)
{
    return u'.' + member + u'.' + password;
}

} // namespace

bool isStagedCopy(const QString &fileName, const QString &member, const QString &password)
{
    return fileName.endsWith(memberSuffix(member, password), Qt::CaseSensitive);
}

QString maskSecret(const QString &text, const QString &secret)
{
    if (secret.isEmpty())
        return text;
    QString out = text;
    return out.replace(secret, SecretMask, Qt::CaseInsensitive);
}

QStringList deleteStagedCopies(const QString &folder, const QString &member, const QString &password,
                               QList<CopyFailure> *failures)
{
    QStringList deleted;
    // O_DIRECTORY makes the open fail on anything but a folder. The descriptor is kept because the
    // later checks and deletions go through it, so they stay in this folder even if its path is
    // renamed meanwhile.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = dirFd < 0 ? nullptr : ::fdopendir(dirFd);
    if (!dir) {
        // Saved at once, since close() and the translation may change errno.
        const int error = errno;
        // A failed fdopendir leaves the descriptor with the caller; after success closedir
        // releases it.
        if (dirFd >= 0)
            ::close(dirFd);
        if (failures)
            failures->append({folder, withError(QCoreApplication::translate("vurn::StagedCopies", "could not be read"), error)});
        return deleted;
    }

    // Compared as bytes: a name that is not valid UTF-8 still matches or not
    // exactly as it lies on disk, and is deleted by its own bytes.
    const QByteArray suffix = QFile::encodeName(memberSuffix(member, password));
    QList<QByteArray> matches;
    while (const dirent *entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        // Names shorter than the suffix are skipped first, or the comparison would start before
        // the name. For ".ann.pw" (7 bytes), "index.htm.ann.pw" (16 bytes) is compared from byte
        // 9.
        if (length < size_t(suffix.size())
            || std::memcmp(entry->d_name + length - size_t(suffix.size()), suffix.constData(),
                           size_t(suffix.size())) != 0)
            continue;
        bool regular = entry->d_type == DT_REG;
        // Some file systems don't report the type in the listing, so the entry itself is asked.
        // Without following links, a link to a regular file counts as a link and is left alone.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            matches.append(QByteArray(entry->d_name, qsizetype(length)));
    }
    // Deleting only after the listing keeps the walk over the folder stable.
    for (const QByteArray &name : std::as_const(matches)) {
        // With flags 0 unlinkat does not remove a folder, even if one has taken the name since the
        // listing.
        if (::unlinkat(dirFd, name.constData(), 0) == 0) {
            deleted.append(QFile::decodeName(name));
        } else if (failures) {
            const int error = errno;
            failures->append({QFile::decodeName(name),
                              withError(QCoreApplication::translate("vurn::StagedCopies", "could not be deleted"), error)});
        }
    }
    ::closedir(dir);
    // readdir promises no order, so the result is sorted for the caller.
    std::sort(deleted.begin(), deleted.end(), fileNameLess);
    return deleted;
}

bool sameFolder(const QString &a, const QString &b)
{
    struct stat sa;
    struct stat sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status checkStagingFolder(const QString &sourceFolder, const QString &stagingFolder)
{
    if (!sameFolder(sourceFolder, stagingFolder))
        return {};
    return failure(QCoreApplication::translate(
        "vurn::Convert", "The destination folder is the source folder, so nothing was converted: staged copies would "
                         "mix with your own files, and Delete Before Convert would delete some of them. Choose "
                         "another destination folder under Setup, Directories."));
}

Status checkStagingFolderForUpload(const QString &sourceFolder, const QString &stagingFolder, bool deleteAfterUpload)
{
    if (!deleteAfterUpload)
        return {};
    return checkStagingFolder(sourceFolder, stagingFolder);
}

} // namespace vurn
