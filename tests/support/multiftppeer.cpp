// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/multiftppeer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace vurn::test {

namespace {

void resetSocket(QTcpSocket *socket)
{
    if (!socket)
        return;
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        const linger resetOnClose{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    socket->abort();
}

} // namespace

MultiFtpPeer::MultiFtpPeer(QObject *parent)
    : QObject(parent)
{
}

MultiFtpPeer::~MultiFtpPeer()
{
    for (Session *session : std::as_const(m_sessions)) {
        if (session->data)
            session->data->disconnect(this);
        if (session->control)
            session->control->disconnect(this);
        delete session;
    }
}

bool MultiFtpPeer::start()
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &MultiFtpPeer::onNewControl);
    return m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString MultiFtpPeer::hostBox() const
{
    // "ftp://": the peer has no TLS, which a host without a scheme would
    // ask the user about first.
    return QStringLiteral("ftp://127.0.0.1:%1").arg(m_server->serverPort());
}

int MultiFtpPeer::connectionsLoggedIn() const
{
    int count = 0;
    for (const Session *session : m_sessions)
        count += session->loggedIn ? 1 : 0;
    return count;
}

int MultiFtpPeer::openControlConnections() const
{
    int count = 0;
    for (const Session *session : m_sessions) {
        if (session->control && session->control->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

QList<int> MultiFtpPeer::storesPerConnection() const
{
    QList<int> counts;
    for (const Session *session : m_sessions)
        counts << session->storeCount;
    return counts;
}

int MultiFtpPeer::transfersUnderWay() const
{
    int count = 0;
    for (const Session *session : m_sessions) {
        if (session->storeActive && session->data && session->data->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

QList<QByteArray> MultiFtpPeer::commandsOf(int connection) const
{
    for (const Session *session : m_sessions) {
        if (session->number == connection)
            return session->commands;
    }
    return {};
}

void MultiFtpPeer::send(Session *session, const QByteArray &raw)
{
    if (session->control && session->control->state() == QAbstractSocket::ConnectedState) {
        session->control->write(raw);
        session->control->flush();
    }
}

void MultiFtpPeer::onNewControl()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *session = new Session;
        session->number = int(m_sessions.size()) + 1;
        session->control = socket;
        m_sessions.append(session);
        if (session->number > m_most) {
            send(session, "421 There are too many connections from your internet address.\r\n");
            socket->disconnectFromHost();
            continue;
        }
        connect(socket, &QIODevice::readyRead, this, [this, session] { onControlReadyRead(session); });
        send(session, "220 Several connections welcome.\r\n");
    }
}

void MultiFtpPeer::onControlReadyRead(Session *session)
{
    if (!session->control)
        return;
    session->lineBuffer += session->control->readAll();
    for (qsizetype end = session->lineBuffer.indexOf('\n'); end >= 0; end = session->lineBuffer.indexOf('\n')) {
        QByteArray line = session->lineBuffer.left(end);
        session->lineBuffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        session->commands << line;
        answer(session, line);
        if (!session->control || session->control->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void MultiFtpPeer::answer(Session *session, const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
    if (verb == "USER") {
        send(session, "331 Please specify the password.\r\n");
    } else if (verb == "PASS") {
        if (session->number == m_refuseLogOn) {
            send(session, "530 Login incorrect.\r\n");
            return;
        }
        session->loggedIn = true;
        send(session, "230 Login successful.\r\n");
    } else if (verb == "CWD") {
        send(session, "250 Directory successfully changed.\r\n");
    } else if (verb == "TYPE") {
        send(session, "200 Switching to Binary mode.\r\n");
    } else if (verb == "EPSV") {
        if (session->listener)
            session->listener->deleteLater();
        session->listener = new QTcpServer(this);
        connect(session->listener, &QTcpServer::newConnection, this, [this, session] { onNewData(session); });
        session->listener->listen(QHostAddress(QHostAddress::LocalHost), 0);
        send(session, "229 Entering Extended Passive Mode (|||"
                          + QByteArray::number(session->listener->serverPort()) + "|)\r\n");
    } else if (verb == "STOR") {
        ++session->storeCount;
        session->storeName = argument;
        session->storeActive = true;
        session->received.clear();
        session->dropThisStore = (session->number == m_dropConnection && session->storeCount == 1)
                                 || (!m_dropName.isEmpty() && argument == m_dropName);
        m_stores << argument;
        send(session, "150 Ok to send data.\r\n");
        emit storeStarted(session->number, argument);
    } else if (verb == "QUIT") {
        send(session, "221 Goodbye.\r\n");
        session->control->disconnectFromHost();
    } else {
        send(session, "500 Unknown command.\r\n");
    }
}

void MultiFtpPeer::onNewData(Session *session)
{
    QTcpSocket *socket = session->listener->nextPendingConnection();
    if (!socket)
        return;
    session->listener->close();
    session->data = socket;
    if (!m_readData) {
        // Small buffers, so that a sender stalls soon.
        socket->setReadBufferSize(16 * 1024);
        return;
    }
    connect(socket, &QIODevice::readyRead, this, [this, session] { onDataReadyRead(session); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, session] { onDataClosed(session); });
}

void MultiFtpPeer::onDataReadyRead(Session *session)
{
    if (!session->data)
        return;
    session->received += session->data->readAll();
    const qint64 after = session->storeName == m_dropName ? 1 : m_dropAfter;
    if (session->dropThisStore && session->received.size() >= after)
        dropSession(session);
}

void MultiFtpPeer::onDataClosed(Session *session)
{
    QTcpSocket *socket = session->data;
    if (!socket || !session->storeActive)
        return;
    session->received += socket->readAll();
    socket->disconnect(this);
    socket->deleteLater();
    session->data = nullptr;
    session->storeActive = false;
    if (session->dropThisStore) {
        // The whole file came before the drop was due: drop it all the same.
        dropSession(session);
        return;
    }
    m_uploads.insert(session->storeName, session->received);
    send(session, "226 Transfer complete.\r\n");
}

void MultiFtpPeer::dropSession(Session *session)
{
    session->storeActive = false;
    if (session->data) {
        session->data->disconnect(this);
        resetSocket(session->data);
        session->data->deleteLater();
        session->data = nullptr;
    }
    if (session->control) {
        session->control->disconnect(this);
        resetSocket(session->control);
    }
}

} // namespace vurn::test
