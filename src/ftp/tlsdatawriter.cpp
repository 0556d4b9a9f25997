// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/tlsdatawriter.h"

#include "ftp/socketdrain.h"
#include "ftp/tlssessioncache.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslEllipticCurve>
#include <QSslKey>
#include <QSslSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vurn {

namespace {

// Read from the file and handed to the cipher at a time.
// Below the C library's threshold for mapping each allocation afresh, as the
// socket's buffers hold each chunk again: fresh pages for every chunk cost
// more than the cipher.
constexpr qint64 ChunkBytes = 64 * 1024;
// Bytes held by the socket, plain and encrypted, before more are read. The
// socket copies them several times on the way to the system (plain, through
// the cipher, encrypted); small enough to stay in the processor's cache
// meanwhile, and still far more than the system leaves waiting once its own
// buffer is full.
constexpr qint64 HighWaterBytes = 256 * 1024;
// Page size and step of chunkPlacedInPage().
constexpr quintptr PageBytes = 4096;
constexpr quintptr PlaceStep = 32;
// At most this much in one pass of the event loop, so that the window stays
// alive while the system takes everything as fast as it comes.
constexpr qint64 PassBytes = 8 * 1024 * 1024;

// Every chunk passes through three buffers of the TLS socket, each allocated
// and freed again for it. With the C library's default thresholds the freed
// memory at the top of the heap went back to the system after each chunk and
// came back as fresh, zeroed pages for the next: half the CPU time of a large
// upload. Keeping a few megabytes of freed memory in the process costs
// nothing like that.
void keepFreedMemory()
{
    static const bool kept = [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        return true;
    }();
    Q_UNUSED(kept);
}

// The elliptic curves the TLS library offers when nobody chooses, in its
// order.
constexpr const char *DefaultCurves[] = {"X25519", "prime256v1", "X448", "secp521r1", "secp384r1"};

} // namespace

QList<QSslEllipticCurve> dataConnectionCurves(const QSslKey &controlKeyExchange)
{
    if (controlKeyExchange.isNull() || controlKeyExchange.algorithm() != QSsl::Ec)
        return {};
    // The key names its curve by the curve's object identifier (DER-encoded);
    // its size alone would not tell a NIST curve from another of that size.
    struct Named
    {
        QByteArrayView oid;
        const char *name;
    };
    static const Named named[] = {
        {QByteArrayView("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10), "prime256v1"},
        {QByteArrayView("\x06\x05\x2b\x81\x04\x00\x22", 7), "secp384r1"},
        {QByteArrayView("\x06\x05\x2b\x81\x04\x00\x23", 7), "secp521r1"},
    };
    const QByteArray der = controlKeyExchange.toDer();
    const Named *found = nullptr;
    for (const Named &curve : named) {
        if (der.contains(curve.oid))
            found = &curve;
    }
    if (!found)
        return {};
    QList<QSslEllipticCurve> curves{QSslEllipticCurve::fromShortName(QLatin1StringView(found->name))};
    if (!curves.constFirst().isValid())
        return {};
    for (const char *name : DefaultCurves) {
        const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QLatin1StringView(name));
        if (curve.isValid() && !curves.contains(curve))
            curves.append(curve);
    }
    return curves;
}

QByteArray chunkPlacedInPage(qsizetype size, unsigned turn)
{
    QByteArray chunk(size + qsizetype(PageBytes), Qt::Uninitialized);
    const quintptr at = quintptr(chunk.constData()) % PageBytes;
    const quintptr wanted = quintptr(turn) % (PageBytes / PlaceStep) * PlaceStep;
    // Taking bytes off the front moves the array's start; nothing is copied.
    chunk.remove(0, qsizetype((wanted + PageBytes - at) % PageBytes));
    chunk.truncate(size);
    return chunk;
}

TlsDataWriter::TlsDataWriter(TlsSessionCache *cache, Settings settings, QObject *parent)
    : DataWriter(parent)
    , m_cache(cache)
    , m_settings(std::move(settings))
{
    m_ticketTimer.setSingleShot(true);
    connect(&m_ticketTimer, &QTimer::timeout, this, [this] {
        // This server sends no ticket after a resumption: nobody waits again.
        if (m_cache)
            m_cache->stopAwaitingTickets();
        close();
    });
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, this, &TlsDataWriter::onCloseWaitOver);
}

TlsDataWriter::~TlsDataWriter()
{
    if (!m_over)
        abort();
}

bool TlsDataWriter::connectTo(const QHostAddress &address, quint16 port)
{
    m_socket = new QSslSocket(this);
    // Straight to the server, as the control connection goes.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_connecting = true;
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        if (!m_connecting)
            return;
        m_connecting = false;
        const QPointer<TlsDataWriter> self(this);
        // The STOR goes first (the caller sends it as it learns of the
        // connection), then the handshake starts at once instead of once the
        // server has opened the transfer: its round trips overlap the STOR's.
        // A server that takes a handshake finished before it has read the
        // STOR for a stray connection (pyftpdlib closes it) has the STOR long
        // before then.
        emit connected();
        if (!self || m_over || !m_socket)
            return;
        setUpEncryption();
        m_socket->startClientEncryption();
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &TlsDataWriter::onError);
    // From the event loop, so that no report comes from inside this call.
    QMetaObject::invokeMethod(
        this,
        [this, address, port] {
            if (m_socket && m_connecting)
                m_socket->connectToHost(address.toString(), port, QIODevice::ReadWrite | QIODevice::Unbuffered);
        },
        Qt::QueuedConnection);
    return true;
}

void TlsDataWriter::start(int socket, int file, qint64 size)
{
    keepFreedMemory();
    m_file = file;
    m_size = size;
    m_started = true;
    // This writer makes its own connection (connectTo()).
    Q_ASSERT(socket < 0);
    Q_UNUSED(socket);
    if (m_over || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        // Lost between connecting and now; reported as the caller expects it,
        // from the event loop.
        const Error why = m_lostBeforeStart.value_or(
            Error{Error::Kind::ConnectionLost,
                  tr("the server closed the data connection before the whole file was sent")});
        dropSocket(true);
        QMetaObject::invokeMethod(this, [this, why] { emit failed(why); }, Qt::QueuedConnection);
        return;
    }
    pump();
}

void TlsDataWriter::setUpEncryption()
{
    m_socket->setSslConfiguration(m_settings.configuration);
    m_socket->setPeerVerifyName(m_settings.peerName);
    if (m_cache)
        m_cache->attach(m_socket);
    m_socket->ignoreSslErrors(m_settings.acceptedErrors);
    connect(m_socket, &QSslSocket::encrypted, this, &TlsDataWriter::onEncrypted);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &TlsDataWriter::pump);
    connect(m_socket, &QAbstractSocket::disconnected, this, &TlsDataWriter::onDisconnected);
    // Whatever the server sends on a data connection of an upload is TLS's
    // own (tickets, its close); the socket reads it, nobody else needs it.
    connect(m_socket, &QIODevice::readyRead, this, [this] { m_socket->skip(m_socket->bytesAvailable()); });
    if (m_cache)
        connect(m_cache, &TlsSessionCache::sessionStored, this, [this](QSslSocket *from) {
            if (from == m_socket && m_ticketTimer.isActive()) {
                m_ticketTimer.stop();
                // Reported from inside the TLS library's read: the close
                // must wait until that has returned.
                QMetaObject::invokeMethod(this, &TlsDataWriter::close, Qt::QueuedConnection);
            }
        });
}

void TlsDataWriter::onEncrypted()
{
    m_encrypted = true;
    pump();
}

void TlsDataWriter::pump()
{
    if (m_over || !m_encrypted || !m_started || m_closing)
        return;
    if (m_written > 0)
        emit progress();
    const auto held = [this] { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); };
    qint64 thisPass = 0;
    for (;;) {
        while (m_written < m_size && held() < HighWaterBytes) {
            const qint64 want = qMin(ChunkBytes, m_size - m_written);
            // An array of its own for every chunk: the socket keeps the array
            // it is given (of 4 KiB and more) as it is instead of copying it,
            // so an array still held there must not be filled again.
            QByteArray chunk = chunkPlacedInPage(want, m_chunks++);
            const ssize_t got = ::pread(m_file, chunk.data(), size_t(want), off_t(firstByte() + m_written));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail(Error::Kind::FileAccess, tr("cannot read the file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
                return;
            }
            if (got == 0) {
                fail(Error::Kind::FileAccess, tr("the file became shorter while it was being sent"));
                return;
            }
            chunk.truncate(got);
            if (m_socket->write(chunk) != got) {
                fail(m_socket->errorString());
                return;
            }
            m_written += got;
            thisPass += got;
        }
        // Encrypted and handed to the system now, not on the next pass. A
        // failure found on the way has been reported and the socket is gone.
        m_socket->flush();
        if (m_over)
            return;
        if (m_written == m_size) {
            if (held() == 0) {
                emit progress();
                closeWhenTicketed();
            }
            return;
        }
        // Bytes still held: the socket tells when it has handed them on.
        if (held() >= HighWaterBytes)
            return;
        // The system took everything at once, inside the socket's own report
        // of written bytes, which then reports nothing more: no report would
        // come for these, so go on here, though not for ever in one pass.
        if (thisPass >= PassBytes) {
            QMetaObject::invokeMethod(this, &TlsDataWriter::pump, Qt::QueuedConnection);
            return;
        }
    }
}

void TlsDataWriter::closeWhenTicketed()
{
    m_closing = true;
    if (m_cache && m_cache->awaitsTicket(m_socket)) {
        m_ticketTimer.start(m_settings.ticketWaitMs);
        return;
    }
    close();
}

void TlsDataWriter::close()
{
    if (m_over || !m_socket || m_closingSocket >= 0)
        return;
    m_ticketTimer.stop();
    // The TLS socket closes its descriptor as soon as close_notify has gone
    // to the system; a second one keeps the connection itself open until the
    // server has closed its side.
    m_closingSocket = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_closingSocket < 0) {
        fail(tr("cannot end the data connection: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // Sends TLS's close_notify, so that the server can tell the file's end
    // from a connection cut off; disconnected() follows once it is out.
    m_socket->disconnectFromHost();
}

void TlsDataWriter::onDisconnected()
{
    if (m_over)
        return;
    if (!m_started) {
        m_lostBeforeStart =
            m_encrypted ? Error{Error::Kind::ConnectionLost,
                                tr("the server closed the data connection before the transfer began")}
                        : Error{Error::Kind::TlsFailed, tr("the server ended the data connection's TLS handshake")};
        dropSocket(true);
        return;
    }
    if (!m_closing || m_closingSocket < 0) {
        fail(tr("the server closed the data connection before the whole file was sent"));
        return;
    }
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
    // close_notify is out: the end of our direction follows it.
    if (::shutdown(m_closingSocket, SHUT_WR) != 0) {
        fail(tr("cannot end the data connection: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_closingReadable = new QSocketNotifier(m_closingSocket, QSocketNotifier::Read, this);
    connect(m_closingReadable, &QSocketNotifier::activated, this, &TlsDataWriter::drainUntilClosed);
    m_closeTimer.start(m_settings.closeWaitMs);
    drainUntilClosed();
}

void TlsDataWriter::drainUntilClosed()
{
    if (m_over || m_closingSocket < 0)
        return;
    // What still comes is TLS's own (tickets too late to use, the server's
    // close_notify), or the server's end.
    const Drained drained = drainSocket(m_closingSocket);
    if (drained.kind == Drained::Ended)
        endCleanly();
    else if (drained.kind == Drained::Broken)
        // A reset: whatever the system still held of the file is lost.
        fail(tr("the data connection broke as it was being closed: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(drained.error))));
}

void TlsDataWriter::onCloseWaitOver()
{
    if (m_over || m_closingSocket < 0)
        return;
    // A server that keeps its side open after ours is done with: enough, once
    // it holds every byte. Nothing is left unread when the socket closes.
    drainUntilClosed();
    if (m_over)
        return;
    int unacknowledged = 0;
    if (::ioctl(m_closingSocket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
        fail(Error::Kind::TimedOut, tr("the server did not take the end of the file within %1 seconds")
                 .arg(m_settings.closeWaitMs / 1000.0, 0, 'g', 3));
        return;
    }
    endCleanly();
}

void TlsDataWriter::endCleanly()
{
    m_over = true;
    m_endedCleanly = true;
    m_closeTimer.stop();
    delete m_closingReadable;
    m_closingReadable = nullptr;
    ::close(m_closingSocket);
    m_closingSocket = -1;
    m_file = -1;
    emit progress();
    emit finished();
}

void TlsDataWriter::onError()
{
    if (m_over)
        return;
    if (m_connecting) {
        m_connecting = false;
        const QString why = m_socket->errorString();
        dropSocket(true);
        emit connectFailed(why);
        return;
    }
    const QAbstractSocket::SocketError error = m_socket->error();
    // Lost while waiting to be started: start() tells.
    if (!m_started) {
        m_lostBeforeStart =
            error == QAbstractSocket::SslHandshakeFailedError
                ? Error{Error::Kind::TlsFailed,
                        tr("the TLS handshake of the data connection failed: %1").arg(m_socket->errorString())}
                : Error{Error::Kind::ConnectionLost, m_socket->errorString()};
        dropSocket(true);
        return;
    }
    // The server closing after our close_notify is how a clean end looks
    // from here; disconnected() follows.
    if (error == QAbstractSocket::RemoteHostClosedError && m_closing)
        return;
    if (error == QAbstractSocket::SslHandshakeFailedError)
        fail(Error::Kind::TlsFailed, tr("the TLS handshake of the data connection failed: %1").arg(m_socket->errorString()));
    else
        fail(m_socket->errorString());
}

void TlsDataWriter::fail(Error::Kind kind, const QString &why)
{
    if (m_over)
        return;
    dropSocket(true);
    emit failed(Error{kind, why});
}

void TlsDataWriter::abort()
{
    if (m_over)
        return;
    dropSocket(true);
}

void TlsDataWriter::dropSocket(bool reset)
{
    m_over = true;
    m_ticketTimer.stop();
    m_closeTimer.stop();
    m_file = -1;
    if (m_closingSocket >= 0) {
        if (m_closingReadable) {
            m_closingReadable->setEnabled(false);
            m_closingReadable->deleteLater();
            m_closingReadable = nullptr;
        }
        if (reset) {
            const linger resetOnClose{1, 0};
            ::setsockopt(m_closingSocket, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        }
        ::close(m_closingSocket);
        m_closingSocket = -1;
    }
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    const qintptr descriptor = m_socket->socketDescriptor();
    if (reset && descriptor >= 0) {
        // A reset, not a clean end: the server must not take a file cut off in
        // the middle for a whole one.
        const linger resetOnClose{1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

qint64 TlsDataWriter::bytesAcknowledged() const
{
    if (m_over)
        return m_endedCleanly ? m_size : m_written;
    if (m_closingSocket >= 0 && !m_socket) {
        int unsent = 0;
        if (::ioctl(m_closingSocket, SIOCOUTQ, &unsent) != 0)
            unsent = 0;
        return qBound<qint64>(0, m_written - unsent, m_written);
    }
    if (!m_socket)
        return 0;
    qint64 held = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
    int unsent = 0;
    const qintptr descriptor = m_socket->socketDescriptor();
    // What the system still holds is cipher text, a little more than the
    // plain bytes it carries; close enough for a progress bar.
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &unsent) == 0)
        held += unsent;
    return qBound<qint64>(0, m_written - held, m_written);
}

} // namespace vurn
