// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/sendfilewriter.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vurn {

namespace {

// One sendfile call moves at most what the socket's buffer can take, and
// returns early when that is less. Measured to vsftpd on loopback, calls of
// 64 KiB to 16 MiB made no difference beyond the noise; a fixed send buffer
// of 2 MiB gave about 5 % less wall time than the kernel's own sizing under
// BBR, and no difference beyond the noise under Reno (0 to 4 MiB).
constexpr qint64 CallSize = 4 * 1024 * 1024;
constexpr int SendBuffer = 2 * 1024 * 1024;
// How much is moved before the event loop gets a turn, so that replies,
// time-outs and the window stay served.
constexpr qint64 BytesPerPass = 32 * 1024 * 1024;
// What the socket's initial buffer takes at once.
constexpr qint64 SmallFile = 16 * 1024;
constexpr qsizetype FallbackChunk = 1024 * 1024;
constexpr int PollMs = 50;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// sendfile raises SIGPIPE on a connection the peer has reset, and no flag
// turns that off as MSG_NOSIGNAL does for send(). The signal is held back
// for the calls of one pass, and one that a failed call raised is taken away
// again, so the error is reported as EPIPE instead of ending the program. A
// signal that was already waiting, held back by someone else, is left alone.
class SigpipeHeld
{
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        // Unless it was held back already, no SIGPIPE can be waiting: it
        // would have been delivered.
        if (sigismember(&m_previous, SIGPIPE) == 1) {
            sigset_t pending;
            sigpending(&pending);
            m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~SigpipeHeld()
    {
        if (m_raised && !m_wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                sigtimedwait(&m_pipe, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeHeld(const SigpipeHeld &) = delete;
    SigpipeHeld &operator=(const SigpipeHeld &) = delete;

    // A call failed with EPIPE, which is when the signal comes.
    void noteBrokenPipe() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
    bool m_raised = false;
};

SendfileWriter::SendfileWriter(QObject *parent)
    : SendfileWriter(Copy::Sendfile, parent)
{
}

SendfileWriter::SendfileWriter(Copy copy, QObject *parent)
    : DataWriter(parent)
    , m_useSendfile(copy == Copy::Sendfile)
{
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        reportProgress();
        if (m_shutDown)
            checkDelivered();
    });
}

SendfileWriter::~SendfileWriter()
{
    closeSocket(true);
}

void SendfileWriter::start(int socket, int file, qint64 size)
{
    m_socket = socket;
    m_file = file;
    m_size = size;
    m_written = 0;
    m_acknowledgedAtClose = 0;
    m_lastReported = -1;
    m_shutDown = false;
    m_over = false;
    // A send buffer of its own: each wake-up then finds room for a large
    // piece. (The system doubles the value, to its usual upper limit.) A
    // file that the first pass sends whole needs none.
    if (size > SmallFile)
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
    pump();
}

void SendfileWriter::watch()
{
    // Only once the event loop has to wait for the connection: most small
    // files are written, and delivered, before it gets a turn, and then need
    // neither notifiers nor the poll.
    if (!m_writable) {
        m_writable = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Write, this);
        m_readable = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
        connect(m_writable, &QSocketNotifier::activated, this, &SendfileWriter::pump);
        connect(m_readable, &QSocketNotifier::activated, this, &SendfileWriter::onReadable);
    }
    m_writable->setEnabled(!m_shutDown);
    if (!m_poll.isActive())
        m_poll.start();
}

void SendfileWriter::abort()
{
    m_over = true;
    closeSocket(true);
}

qint64 SendfileWriter::bytesAcknowledged() const
{
    if (m_socket < 0)
        return m_acknowledgedAtClose;
    int unacknowledged = 0;
    if (::ioctl(m_socket, SIOCOUTQ, &unacknowledged) != 0)
        return m_written;
    return qBound<qint64>(0, m_written - unacknowledged, m_written);
}

void SendfileWriter::pump()
{
    if (m_over || m_shutDown)
        return;
    qint64 moved = 0;
    {
        SigpipeHeld held;
        while (m_written < m_size && moved < BytesPerPass) {
            const qint64 want = qMin(m_size - m_written, CallSize);
            qint64 sent = 0;
            const Outcome outcome = m_useSendfile ? sendChunk(want, &sent, &held) : copyChunk(want, &sent);
            if (outcome == Outcome::Failed)
                return;
            m_written += sent;
            moved += sent;
            if (outcome == Outcome::Blocked)
                break;
        }
    }
    if (m_written < m_size) {
        // Woken when the socket can take more; level-triggered, so a pass cut
        // short by its budget goes on at the next turn of the event loop.
        watch();
        reportProgress();
        return;
    }
    m_shutDown = true;
    if (::shutdown(m_socket, SHUT_WR) != 0) {
        fail(tr("the data connection broke: %1").arg(systemError(errno)));
        return;
    }
    checkDelivered();
    if (m_over)
        return;
    // The peer's end or the poll tells when the last bytes are acknowledged.
    watch();
    reportProgress();
}

SendfileWriter::Outcome SendfileWriter::sendChunk(qint64 want, qint64 *sent, SigpipeHeld *held)
{
    off_t offset = off_t(m_written);
    const ssize_t n = ::sendfile(m_socket, m_file, &offset, size_t(want));
    if (n > 0) {
        *sent = n;
        return Outcome::Wrote;
    }
    if (n == 0) {
        fail(tr("the file became shorter while it was being sent"));
        return Outcome::Failed;
    }
    const int error = errno;
    if (error == EAGAIN || error == EINTR)
        return Outcome::Blocked;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // A file system that cannot hand its pages to sendfile.
        m_useSendfile = false;
        return copyChunk(want, sent);
    }
    if (error == EPIPE)
        held->noteBrokenPipe();
    fail(tr("the data connection broke: %1").arg(systemError(error)));
    return Outcome::Failed;
}

SendfileWriter::Outcome SendfileWriter::copyChunk(qint64 want, qint64 *sent)
{
    if (m_bufferPos >= m_buffer.size()) {
        m_buffer.resize(qsizetype(qMin<qint64>(want, FallbackChunk)));
        const ssize_t n = ::pread(m_file, m_buffer.data(), size_t(m_buffer.size()), off_t(m_written));
        if (n < 0) {
            const int error = errno;
            if (error == EINTR || error == EAGAIN) {
                m_buffer.clear();
                m_bufferPos = 0;
                return Outcome::Blocked;
            }
            fail(tr("cannot read the file: %1").arg(systemError(error)));
            return Outcome::Failed;
        }
        if (n == 0) {
            fail(tr("the file became shorter while it was being sent"));
            return Outcome::Failed;
        }
        m_buffer.resize(n);
        m_bufferPos = 0;
    }
    const ssize_t n = ::send(m_socket, m_buffer.constData() + m_bufferPos, size_t(m_buffer.size() - m_bufferPos),
                             MSG_NOSIGNAL);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EINTR)
            return Outcome::Blocked;
        fail(tr("the data connection broke: %1").arg(systemError(error)));
        return Outcome::Failed;
    }
    m_bufferPos += n;
    *sent = n;
    return Outcome::Wrote;
}

void SendfileWriter::onReadable()
{
    if (m_over)
        return;
    // A server sends nothing on an upload's data connection: what can come
    // is its end, early or after ours.
    char scrap[4096];
    for (;;) {
        const ssize_t n = ::recv(m_socket, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0) {
            if (!m_shutDown || bytesAcknowledged() < m_written) {
                fail(tr("the server closed the data connection before the whole file was sent"));
                return;
            }
            checkDelivered();
            return;
        }
        const int error = errno;
        if (error == EAGAIN || error == EINTR)
            return;
        fail(tr("the data connection broke: %1").arg(systemError(error)));
        return;
    }
}

void SendfileWriter::checkDelivered()
{
    if (m_over || !m_shutDown)
        return;
    int unacknowledged = 0;
    if (::ioctl(m_socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        return; // the poll or the peer's end looks again
    m_over = true;
    m_poll.stop();
    closeSocket(false);
    m_lastReported = m_written;
    emit progress();
    emit finished();
}

void SendfileWriter::reportProgress()
{
    const qint64 acknowledged = bytesAcknowledged();
    if (acknowledged == m_lastReported)
        return;
    m_lastReported = acknowledged;
    emit progress();
}

void SendfileWriter::fail(const QString &why)
{
    if (m_over)
        return;
    m_over = true;
    closeSocket(true);
    emit failed(why);
}

void SendfileWriter::closeSocket(bool reset)
{
    m_poll.stop();
    // Later, not now: this may run inside one of their own signals.
    for (QSocketNotifier *notifier : {m_writable, m_readable}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_writable = nullptr;
    m_readable = nullptr;
    if (m_socket < 0)
        return;
    m_acknowledgedAtClose = reset ? bytesAcknowledged() : m_written;
    if (reset) {
        const linger resetOnClose{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    ::close(m_socket);
    m_socket = -1;
}

} // namespace vurn
