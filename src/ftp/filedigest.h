// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <optional>
#include <thread>

namespace vurn {

// The digest of a whole local file, read on a thread of its own so that a
// big file holds up nothing, for comparing with what a server's hash
// command says of its copy. The file is read without moving its offset.
class FileDigest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileDigest)

public:
    enum class Algorithm { Crc32, Md5, Sha1, Sha256, Sha512 };

    explicit FileDigest(QObject *parent = nullptr);
    // Waits for the reading thread, which gives up at once.
    ~FileDigest() override;

    // Reads the file behind fd, which it takes over and closes; finished()
    // follows from the event loop. A digest under way is given up.
    void start(int fd, Algorithm algorithm);
    void cancel();

    bool isRunning() const { return m_running; }
    // In lower-case hexadecimal; empty when the file could not be read.
    std::optional<QByteArray> result() const { return m_result; }

signals:
    void finished();

private:
    void join();

    std::thread m_thread;
    std::atomic<bool> m_cancelled{false};
    quint64 m_run = 0;
    bool m_running = false;
    std::optional<QByteArray> m_result;
};

} // namespace vurn
