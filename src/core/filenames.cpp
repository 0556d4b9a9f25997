#include "core/filenames.h"

#include "core/wildcard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace vurn {

bool fileNameLess(const QString &a, const QString &b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

Result<QStringList> listFolder(const QString &folder, const QString &pattern)
{
    QStringList names;
    const QByteArray encoded = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir) {
        const int error = errno;
        return failure(QCoreApplication::translate("vurn::FileNames", "The folder %1 could not be read (%2).")
                           .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(error))));
    }
    const WildcardList wildcards(pattern);
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden files, and "." and ".."
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (wildcards.matches(name))
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), fileNameLess);
    return names;
}

} // namespace vurn
