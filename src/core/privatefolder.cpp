// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/privatefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vurn {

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
            return failure(QCoreApplication::translate("vurn::makePrivateFolder",
                                                       "the folder %1 cannot be created: %2 is not a folder")
                               .arg(QDir::toNativeSeparators(clean), QDir::toNativeSeparators(built)));
        }
        // The mode is given to mkdir itself, so the folder is never open to
        // others, not even for a moment; the umask can only take bits away.
        if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            return failure(QCoreApplication::translate("vurn::makePrivateFolder", "the folder %1 cannot be created: %2")
                               .arg(QDir::toNativeSeparators(built), QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    return {};
}

} // namespace vurn
