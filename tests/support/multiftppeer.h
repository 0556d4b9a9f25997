// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

namespace vurn::test {

// An FTP server in this process that serves several control connections at
// once, each with a passive data port of its own, for what a real server
// does not do on request: refuse the log-on of one connection, drop one in
// the middle of a file, hold every transfer open. Connections are numbered
// from 1 in the order they arrive.
class MultiFtpPeer : public QObject
{
    Q_OBJECT

public:
    explicit MultiFtpPeer(QObject *parent = nullptr);
    ~MultiFtpPeer() override;

    bool start();
    QString hostBox() const;

    // Connections after the first `count` are greeted with a 421 and closed.
    void setMostConnections(int count) { m_most = count; }
    // This connection's PASS is answered 530.
    void setRefuseLogOn(int connection) { m_refuseLogOn = connection; }
    // This connection's first STOR is cut off, control and data connection
    // reset, once that many bytes of it have come.
    void setDropDuringFirstStore(int connection, qint64 afterBytes)
    {
        m_dropConnection = connection;
        m_dropAfter = afterBytes;
    }
    // Every STOR of this name, on any connection, is cut off the same way
    // after its first byte.
    void setDropStoresOf(const QByteArray &name) { m_dropName = name; }
    // Data connections are not read: every transfer stays under way.
    void setReadData(bool read) { m_readData = read; }

    int connectionsAccepted() const { return int(m_sessions.size()); }
    int connectionsLoggedIn() const;
    int openControlConnections() const;
    // Every STOR name, in the order they came, and by connection.
    QList<QByteArray> stores() const { return m_stores; }
    QList<int> storesPerConnection() const;
    // Each file that arrived whole (its data connection closed by the client).
    QHash<QByteArray, QByteArray> uploads() const { return m_uploads; }
    int transfersUnderWay() const;
    QList<QByteArray> commandsOf(int connection) const;

signals:
    void storeStarted(int connection, const QByteArray &name);

private:
    struct Session {
        int number = 0;
        QPointer<QTcpSocket> control;
        QTcpServer *listener = nullptr;
        QPointer<QTcpSocket> data;
        QByteArray lineBuffer;
        QList<QByteArray> commands;
        bool loggedIn = false;
        int storeCount = 0;
        QByteArray storeName;
        bool storeActive = false;
        bool dropThisStore = false;
        QByteArray received;
    };

    void onNewControl();
    void onControlReadyRead(Session *session);
    void answer(Session *session, const QByteArray &line);
    void onNewData(Session *session);
    void onDataReadyRead(Session *session);
    void onDataClosed(Session *session);
    void dropSession(Session *session);
    static void send(Session *session, const QByteArray &raw);

    QTcpServer *m_server = nullptr;
    QList<Session *> m_sessions;
    int m_most = 1000;
    int m_refuseLogOn = 0;
    int m_dropConnection = 0;
    qint64 m_dropAfter = 0;
    QByteArray m_dropName;
    bool m_readData = true;
    QList<QByteArray> m_stores;
    QHash<QByteArray, QByteArray> m_uploads;
};

} // namespace vurn::test
