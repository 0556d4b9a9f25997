// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/filehash.h"

#include "core/containedfile.h"

#include <QCoreApplication>
#include <QFile>

#include <sodium.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace vurn {

namespace {

// Small enough to stay in the processor's cache between the read and the
// digest, large enough that the calls cost nothing beside them.
constexpr qsizetype HashChunk = 256 * 1024;
constexpr int Blake2bBytes = 32;
constexpr int Xxh3Bytes = int(sizeof(XXH128_canonical_t));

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

// The two digests behind one interface: begun, fed the file's bytes in
// order, and finished into their bytes.
class Blake2b
{
public:
    bool begin()
    {
        return sodiumReady() && crypto_generichash_init(&m_state, nullptr, 0, Blake2bBytes) == 0;
    }
    void add(const char *bytes, size_t size)
    {
        crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char *>(bytes), size);
    }
    QByteArray finish()
    {
        QByteArray digest(Blake2bBytes, Qt::Uninitialized);
        crypto_generichash_final(&m_state, reinterpret_cast<unsigned char *>(digest.data()), Blake2bBytes);
        return digest;
    }

private:
    crypto_generichash_state m_state;
};

class Xxh3
{
public:
    bool begin() { return m_state && XXH3_128bits_reset(m_state.get()) == XXH_OK; }
    void add(const char *bytes, size_t size) { XXH3_128bits_update(m_state.get(), bytes, size); }
    QByteArray finish()
    {
        // The canonical form, the same on every machine: the record may be
        // read by a program built for another one.
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state.get()));
        return QByteArray(reinterpret_cast<const char *>(canonical.digest), Xxh3Bytes);
    }

private:
    struct Free {
        void operator()(XXH3_state_t *state) const { XXH3_freeState(state); }
    };
    std::unique_ptr<XXH3_state_t, Free> m_state{XXH3_createState()};
};

template <typename Digest>
Result<QByteArray> digestOf(int fd, const QString &pathForMessages)
{
    Digest digest;
    if (!digest.begin())
        return failure(translate("The hashing library could not be started."));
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
        digest.add(chunk.constData(), size_t(got));
        offset += got;
    }
    return digest.finish();
}

} // namespace

std::optional<ContentDigest> contentDigestFrom(int stored)
{
    switch (ContentDigest(stored)) {
    case ContentDigest::Blake2b256:
    case ContentDigest::Xxh3_128:
        return ContentDigest(stored);
    }
    return std::nullopt;
}

int digestBytes(ContentDigest digest)
{
    return digest == ContentDigest::Blake2b256 ? Blake2bBytes : Xxh3Bytes;
}

Result<QByteArray> hashOpenFile(int fd, const QString &pathForMessages, ContentDigest digest)
{
    switch (digest) {
    case ContentDigest::Blake2b256:
        return digestOf<Blake2b>(fd, pathForMessages);
    case ContentDigest::Xxh3_128:
        return digestOf<Xxh3>(fd, pathForMessages);
    }
    return failure(translate("The upload record holds a digest of an unknown kind."));
}

Result<QByteArray> hashFile(const QString &path, ContentDigest digest)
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
    return hashOpenFile(opened->fd.get(), path, digest);
}

} // namespace vurn
