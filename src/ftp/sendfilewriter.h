// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/datawriter.h"

#include <QByteArray>
#include <QTimer>

#include <atomic>
#include <thread>

class QSocketNotifier;

namespace vurn {

class SigpipeHeld;

// The writer for a plain TCP data connection: the kernel copies the file to
// the socket (sendfile), driven by the socket's write readiness; to a server
// on this machine, what the first call cannot take goes on a thread of its
// own that waits for room in the socket. Where the kernel refuses sendfile
// for this file, read and write take over, driven by the socket's write
// readiness.
class SendfileWriter final : public DataWriter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SendfileWriter)

public:
    enum class Copy {
        Sendfile,  // read and write only where the kernel refuses sendfile
        ReadWrite, // always read and write
    };

    enum class Sender {
        ThreadForThisMachine, // a thread for a server on this machine
        EventLoop,            // always the event loop
    };

    explicit SendfileWriter(QObject *parent = nullptr);
    explicit SendfileWriter(Copy copy, Sender sender = Sender::ThreadForThisMachine, QObject *parent = nullptr);
    ~SendfileWriter() override;

    void start(int socket, int file, qint64 size) override;
    void abort() override;
    qint64 bytesWritten() const override { return m_written.load(std::memory_order_relaxed); }
    qint64 bytesAcknowledged() const override;

    // Whether the copy went through read and write instead of sendfile.
    bool usedFallback() const { return !m_useSendfile; }
    // Whether the file went on from the sender thread.
    bool usedThread() const { return m_usedThread; }

    // Whether the connection's peer is this machine: a loopback address, or
    // the address of our own end.
    static bool peerOnThisMachine(int socket);

private:
    enum class Outcome { Wrote, Blocked, Failed };
    enum class SenderEnd { Sent, Shorter, Refused, Broke };

    void pump();
    void watch();
    bool sendOnThread();
    void senderLoop();
    void onSenderDone(SenderEnd end, int error);
    // On the sender thread: until the socket has room or stopSender().
    void waitForRoom();
    void stopSender();
    void setBlocking(bool blocking);
    Outcome sendChunk(qint64 want, qint64 *sent, SigpipeHeld *held);
    Outcome copyChunk(qint64 want, qint64 *sent);
    void onReadable();
    // Reads and drops what the server sent; a broken connection fails.
    enum class Input { Open, Ended, Broken };
    Input drainInput();
    void checkDelivered();
    // Whether the peer acknowledged more since the last report.
    bool reportProgress();
    // The poll's next interval: the usual one after something moved,
    // longer each time nothing did.
    void pacePoll(bool moved);
    // A connection that broke, unless the kind says otherwise.
    void fail(const QString &why) { fail(Error::Kind::ConnectionLost, why); }
    void fail(Error::Kind kind, const QString &why);
    void closeSocket(bool reset);

    int m_socket = -1;
    int m_file = -1;
    qint64 m_size = 0;
    // Written here or by the sender thread; read by both.
    std::atomic<qint64> m_written{0};
    qint64 m_acknowledgedAtClose = 0;
    qint64 m_lastReported = -1;
    bool m_useSendfile = true;
    bool m_threadAllowed = true;
    bool m_onThread = false;   // this file's sender: the thread, once needed
    bool m_usedThread = false;
    bool m_shutDown = false;
    bool m_over = false;
    QByteArray m_buffer;      // the read-and-write fallback's bytes in hand
    qsizetype m_bufferPos = 0;
    std::thread m_sender;
    std::atomic<bool> m_stopSender{false};
    // Wakes the sender thread where it waits for room (an eventfd).
    int m_senderWake = -1;
    QSocketNotifier *m_writable = nullptr;
    QSocketNotifier *m_readable = nullptr;
    // The kernel tells of no acknowledgement; it is read while bytes are on
    // their way, as often as pacePoll() says.
    QTimer m_poll;
};

} // namespace vurn
