// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/filehash.h"

#include "core/containedfile.h"

#include <QCoreApplication>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vurn {

namespace {

constexpr qsizetype HashChunk = 256 * 1024;

QString translate(const char *text)
{
    return QCoreApplication::translate("vurn::UploadRecord", text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<QByteArray> hashOpenFile(int fd, const QString &pathForMessages)
{
    if (!sodiumReady())
        return failure(translate("The hashing library could not be started."));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, HashBytes);
    QByteArray chunk(HashChunk, Qt::Uninitialized);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, chunk.data(), size_t(chunk.size()), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(translate("Cannot read %1: %2").arg(pathForMessages, systemError(errno)));
        }
        if (got == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                  quint64(got));
        offset += got;
    }
    QByteArray hash(HashBytes, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(hash.data()), HashBytes);
    return hash;
}

Result<QByteArray> hashFile(const QString &path)
{
    const auto opened = openContainedFile(QFile::encodeName(path).constData());
    if (!opened) {
        const FileRefusal &why = opened.error();
        switch (why.kind) {
        case FileRefusal::Kind::System:
            return failure(translate("Cannot open %1: %2").arg(path, systemError(why.error)));
        case FileRefusal::Kind::LinkOutside:
            return failure(translate("%1 is a link to a file outside its folder.").arg(path));
        case FileRefusal::Kind::Folder:
        case FileRefusal::Kind::NotRegular:
            break;
        }
        return failure(translate("%1 is not a regular file.").arg(path));
    }
    return hashOpenFile(opened->fd.get(), path);
}

} // namespace vurn
