// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "ftp/ftpreply.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSslSocket;

class QTcpSocket;

namespace vurn {

// The FTP control connection: it sends one command at a time and pairs each
// reply with the command it answers. A reply answers the command that was
// outstanding when its bytes arrived; one that came while nothing was
// outstanding (the greeting counts as outstanding from the moment of
// connecting) breaks the protocol, and so does anything over the reader's
// limits. A 421 ends the session whenever it comes.
//
// The socket is given, so that a caller can hand in a subclass (a TLS socket)
// that this class drives like any other; the channel owns it.
//
// Each command's final reply is due within the reply time-out of sending
// it, however many preliminary replies come in between. Failures that leave
// the connection unusable come as failed(); afterwards the channel is closed
// and emits nothing more until it connects again.
class ControlChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlChannel)

public:
    explicit ControlChannel(QTcpSocket *socket = nullptr, QObject *parent = nullptr);
    ~ControlChannel() override;

    void setTimeouts(int connectMs, int replyMs);

    void connectToHost(const QString &host, quint16 port);
    // The verb and its argument, which the caller has checked; nothing may be
    // outstanding.
    void send(const QByteArray &verb, const QString &argument = QString());
    // The same with an argument that goes out as these bytes, exactly: a
    // file name that is not UTF-8 must reach the server as the disk holds it.
    void send(const QByteArray &verb, const QByteArray &argument);
    // While a STOR's data flows its final reply is not yet due: the deadline
    // waits, and starts anew once the data connection has ended.
    void holdDeadline();
    void restartDeadline();
    // Ends our side once the session is over; closed() follows.
    void close();
    // Drops the connection at once; silent.
    void abort();

    bool isOpen() const { return m_open; }
    bool isOutstanding() const { return m_outstanding != 0; }
    QByteArray outstandingVerb() const { return m_verb; }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QHostAddress peerAddress() const;
    QTcpSocket *socket() const { return m_socket; }
    // Once the server has agreed to TLS: the connection as a QSslSocket, in
    // plain mode still, for the handshake to start on. A plain socket hands
    // its connection over to a new one; nothing the server sent may be
    // waiting unread then, since it would have come before the handshake.
    // Null, with the reason in why, when that cannot be.
    QSslSocket *takeUpTls(QString *why);

signals:
    void lookingUp();
    void connecting();
    void connected();
    // A 1xx to the outstanding command, which stays outstanding.
    void preliminary(const FtpReply &reply);
    // The outstanding command's final reply; nothing is outstanding now.
    void answered(const FtpReply &reply);
    // The server ended the connection; every reply it sent before came first.
    void closed();
    void failed(const vurn::Error &error);

    // Every line sent and every reply, for a record of the session.
    void commandSent(const QByteArray &verb, const QString &argument);
    void replyReceived(const FtpReply &reply);

private:
    struct Arrived {
        FtpReply reply;
        quint64 answers; // the command outstanding when it came; 0 for none
    };

    void attach(QTcpSocket *socket);
    void onStateChanged(QAbstractSocket::SocketState state);
    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onConnectTimeout();
    void onReplyTimeout();
    void take();
    void deliver();
    void fail(Error::Kind kind, const QString &description);
    void reset();

    QTcpSocket *m_socket;
    FtpReplyReader m_reader;
    QTimer m_connectTimer;
    QTimer m_replyTimer;
    int m_connectMs = 30'000;
    int m_replyMs = 60'000;

    QString m_host;
    quint16 m_port = 0;
    bool m_open = false;       // from connectToHost() until closed or failed
    bool m_connecting = false; // until the TCP connection is made
    bool m_closing = false;    // close() asked for the end
    bool m_delivering = false;
    quint64 m_serial = 0;
    quint64 m_outstanding = 0;
    QByteArray m_verb; // empty for the greeting
    QList<Arrived> m_arrived;
};

} // namespace vurn
