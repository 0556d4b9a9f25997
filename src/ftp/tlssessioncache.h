// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QSslSocket;

namespace vurn {

// The TLS sessions that one FTP session's server hands out, so that every data
// connection resumes the control connection's session: servers such as
// vsftpd with require_ssl_reuse refuse a data connection that does not.
//
// On TLS 1.3 the server sends its session tickets after the handshake, and a
// ticket resumes one connection only: vsftpd sends two after the control
// connection's handshake and one after each resumed data connection. A client
// that keeps only the first two fails at its third data connection, so every
// ticket of every connection is kept, and each new connection takes the
// newest. A TLS 1.2 session resumes any number of connections; the newest is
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

    // Call before the socket's handshake starts (before
    // startClientEncryption()), once its other TLS settings are made: turns
    // session persistence on in the socket's configuration, gives the socket
    // the newest kept session to resume, and from now on keeps every session
    // the socket receives. Returns whether a session to resume was given.
    // Attaching a socket again only hands it another session.
    bool attach(QSslSocket *socket);

    // True while the socket, encrypted with TLS 1.3 by a server that sends
    // tickets, has received none yet. A data connection that ends before its
    // ticket has been read loses the ticket, and closing a socket with unread
    // data makes the system reset the connection, which can cut off the end
    // of the file on the server's side. So a data connection should not be
    // closed while this holds, bounded by a time-out of its own.
    bool awaitsTicket(const QSslSocket *socket) const;

    // A connection waited for its ticket in vain: this server sends none
    // after a resumption, so later connections need not wait either.
    void stopAwaitingTickets() { m_serverSendsTickets = false; }

    // Single-use (TLS 1.3) tickets kept and not yet handed out.
    int ticketCount() const { return int(m_tickets.size()); }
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

    QList<QByteArray> m_tickets; // oldest first
    QByteArray m_reusable;
    int m_received = 0;
    bool m_serverSendsTickets = false;
};

} // namespace vurn
