// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/privatefolder.h"

#include "core/uniquefd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace vurn {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("vurn::makePrivateFolder", text);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

constexpr mode_t OthersBits = S_IRWXG | S_IRWXO;

} // namespace

Status makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString built;
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        built += u'/' + part;
        const QByteArray native = QFile::encodeName(built);
        struct stat st {};
        if (::stat(native.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            return failure(tr("the folder %1 cannot be created: %2 is not a folder")
                               .arg(QDir::toNativeSeparators(clean), QDir::toNativeSeparators(built)));
        }
        // The mode is given to mkdir itself, so the folder is never open to
        // others, not even for a moment; the umask can only take bits away.
        if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            return failure(tr("the folder %1 cannot be created: %2")
                               .arg(QDir::toNativeSeparators(built), errorText(errno)));
        }
    }
    return {};
}

Status narrowToOwner(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return {}; // absent: nothing to narrow
    if ((st.st_mode & OthersBits) == 0)
        return {};
    const auto exposed = [&path](const QString &why) {
        return failure(tr("%1 (%2)").arg(QDir::toNativeSeparators(path), why));
    };
    if (::chmod(native.constData(), st.st_mode & 07777 & ~OthersBits) != 0)
        return exposed(errorText(errno));
    // Some file systems take a new mode without a word and keep the old one.
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & OthersBits) != 0)
        return exposed(tr("its file system keeps no modes"));
    return {};
}

Result<QStringList> preparePrivateFile(const QString &path, const QStringList &companions)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (const Status made = makePrivateFolder(folder); !made)
        return tl::unexpected(made.error());
    // Created with its mode, before anyone else may make it with the
    // umask's; one that exists (a folder in its place too) stays as it is.
    UniqueFd created(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
    QStringList exposed;
    for (const QString &each : QStringList{folder, path} + companions) {
        if (const Status narrowed = narrowToOwner(each); !narrowed)
            exposed.append(narrowed.error().message);
    }
    return exposed;
}

QString exposureNotice(const QStringList &exposed)
{
    static QMutex mutex;
    static QSet<QString> told;
    QStringList fresh;
    {
        const QMutexLocker lock(&mutex);
        for (const QString &line : exposed) {
            if (!told.contains(line)) {
                told.insert(line);
                fresh.append(line);
            }
        }
    }
    if (fresh.isEmpty())
        return {};
    return tr("What vurn keeps about your uploads could not be made private, so other users of this computer "
              "may be able to read it:\n%1")
        .arg(fresh.join(u'\n'));
}

} // namespace vurn
