// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/tlssessioncache.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace vurn {

namespace {

// Marks a socket that has delivered a ticket, so that awaitsTicket() can tell.
constexpr char TicketSeenProperty[] = "vurnTlsTicketSeen";
// Marks a socket already attached: a second attach would keep each session twice.
constexpr char AttachedProperty[] = "vurnTlsSessionCache";

bool isTls13(const QSslSocket *socket)
{
    return socket->sessionProtocol() == QSsl::TlsV1_3;
}

} // namespace

TlsSessionCache::TlsSessionCache(QObject *parent)
    : QObject(parent)
{
}

bool TlsSessionCache::attach(QSslSocket *socket)
{
    QSslConfiguration configuration = socket->sslConfiguration();
    // Off by default: without it Qt neither gives out the sessions it
    // receives nor resumes the one it is given.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    QByteArray session;
    if (!m_tickets.isEmpty())
        session = m_tickets.takeLast();
    else
        session = m_reusable;
    configuration.setSessionTicket(session);
    socket->setSslConfiguration(configuration);
    if (socket->property(AttachedProperty).toBool())
        return !session.isEmpty();
    socket->setProperty(AttachedProperty, true);

    // Qt reports every TLS 1.3 ticket (and a TLS 1.2 ticket) as it arrives,
    // from inside the read that brought it; the socket's configuration holds
    // that session only until the next one arrives, so it is copied at once.
    connect(socket, &QSslSocket::newSessionTicketReceived, this, [this, socket] { keepTicket(socket); },
            Qt::DirectConnection);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { keepHandshakeSession(socket); },
            Qt::DirectConnection);
    return !session.isEmpty();
}

void TlsSessionCache::keepTicket(QSslSocket *socket)
{
    const QByteArray session = socket->sslConfiguration().sessionTicket();
    if (session.isEmpty())
        return;
    ++m_received;
    socket->setProperty(TicketSeenProperty, true);
    if (isTls13(socket)) {
        m_serverSendsTickets = true;
        m_tickets.append(session);
        while (m_tickets.size() > MaxTickets)
            m_tickets.removeFirst();
    } else {
        m_reusable = session;
    }
    emit sessionStored(socket);
}

void TlsSessionCache::keepHandshakeSession(QSslSocket *socket)
{
    // A TLS 1.3 session at the end of the handshake holds no ticket yet and
    // could resume nothing; its tickets come later.
    if (isTls13(socket))
        return;
    const QByteArray session = socket->sslConfiguration().sessionTicket();
    if (session.isEmpty() || session == m_reusable)
        return;
    ++m_received;
    m_reusable = session;
    emit sessionStored(socket);
}

bool TlsSessionCache::awaitsTicket(const QSslSocket *socket) const
{
    return m_serverSendsTickets && socket->isEncrypted() && isTls13(socket)
        && !socket->property(TicketSeenProperty).toBool();
}

void TlsSessionCache::clear()
{
    m_tickets.clear();
    m_reusable.clear();
    m_received = 0;
    m_serverSendsTickets = false;
}

} // namespace vurn
