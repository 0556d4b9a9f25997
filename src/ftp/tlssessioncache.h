// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QSslSocket;

namespace vurn {

// The TLS sessions that one FTP session's server hands out, so that every data
// connection resumes the control connection's session: servers such as
// vsftpd with require_ssl_reuse, and ProFTPD's mod_tls by default, refuse a
// data connection that does not.
//
// On TLS 1.3 the server sends its session tickets after the handshake, and
// servers differ in what they send and take back:
// - vsftpd sends two after the control connection's handshake and one after
//   each resumed data connection, and takes any of them again (its tickets
//   are the TLS library's stateless ones);
// - ProFTPD sends tickets after the control connection's handshake only, and
//   none on a data connection that resumed one;
// - a server whose tickets are single-use (a session cache of its own) takes
//   each ticket once only.
// So every ticket of every connection is kept; a new connection takes the
// newest ticket not yet used, and when none is left it uses the newest one
// again, which servers with stateless tickets accept. Once a server has
// refused a ticket used again (reuseRefused()), tickets are single-use from
// then on. A TLS 1.2 session resumes any number of connections; the newest is
// kept and never used up.
//
// One cache serves one FTP session (one server); it is not shared between
// servers.
class TlsSessionCache final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsSessionCache)

public:
    // More single-use tickets than any sequence of connections can use; the
    // oldest go first.
    static constexpr int MaxTickets = 64;

    explicit TlsSessionCache(QObject *parent = nullptr);

    // What a socket was given to resume.
    enum class Offer {
        Nothing,        // no session kept: a full handshake
        Fresh,          // a TLS 1.3 ticket not used before
        Again,          // a TLS 1.3 ticket used before
        ControlSession, // the control connection's own first session
        Reusable,       // the TLS 1.2 session
    };

    // Call before the socket's handshake starts (before
    // startClientEncryption()), once its other TLS settings are made: turns
    // session persistence on in the socket's configuration, gives the socket
    // the session to resume, and from now on keeps every session the socket
    // receives. The first socket attached is the control connection.
    // Attaching a socket again only hands it another session.
    Offer attach(QSslSocket *socket);

    // What the socket attached last was given.
    Offer lastOffer() const { return m_lastOffer; }

    // The next socket attached resumes the control connection's first
    // session, as a second try after a data connection the server refused.
    void offerControlSessionNext() { m_controlSessionNext = true; }
    // The server refused a data connection that used a ticket again: it
    // takes each ticket once, and no ticket is used twice from now on.
    void reuseRefused() { m_reuseAllowed = false; }
    bool reusesTickets() const { return m_reuseAllowed; }

    // True while the socket, encrypted with TLS 1.3 by a server that sends
    // tickets, has received none yet and the next connection would find no
    // ticket it may use. A data connection that ends before its ticket has
    // been read loses the ticket; where tickets can be used again, the
    // newest kept one serves, and nobody waits.
    bool awaitsTicket(const QSslSocket *socket) const;

    // A connection waited for its ticket in vain: this server sends none
    // after a resumption, so later connections need not wait either.
    void stopAwaitingTickets() { m_serverSendsTickets = false; }

    // TLS 1.3 tickets kept and not yet handed out.
    int ticketCount() const { return int(m_tickets.size()); }
    // Whether a TLS 1.3 ticket kept may be used again.
    bool hasTicketToUseAgain() const { return m_reuseAllowed && !m_newest.isEmpty(); }
    // Whether a TLS 1.2 session is kept.
    bool hasReusableSession() const { return !m_reusable.isEmpty(); }
    // Sessions received over the cache's life, handed out or not.
    int sessionsReceived() const { return m_received; }

    void clear();

signals:
    // A session from this socket has just been kept.
    void sessionStored(QSslSocket *socket);

private:
    void keepTicket(QSslSocket *socket);
    void keepHandshakeSession(QSslSocket *socket);

    QList<QByteArray> m_tickets; // not yet used, oldest first
    QByteArray m_newest;         // the ticket received last, used or not
    QByteArray m_controlSession; // the first the control connection received
    QByteArray m_reusable;
    const QSslSocket *m_control = nullptr;
    bool m_reuseAllowed = true;
    bool m_controlSessionNext = false;
    Offer m_lastOffer = Offer::Nothing;
    int m_received = 0;
    bool m_serverSendsTickets = false;
};

} // namespace vurn
