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

TlsSessionCache::Offer TlsSessionCache::attach(QSslSocket *socket)
{
    if (!m_control)
        m_control = socket;
    QSslConfiguration configuration = socket->sslConfiguration();
    // Off by default: without it Qt neither gives out the sessions it
    // receives nor resumes the one it is given.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    QByteArray session;
    Offer offer = Offer::Nothing;
    if (m_controlSessionNext && !m_controlSession.isEmpty()) {
        m_controlSessionNext = false;
        session = m_controlSession;
        offer = Offer::ControlSession;
    } else if (!m_tickets.isEmpty()) {
        session = m_tickets.takeLast();
        offer = Offer::Fresh;
    } else if (m_reuseAllowed && !m_newest.isEmpty()) {
        session = m_newest;
        offer = Offer::Again;
    } else if (!m_reusable.isEmpty()) {
        session = m_reusable;
        offer = Offer::Reusable;
    }
    configuration.setSessionTicket(session);
    socket->setSslConfiguration(configuration);
    m_lastOffer = offer;
    if (socket->property(AttachedProperty).toBool())
        return offer;
    socket->setProperty(AttachedProperty, true);

    // Qt reports every TLS 1.3 ticket (and a TLS 1.2 ticket) as it arrives,
    // from inside the read that brought it; the socket's configuration holds
    // that session only until the next one arrives, so it is copied at once.
    connect(socket, &QSslSocket::newSessionTicketReceived, this, [this, socket] { keepTicket(socket); },
            Qt::DirectConnection);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { keepHandshakeSession(socket); },
            Qt::DirectConnection);
    return offer;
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
        m_newest = session;
        if (socket == m_control && m_controlSession.isEmpty())
            m_controlSession = session;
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
    if (socket == m_control && m_controlSession.isEmpty())
        m_controlSession = session;
    emit sessionStored(socket);
}

bool TlsSessionCache::awaitsTicket(const QSslSocket *socket) const
{
    return m_serverSendsTickets && socket->isEncrypted() && isTls13(socket)
        && !socket->property(TicketSeenProperty).toBool() && m_tickets.isEmpty() && !hasTicketToUseAgain();
}

void TlsSessionCache::clear()
{
    m_tickets.clear();
    m_newest.clear();
    m_controlSession.clear();
    m_reusable.clear();
    m_control = nullptr;
    m_received = 0;
    m_serverSendsTickets = false;
    m_reuseAllowed = true;
    m_controlSessionNext = false;
    m_lastOffer = Offer::Nothing;
}

} // namespace vurn
