// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/filedigest.h"

#include <QCryptographicHash>

#include <array>
#include <cerrno>
#include <vector>

#include <unistd.h>

namespace vurn {

namespace {

// CRC-32 as XCRC gives it (the polynomial of zip and Ethernet), by table.
class Crc32
{
public:
    void add(const char *data, qsizetype size)
    {
        static const std::array<quint32, 256> table = [] {
            std::array<quint32, 256> t{};
            for (quint32 i = 0; i < 256; ++i) {
                quint32 c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        for (qsizetype i = 0; i < size; ++i)
            m_crc = table[(m_crc ^ quint8(data[i])) & 0xFF] ^ (m_crc >> 8);
    }
    QByteArray hex() const { return QByteArray::number(m_crc ^ 0xFFFFFFFFu, 16).rightJustified(8, '0'); }

private:
    quint32 m_crc = 0xFFFFFFFFu;
};

QCryptographicHash::Algorithm cryptographic(FileDigest::Algorithm algorithm)
{
    switch (algorithm) {
    case FileDigest::Algorithm::Md5:
        return QCryptographicHash::Md5;
    case FileDigest::Algorithm::Sha1:
        return QCryptographicHash::Sha1;
    case FileDigest::Algorithm::Sha256:
        return QCryptographicHash::Sha256;
    case FileDigest::Algorithm::Sha512:
    case FileDigest::Algorithm::Crc32:
        break;
    }
    return QCryptographicHash::Sha512;
}

// Reads fd from its first byte; nothing when it cannot be read whole or the
// reading was given up.
std::optional<QByteArray> digestOf(int fd, FileDigest::Algorithm algorithm, const std::atomic<bool> &cancelled)
{
    constexpr qsizetype Chunk = 1 << 20;
    std::vector<char> buffer(static_cast<size_t>(Chunk));
    Crc32 crc;
    QCryptographicHash hash(cryptographic(algorithm));
    off_t offset = 0;
    for (;;) {
        if (cancelled.load(std::memory_order_relaxed))
            return std::nullopt;
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (algorithm == FileDigest::Algorithm::Crc32)
            crc.add(buffer.data(), got);
        else
            hash.addData(QByteArrayView(buffer.data(), got));
        offset += got;
    }
    return algorithm == FileDigest::Algorithm::Crc32 ? crc.hex() : hash.result().toHex();
}

} // namespace

FileDigest::FileDigest(QObject *parent)
    : QObject(parent)
{
}

FileDigest::~FileDigest()
{
    cancel();
}

void FileDigest::start(int fd, Algorithm algorithm)
{
    cancel();
    m_cancelled = false;
    m_result.reset();
    m_running = true;
    const quint64 run = ++m_run;
    m_thread = std::thread([this, fd, algorithm, run] {
        std::optional<QByteArray> result = digestOf(fd, algorithm, m_cancelled);
        ::close(fd);
        if (m_cancelled.load())
            return;
        // The object outlives the thread: its destructor waits for it.
        QMetaObject::invokeMethod(
            this,
            [this, run, result = std::move(result)] {
                if (run != m_run || !m_running)
                    return;
                join();
                m_running = false;
                m_result = result.value_or(QByteArray());
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

void FileDigest::cancel()
{
    m_cancelled = true;
    join();
    m_running = false;
}

void FileDigest::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace vurn
