// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/sendfilewriter.h"

#include "ftp/socketdrain.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/eventfd.h>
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
// How often what the peer acknowledged is read: once every byte is written,
// the file waits for its delivery, and that is looked at often; before,
// only its progress is, which is shown a few times a second. While nothing
// moves (a server that has stopped reading), the poll backs off to
// LongestPollMs: the socket's room, or the peer's end, wakes the writer when
// something happens.
constexpr int DeliveryPollMs = 50;
constexpr int ProgressPollMs = 250;
constexpr int LongestPollMs = 2000;
// Bytes the socket holds not yet sent before a writer is told there is room,
// when the server runs on this machine. Whoever handles the acknowledgements
// sends what the socket holds unsent; for a server on this machine that is
// the server's own process, which on loopback then spent about 13 % more
// time on every file with megabytes waiting, and the server is what sets the
// pace there. Kept small, the sending is done by the sender thread, woken as
// room comes. Measured on loopback: 16 to 64 KiB relieved the receiver
// alike, 96 KiB no more than no limit at all; to vsftpd, 48 KiB cost vurn
// the least time of 16, 32 and 48. Across a network the acknowledgements
// come to this machine and cost the server nothing, and there the limit and
// the thread made a file over a 50 ms round trip take a quarter longer: a
// server elsewhere gets the event loop's writer and the socket's own sizing.
constexpr int UnsentLowWater = 48 * 1024;
// The longest the sender thread waits for room in one call, and so for
// abort(), which has it end, to be seen, while the socket takes bytes; once
// one call found no room at all, the thread waits for room or for abort()
// without waking.
constexpr timeval SenderWait{0, 10'000};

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
    : SendfileWriter(Copy::Sendfile, Sender::ThreadForThisMachine, parent)
{
}

SendfileWriter::SendfileWriter(Copy copy, Sender sender, QObject *parent)
    : DataWriter(parent)
    , m_useSendfile(copy == Copy::Sendfile)
    , m_threadAllowed(sender == Sender::ThreadForThisMachine)
{
    m_poll.setInterval(ProgressPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        const bool moved = reportProgress();
        if (m_shutDown)
            checkDelivered();
        if (!m_over)
            pacePoll(moved);
    });
}

SendfileWriter::~SendfileWriter()
{
    closeSocket(true);
    if (m_senderWake >= 0)
        ::close(m_senderWake);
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
    m_onThread = false;
    m_usedThread = false;
    // A send buffer of its own: each wake-up then finds room for a large
    // piece. (The system doubles the value, to its usual upper limit.) A
    // file that the first pass sends whole needs neither it nor the thread.
    if (size > SmallFile) {
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
        m_onThread = m_useSendfile && m_threadAllowed && peerOnThisMachine(socket);
        if (m_onThread)
            ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &UnsentLowWater, sizeof UnsentLowWater);
    }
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
    m_writable->setEnabled(!m_shutDown && !m_sender.joinable());
    if (!m_poll.isActive()) {
        m_poll.setInterval(m_shutDown ? DeliveryPollMs : ProgressPollMs);
        m_poll.start();
    } else if (m_shutDown) {
        pacePoll(true);
    }
}

void SendfileWriter::pacePoll(bool moved)
{
    const int usual = m_shutDown ? DeliveryPollMs : ProgressPollMs;
    const int next = moved ? usual : qMin(m_poll.interval() * 2, LongestPollMs);
    if (next != m_poll.interval())
        m_poll.setInterval(next);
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
        if (m_useSendfile && m_onThread && sendOnThread())
            return;
        // Woken when the socket can take more; level-triggered, so a pass cut
        // short by its budget goes on at the next turn of the event loop.
        watch();
        if (reportProgress())
            pacePoll(true);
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
    off_t offset = off_t(firstByte() + m_written);
    const ssize_t n = ::sendfile(m_socket, m_file, &offset, size_t(want));
    if (n > 0) {
        *sent = n;
        return Outcome::Wrote;
    }
    if (n == 0) {
        fail(Error::Kind::FileAccess, tr("the file became shorter while it was being sent"));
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

bool SendfileWriter::peerOnThisMachine(int socket)
{
    sockaddr_storage ours{};
    sockaddr_storage peer{};
    socklen_t oursLength = sizeof ours;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&ours), &oursLength) != 0
        || ::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return false;
    // A peer at one of this machine's own addresses is reached through
    // loopback too, and then our end has that address as well.
    const QHostAddress peerAddress(reinterpret_cast<const sockaddr *>(&peer));
    return peerAddress.isLoopback()
        || peerAddress.isEqual(QHostAddress(reinterpret_cast<const sockaddr *>(&ours)),
                               QHostAddress::ConvertV4MappedToIPv4);
}

void SendfileWriter::waitForRoom()
{
    pollfd waits[2] = {{m_socket, POLLOUT, 0}, {m_senderWake, POLLIN, 0}};
    while (::poll(waits, m_senderWake >= 0 ? 2 : 1, m_senderWake >= 0 ? -1 : 10) < 0 && errno == EINTR) {
    }
}

bool SendfileWriter::sendOnThread()
{
    m_stopSender = false;
    if (m_senderWake < 0)
        m_senderWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    setBlocking(true);
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &SenderWait, sizeof SenderWait);
    try {
        m_sender = std::thread([this] { senderLoop(); });
    } catch (const std::system_error &) {
        // No thread to be had: the event loop drives the rest, with the
        // socket's own limit on what waits unsent (zero stands for it).
        setBlocking(false);
        const int systemLimit = 0;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &systemLimit, sizeof systemLimit);
        m_onThread = false;
        return false;
    }
    m_usedThread = true;
    // The peer's end and the poll of what it has acknowledged stay here.
    watch();
    reportProgress();
    return true;
}

void SendfileWriter::senderLoop()
{
    // A SIGPIPE raised for this thread stays held back and goes with the
    // thread; the call fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SenderEnd end = SenderEnd::Sent;
    int error = 0;
    qint64 written = m_written.load(std::memory_order_relaxed);
    while (written < m_size) {
        if (m_stopSender.load(std::memory_order_relaxed))
            return; // abort() is waiting: nothing more to say
        off_t offset = off_t(firstByte() + written);
        const ssize_t n = ::sendfile(m_socket, m_file, &offset, size_t(qMin(m_size - written, CallSize)));
        if (n > 0) {
            written += n;
            m_written.store(written, std::memory_order_relaxed);
            continue;
        }
        if (n == 0) {
            end = SenderEnd::Shorter;
            break;
        }
        error = errno;
        // No room within the wait: the peer reads nothing now, and the
        // thread waits until it does, or until abort().
        if (error == EAGAIN) {
            waitForRoom();
            continue;
        }
        // A signal: look at the stop again.
        if (error == EINTR)
            continue;
        end = (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) ? SenderEnd::Refused : SenderEnd::Broke;
        break;
    }
    QMetaObject::invokeMethod(this, [this, end, error] { onSenderDone(end, error); }, Qt::QueuedConnection);
}

void SendfileWriter::onSenderDone(SenderEnd end, int error)
{
    if (!m_sender.joinable())
        return; // stopped meanwhile; this was said before the stop was seen
    m_sender.join();
    if (m_over)
        return;
    setBlocking(false);
    switch (end) {
    case SenderEnd::Sent:
        pump(); // the end of the file: shut down and wait for delivery
        return;
    case SenderEnd::Shorter:
        fail(Error::Kind::FileAccess, tr("the file became shorter while it was being sent"));
        return;
    case SenderEnd::Refused:
        // A file system that cannot hand its pages to sendfile.
        m_useSendfile = false;
        pump();
        return;
    case SenderEnd::Broke:
        // The peer's end, if it has come, says more than a broken pipe.
        if (error == EPIPE || error == ECONNRESET) {
            onReadable();
            if (m_over)
                return;
        }
        fail(tr("the data connection broke: %1").arg(systemError(error)));
        return;
    }
}

void SendfileWriter::stopSender()
{
    if (!m_sender.joinable())
        return;
    m_stopSender = true;
    // It sees the stop after its current call, which waits for room at
    // most SenderWait, or at once where it waits for room without a limit.
    if (m_senderWake >= 0) {
        const quint64 one = 1;
        (void)!::write(m_senderWake, &one, sizeof one);
    }
    m_sender.join();
    if (m_senderWake >= 0) {
        quint64 count = 0;
        (void)!::read(m_senderWake, &count, sizeof count);
    }
}

void SendfileWriter::setBlocking(bool blocking)
{
    const int flags = ::fcntl(m_socket, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

SendfileWriter::Outcome SendfileWriter::copyChunk(qint64 want, qint64 *sent)
{
    if (m_bufferPos >= m_buffer.size()) {
        m_buffer.resize(qsizetype(qMin<qint64>(want, FallbackChunk)));
        const ssize_t n = ::pread(m_file, m_buffer.data(), size_t(m_buffer.size()), off_t(firstByte() + m_written));
        if (n < 0) {
            const int error = errno;
            if (error == EINTR || error == EAGAIN) {
                m_buffer.clear();
                m_bufferPos = 0;
                return Outcome::Blocked;
            }
            fail(Error::Kind::FileAccess, tr("cannot read the file: %1").arg(systemError(error)));
            return Outcome::Failed;
        }
        if (n == 0) {
            fail(Error::Kind::FileAccess, tr("the file became shorter while it was being sent"));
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
    if (drainInput() != Input::Ended)
        return;
    if (!m_shutDown || bytesAcknowledged() < m_written) {
        fail(tr("the server closed the data connection before the whole file was sent"));
        return;
    }
    checkDelivered();
}

SendfileWriter::Input SendfileWriter::drainInput()
{
    const Drained drained = drainSocket(m_socket);
    if (drained.kind == Drained::Broken) {
        fail(tr("the data connection broke: %1").arg(systemError(drained.error)));
        return Input::Broken;
    }
    return drained.kind == Drained::Ended ? Input::Ended : Input::Open;
}

void SendfileWriter::checkDelivered()
{
    if (m_over || !m_shutDown)
        return;
    int unacknowledged = 0;
    if (::ioctl(m_socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        return; // the poll or the peer's end looks again
    // Nothing unread may be left when the socket closes, or the system
    // answers with a reset; and a reset that came already fails the file.
    if (drainInput() == Input::Broken)
        return;
    m_over = true;
    m_poll.stop();
    closeSocket(false);
    m_lastReported = m_written;
    emit progress();
    emit finished();
}

bool SendfileWriter::reportProgress()
{
    const qint64 acknowledged = bytesAcknowledged();
    if (acknowledged == m_lastReported)
        return false;
    m_lastReported = acknowledged;
    emit progress();
    return true;
}

void SendfileWriter::fail(Error::Kind kind, const QString &why)
{
    if (m_over)
        return;
    m_over = true;
    closeSocket(true);
    emit failed(Error{kind, why});
}

void SendfileWriter::closeSocket(bool reset)
{
    stopSender();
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
    m_acknowledgedAtClose = reset ? bytesAcknowledged() : m_written.load(std::memory_order_relaxed);
    if (reset) {
        const linger resetOnClose{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    ::close(m_socket);
    m_socket = -1;
}

} // namespace vurn
