// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/filefacts.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vurn {

Likeness compareWithRecord(const std::optional<RecordedFile> &recorded, const FileFacts &now)
{
    if (!recorded || recorded->size != now.size)
        return Likeness::Changed;
    if (recorded->mtimeNs == now.mtimeNs)
        return Likeness::Unchanged;
    return Likeness::HashNeeded;
}

Result<FileFacts> factsOfOpenFile(int fd, const QString &pathForMessages)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(QCoreApplication::translate("vurn::UploadRecord", "Cannot read the details of %1: %2")
                           .arg(pathForMessages, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(st.st_mode))
        return failure(QCoreApplication::translate("vurn::UploadRecord", "%1 is not a regular file.").arg(pathForMessages));
    return FileFacts{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace vurn
