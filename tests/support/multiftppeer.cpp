// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/multiftppeer.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <array>

#include <sys/socket.h>

namespace vurn::test {

namespace {

// Plays an FTP server for several clients inside the test's own event loop, with one Session per
// control connection holding its parse buffer, counters and current transfer. Control bytes are
// cut into lines and answered at once; EPSV opens a listener, STOR marks the transfer active, and
// the client closing the data connection completes it. A session marked for dropping has both its
// sockets reset instead. Sessions stay in the list until the peer is destroyed, so connection
// numbers remain valid after a disconnect.
void resetSocket(QTcpSocket *socket)
{
    if (!socket)
        return;
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        // Linger on with a zero timeout makes the close send a reset instead of an orderly end, so
        // the client cannot take the cut for a normal finish. It has to be set before abort(),
        // which gives up the descriptor.
        const linger resetOnClose{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    socket->abort();
}

// CRC-32 of zip and Ethernet, as XCRC gives it.
QByteArray crc32(const QByteArray &bytes)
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
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = table[(crc ^ quint8(c)) & 0xFF] ^ (crc >> 8);
    return QByteArray::number(crc ^ 0xFFFFFFFFu, 16).rightJustified(8, '0').toUpper();
}

} // namespace

MultiFtpPeer::MultiFtpPeer(QObject *parent)
    : QObject(parent)
{
}

MultiFtpPeer::~MultiFtpPeer()
{
    // The sockets are children of their servers and outlive this loop, while their slots hold raw
    // Session pointers; they are therefore disconnected before the session is deleted.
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
    // Port 0 lets the system pick a free port. hostBox() reads it back from m_server, so start()
    // has to come first.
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
    // loggedIn is never cleared, so a connection that logged in and has since closed still counts.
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
        // Both halves are needed: STOR sets storeActive, but the client opens the data connection
        // on its own, before or after that command.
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
        // Appended before the limit check, so a refused connection also takes a number and counts
        // as accepted. With m_most at 2, the third client becomes number 3, gets the 421 and never
        // has its commands read.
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
        m_allCommands << QByteArray::number(session->number) + ' ' + line;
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
        const int nth = ++m_logOns;
        if (session->number == m_refuseLogOn) {
            send(session, "530 Login incorrect.\r\n");
            return;
        }
        if (m_logOnReplies.contains(nth)) {
            const QByteArray reply = m_logOnReplies.value(nth);
            send(session, reply);
            if (reply.startsWith("421"))
                session->control->disconnectFromHost();
            return;
        }
        session->loggedIn = true;
        send(session, "230 Login successful.\r\n");
    } else if (verb == "FEAT" && !m_features.isEmpty()) {
        QByteArray reply = "211-Features:\r\n";
        for (const QByteArray &feature : std::as_const(m_features))
            reply += ' ' + feature + "\r\n";
        send(session, reply + "211 End\r\n");
    } else if (verb == "SIZE") {
        if (m_files.contains(argument))
            send(session, "213 " + QByteArray::number(m_files.value(argument).size()) + "\r\n");
        else
            send(session, "550 Could not get file size.\r\n");
    } else if (verb == "REST") {
        if (m_refuseRest) {
            send(session, "502 REST not implemented.\r\n");
            return;
        }
        session->restartAt = argument.toLongLong();
        send(session, "350 Restart position accepted (" + argument + ").\r\n");
    } else if (verb == "OPTS" && argument.toUpper().startsWith("HASH ")) {
        session->hashAlgorithm = argument.mid(5).trimmed().toUpper();
        send(session, "200 " + session->hashAlgorithm + "\r\n");
    } else if ((verb == "HASH" || verb == "XCRC" || verb == "XMD5" || verb == "XSHA1") && m_files.contains(argument)) {
        const QByteArray bytes = m_files.value(argument);
        if (verb == "HASH") {
            send(session, "213 " + session->hashAlgorithm + " 0-" + QByteArray::number(bytes.size()) + ' '
                              + digest(session->hashAlgorithm, bytes) + ' ' + argument + "\r\n");
        } else {
            const QByteArray algorithm = verb == "XCRC" ? "CRC32" : verb == "XMD5" ? "MD5" : "SHA-1";
            send(session, "250 " + digest(algorithm, bytes) + "\r\n");
        }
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
        const qint64 restartAt = std::exchange(session->restartAt, 0);
        if (m_refuseOverwrite && m_files.contains(argument)) {
            send(session, "553 Could not create file.\r\n");
            return;
        }
        startTransfer(session, argument, restartAt > 0 ? restartAt : -1);
    } else if (verb == "APPE") {
        session->restartAt = 0;
        if (m_refuseAppend || (m_refuseOverwrite && m_files.contains(argument))) {
            send(session, "550 Permission denied.\r\n");
            return;
        }
        startTransfer(session, argument, m_files.value(argument).size());
    } else if (verb == "QUIT") {
        send(session, "221 Goodbye.\r\n");
        session->control->disconnectFromHost();
    } else {
        send(session, "500 Unknown command.\r\n");
    }
}

void MultiFtpPeer::startTransfer(Session *session, const QByteArray &name, qint64 writeAt)
{
    ++session->storeCount;
    session->storeName = name;
    session->storeActive = true;
    session->received.clear();
    session->writeAt = writeAt;
    session->dropThisStore = (session->number == m_dropConnection && session->storeCount == 1)
                             || (!m_dropName.isEmpty() && name == m_dropName);
    m_stores << name;
    // The file is made, or emptied, as the transfer opens.
    if (writeAt < 0)
        m_files.insert(name, QByteArray());
    else
        m_files[name].truncate(writeAt);
    send(session, "150 Ok to send data.\r\n");
    emit storeStarted(session->number, name);
    // The data may have come before the command.
    if (session->data && session->data->bytesAvailable() > 0)
        onDataReadyRead(session);
}

bool MultiFtpPeer::keep(Session *session, bool whole)
{
    QByteArray &file = m_files[session->storeName];
    QByteArray bytes = session->received;
    session->received.clear();
    bool cut = false;
    if (!m_cutDone && m_cutAt >= 0 && session->storeName == m_cutName && file.size() + bytes.size() >= m_cutAt) {
        // Only what came before the cut is kept.
        bytes.truncate(qMax<qint64>(0, m_cutAt - file.size()));
        cut = true;
        m_cutDone = true;
    }
    file += bytes;
    if (whole && !cut && session->writeAt >= 0 && m_spoilResumed && !file.isEmpty())
        file.back() = char(file.back() ^ 0x5A);
    return !cut;
}

QByteArray MultiFtpPeer::digest(const QByteArray &algorithm, const QByteArray &bytes) const
{
    if (algorithm == "CRC32")
        return crc32(bytes);
    const QCryptographicHash::Algorithm kind = algorithm == "MD5"     ? QCryptographicHash::Md5
                                               : algorithm == "SHA-1" ? QCryptographicHash::Sha1
                                                                      : QCryptographicHash::Sha256;
    // Upper case, as some servers give it.
    return QCryptographicHash::hash(bytes, kind).toHex().toUpper();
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
    // Read in bounded pieces, so that what a cut keeps, and what reached the
    // server before it, is near the byte asked for.
    socket->setReadBufferSize(64 * 1024);
    connect(socket, &QIODevice::readyRead, this, [this, session] { onDataReadyRead(session); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, session] { onDataClosed(session); });
}

void MultiFtpPeer::onDataReadyRead(Session *session)
{
    if (!session->data || !session->storeActive)
        return;
    const QByteArray arrived = session->data->readAll();
    m_bytesFor[session->storeName] += arrived.size();
    session->received += arrived;
    const qint64 after = session->storeName == m_dropName ? 1 : m_dropAfter;
    if (session->dropThisStore && session->received.size() >= after) {
        keep(session, false);
        dropSession(session);
        return;
    }
    if (keep(session, false))
        return;
    // Cut off here, once.
    if (m_cut == Cut::ControlToo) {
        dropSession(session);
        return;
    }
    session->storeActive = false;
    session->data->disconnect(this);
    resetSocket(session->data);
    session->data->deleteLater();
    session->data = nullptr;
    send(session, "426 Connection closed; transfer aborted.\r\n");
}

void MultiFtpPeer::onDataClosed(Session *session)
{
    QTcpSocket *socket = session->data;
    if (!socket || !session->storeActive)
        return;
    const QByteArray arrived = socket->readAll();
    m_bytesFor[session->storeName] += arrived.size();
    session->received += arrived;
    socket->disconnect(this);
    socket->deleteLater();
    session->data = nullptr;
    session->storeActive = false;
    if (session->dropThisStore) {
        // The whole file came before the drop was due: drop it all the same.
        keep(session, false);
        dropSession(session);
        return;
    }
    if (!keep(session, true)) {
        // The cut fell on the transfer's last bytes.
        if (m_cut == Cut::ControlToo)
            dropSession(session);
        else
            send(session, "426 Connection closed; transfer aborted.\r\n");
        return;
    }
    m_uploads.insert(session->storeName, m_files.value(session->storeName));
    send(session, "226 Transfer complete.\r\n");
}

// Cuts a session without any reply, so the client learns of it only from the resets. The slots are
// disconnected first because abort() emits disconnected() at once, which would otherwise lead back
// through onDataClosed() while the drop is in progress.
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
