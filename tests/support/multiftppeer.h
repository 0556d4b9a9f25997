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
//
// It keeps what it was sent as a server keeps files, a file cut off in the
// middle as far as it came, and answers SIZE from that; on request it
// restarts transfers (REST), appends (APPE), announces features (FEAT) and
// gives digests (HASH, XCRC, XMD5, XSHA1), or refuses each.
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

    // The n-th log-on of all connections (PASS, counted from 1) is answered
    // with this reply instead; one that begins with 421 closes the connection.
    void setLogOnReply(int nth, const QByteArray &raw) { m_logOnReplies.insert(nth, raw); }
    // The first transfer of this name (STOR or APPE) that reaches this byte
    // of the file is cut off there, once: the server keeps the bytes before
    // it. Either the data connection alone, answered with 426, or the
    // control connection with it.
    enum class Cut { DataOnly, ControlToo };
    void setCutOnce(const QByteArray &name, qint64 atByte, Cut cut)
    {
        m_cutName = name;
        m_cutAt = atByte;
        m_cut = cut;
    }
    // The lines FEAT announces ("REST STREAM", "HASH SHA-256*;MD5", "XCRC");
    // without any, FEAT is an unknown command.
    void setFeatures(const QList<QByteArray> &features) { m_features = features; }
    // REST answered 502; APPE answered 550; STOR of a name the server holds
    // (with or without REST) answered 553, as an anonymous upload folder
    // that lets nobody change a file does.
    void setRefuseRest(bool refuse) { m_refuseRest = refuse; }
    void setRefuseAppend(bool refuse) { m_refuseAppend = refuse; }
    void setRefuseOverwrite(bool refuse) { m_refuseOverwrite = refuse; }
    // What a transfer that follows REST or APPE stores has its last byte
    // changed, so that the server's copy is not the file.
    void setSpoilResumed(bool spoil) { m_spoilResumed = spoil; }

    // What the server holds, by name, whole or cut short.
    QHash<QByteArray, QByteArray> files() const { return m_files; }
    // Data bytes that reached the server for this name, over every transfer.
    qint64 bytesReceivedFor(const QByteArray &name) const { return m_bytesFor.value(name); }
    int logOns() const { return m_logOns; }
    // Every command of every connection, in order, each with its connection.
    QList<QByteArray> allCommands() const { return m_allCommands; }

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
        qint64 restartAt = 0;
        // Where this transfer's bytes go in the file: -1 replaces it.
        qint64 writeAt = -1;
        QByteArray hashAlgorithm = "SHA-256";
    };

    void onNewControl();
    void onControlReadyRead(Session *session);
    void answer(Session *session, const QByteArray &line);
    void onNewData(Session *session);
    void onDataReadyRead(Session *session);
    void onDataClosed(Session *session);
    void dropSession(Session *session);
    void startTransfer(Session *session, const QByteArray &name, qint64 writeAt);
    // Puts what this transfer brought into the file; false once it was cut.
    bool keep(Session *session, bool whole);
    QByteArray digest(const QByteArray &algorithm, const QByteArray &bytes) const;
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
    QHash<QByteArray, QByteArray> m_files;
    QHash<QByteArray, qint64> m_bytesFor;
    QHash<int, QByteArray> m_logOnReplies;
    int m_logOns = 0;
    QByteArray m_cutName;
    qint64 m_cutAt = -1;
    Cut m_cut = Cut::DataOnly;
    bool m_cutDone = false;
    QList<QByteArray> m_features;
    bool m_refuseRest = false;
    bool m_refuseAppend = false;
    bool m_refuseOverwrite = false;
    bool m_spoilResumed = false;
    QList<QByteArray> m_allCommands;
};

} // namespace vurn::test
