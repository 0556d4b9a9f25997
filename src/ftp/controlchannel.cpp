// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/controlchannel.h"

#include "core/filenames.h"

#include <QNetworkProxy>
#include <QSignalBlocker>
#include <QSslSocket>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vurn {

namespace {

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

ControlChannel::ControlChannel(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket ? socket : new QTcpSocket)
{
    attach(m_socket);
    m_connectTimer.setSingleShot(true);
    m_replyTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &ControlChannel::onConnectTimeout);
    connect(&m_replyTimer, &QTimer::timeout, this, &ControlChannel::onReplyTimeout);
}

void ControlChannel::attach(QTcpSocket *socket)
{
    socket->setParent(this);
    // FTP cannot pass through the HTTP or SOCKS proxies an environment may name.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QAbstractSocket::stateChanged, this, &ControlChannel::onStateChanged);
    connect(socket, &QAbstractSocket::connected, this, &ControlChannel::onConnected);
    connect(socket, &QIODevice::readyRead, this, &ControlChannel::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &ControlChannel::onError);
    connect(socket, &QAbstractSocket::disconnected, this, &ControlChannel::onDisconnected);
}

QSslSocket *ControlChannel::takeUpTls(QString *why)
{
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
        return tls;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        *why = tr("the control connection is not open");
        return nullptr;
    }
    // Whatever came after the agreement was sent in the clear, and must not
    // pass for part of the protected session.
    char next = 0;
    if (!m_arrived.isEmpty() || m_reader.hasPartial() || m_socket->bytesAvailable() > 0
        || ::recv(int(m_socket->socketDescriptor()), &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        *why = tr("the server sent more in the clear after agreeing to TLS");
        return nullptr;
    }
    // What the plain socket still holds to send would be lost with it.
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    if (m_socket->bytesToWrite() > 0) {
        *why = tr("the command before could not be sent whole");
        return nullptr;
    }
    // Our own descriptor for the connection: closing the plain socket then
    // leaves the connection open.
    const int descriptor = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        *why = tr("the connection could not be handed over: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    auto *tls = new QSslSocket;
    if (!tls->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        *why = tr("the connection could not be handed over: %1").arg(tls->errorString());
        ::close(descriptor);
        delete tls;
        return nullptr;
    }
    QTcpSocket *plain = m_socket;
    disconnect(plain, nullptr, this, nullptr);
    {
        const QSignalBlocker blocker(plain);
        plain->abort();
    }
    // Later: this may run inside one of its signals.
    plain->deleteLater();
    m_socket = tls;
    attach(tls);
    tls->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return tls;
}

ControlChannel::~ControlChannel()
{
    reset();
}

void ControlChannel::setTimeouts(int connectMs, int replyMs)
{
    m_connectMs = connectMs;
    m_replyMs = replyMs;
}

void ControlChannel::connectToHost(const QString &host, quint16 port)
{
    reset();
    m_host = host;
    m_port = port;
    m_open = true;
    m_connecting = true;
    m_closing = false;
    m_outstanding = ++m_serial;
    m_verb.clear();
    m_connectTimer.start(m_connectMs);
    m_socket->connectToHost(host, port);
}

void ControlChannel::send(const QByteArray &verb, const QString &argument)
{
    send(verb, argument.isNull() ? QByteArray() : argument.toUtf8());
}

void ControlChannel::send(const QByteArray &verb, const QByteArray &argument)
{
    Q_ASSERT(m_open && !isOutstanding());
    m_outstanding = ++m_serial;
    m_verb = verb;
    QByteArray line = verb;
    if (!argument.isNull()) {
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    m_replyTimer.start(m_replyMs);
    emit commandSent(verb, argument.isNull() ? QString() : displayName(argument));
    m_socket->write(line);
    // Written now rather than on the next pass of the event loop: with many
    // small files every command is a round trip that waits for it.
    m_socket->flush();
}

void ControlChannel::holdDeadline()
{
    m_replyTimer.stop();
}

void ControlChannel::restartDeadline()
{
    if (m_open && isOutstanding())
        m_replyTimer.start(m_replyMs);
}

void ControlChannel::close()
{
    if (!m_open)
        return;
    m_closing = true;
    m_replyTimer.stop();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
    else
        m_socket->disconnectFromHost();
}

void ControlChannel::abort()
{
    reset();
}

QHostAddress ControlChannel::peerAddress() const
{
    return m_socket->peerAddress();
}

void ControlChannel::reset()
{
    m_connectTimer.stop();
    m_replyTimer.stop();
    m_open = false;
    m_connecting = false;
    m_outstanding = 0;
    m_verb.clear();
    m_arrived.clear();
    m_reader.reset();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        const QSignalBlocker blocker(m_socket);
        m_socket->abort();
    }
}

void ControlChannel::fail(Error::Kind kind, const QString &description)
{
    reset();
    emit failed(Error{kind, description});
}

void ControlChannel::onStateChanged(QAbstractSocket::SocketState state)
{
    if (!m_connecting)
        return;
    if (state == QAbstractSocket::HostLookupState)
        emit lookingUp();
    else if (state == QAbstractSocket::ConnectingState)
        emit connecting();
}

void ControlChannel::onConnected()
{
    if (!m_connecting)
        return;
    m_connecting = false;
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The greeting is due like any reply.
    m_replyTimer.start(m_replyMs);
    emit connected();
}

void ControlChannel::take()
{
    char buffer[16 * 1024];
    while (!m_reader.hasError() && m_socket->bytesAvailable() > 0) {
        const qint64 n = m_socket->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_reader.feed(QByteArrayView(buffer, n));
    }
    // Tagged now, before anything is sent in answer to them.
    while (m_reader.hasReply())
        m_arrived.append({m_reader.takeReply(), m_outstanding});
}

void ControlChannel::onReadyRead()
{
    if (!m_open)
        return;
    take();
    deliver();
}

void ControlChannel::deliver()
{
    // A handler that sends the next command runs inside this loop; the loop
    // itself is entered once.
    if (m_delivering)
        return;
    m_delivering = true;
    while (m_open && !m_arrived.isEmpty()) {
        const Arrived arrived = m_arrived.takeFirst();
        const FtpReply &reply = arrived.reply;
        emit replyReceived(reply);
        if (!m_open)
            break;
        if (reply.code == 421) {
            fail(Error::Kind::RefusedForNow, tr("The server ended the session: %1").arg(reply.text));
            break;
        }
        if (arrived.answers == 0 || arrived.answers != m_outstanding) {
            fail(Error::Kind::ProtocolBroken, tr("The server %1 sent a reply that answers no command, which breaks the protocol: %2").arg(m_host, reply.text));
            break;
        }
        if (reply.isPreliminary()) {
            emit preliminary(reply);
            continue;
        }
        m_outstanding = 0;
        m_replyTimer.stop();
        emit answered(reply);
    }
    m_delivering = false;
    if (m_open && m_reader.hasError())
        fail(Error::Kind::ProtocolBroken, m_reader.errorString());
}

void ControlChannel::onError(QAbstractSocket::SocketError error)
{
    if (!m_open)
        return;
    if (m_connecting) {
        if (error == QAbstractSocket::HostNotFoundError)
            fail(Error::Kind::HostUnknown, tr("Cannot find the host \"%1\": %2").arg(m_host, m_socket->errorString()));
        else
            fail(Error::Kind::ConnectionLost, tr("Cannot connect to %1 port %2: %3").arg(m_host).arg(m_port).arg(m_socket->errorString()));
        return;
    }
    // disconnected() follows a close and tells what it meant.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        fail(Error::Kind::TlsFailed, tr("The TLS handshake with %1 failed; nothing was sent: %2").arg(m_host, m_socket->errorString()));
        return;
    }
    fail(Error::Kind::ConnectionLost, tr("The control connection to %1 failed: %2").arg(m_host, m_socket->errorString()));
}

void ControlChannel::onDisconnected()
{
    if (!m_open)
        return;
    // Replies that came with the close still count, a 221 above all.
    take();
    deliver();
    if (!m_open)
        return;
    reset();
    emit closed();
}

void ControlChannel::onConnectTimeout()
{
    if (!m_open || !m_connecting)
        return;
    fail(Error::Kind::TimedOut, tr("Connecting to %1 port %2 took longer than %3 s").arg(m_host).arg(m_port).arg(seconds(m_connectMs)));
}

void ControlChannel::onReplyTimeout()
{
    if (!m_open || !isOutstanding())
        return;
    if (m_verb.isEmpty())
        fail(Error::Kind::TimedOut, tr("The server %1 did not answer with its greeting within %2 s").arg(m_host, seconds(m_replyMs)));
    else
        fail(Error::Kind::TimedOut, tr("The server %1 did not answer the command %2 within %3 s")
                 .arg(m_host, QString::fromLatin1(m_verb), seconds(m_replyMs)));
}

} // namespace vurn
