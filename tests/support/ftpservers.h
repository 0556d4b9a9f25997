// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QTcpServer;
class QTimer;
class QTcpSocket;

namespace vurn::test {

// A real FTP server run as a child process for one test: anonymous users,
// the upload directory "/upload" writable, on 127.0.0.1 at a free port. The
// server and every process it starts end with the object.
class FtpTestServer
{
public:
    virtual ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    // Starts the server; returns once it accepts connections, or false with
    // errorString() when it cannot be started.
    virtual bool start() = 0;
    // Kills the server and its sessions at once.
    void stop();
    // Kills the processes of the sessions only, as a server whose sessions
    // die; the server goes on taking connections. The number killed.
    int killSessions();
    bool isRunning() const;
    // The server process itself listens on that loopback port.
    bool listensOn(quint16 port) const;

    virtual QString name() const = 0;
    quint16 port() const { return m_port; }
    // Whether the server takes up AUTH TLS.
    virtual bool offersTls() const { return false; }
    // The host and port, "127.0.0.1:port", without a scheme.
    QString address() const;
    // What the user would type into the host box: the address alone for a
    // server that offers TLS, with "ftp://" for one that does not, which a
    // host without a scheme would ask the user about first.
    QString hostBox() const;
    // The directory to change to on the server: "/upload", or the folder's
    // full path where the server shows the whole file system.
    QString remoteUploadDir() const { return m_remoteUploadDir; }
    // The folder on this machine where uploaded files land.
    QString uploadFolder() const;
    QString errorString() const { return m_error; }
    // Everything the server printed, for a failing test to show; servers
    // that keep logs of their own add them.
    virtual QString log() const;

protected:
    FtpTestServer();
    bool prepareFolders();
    bool launch(const QString &program, const QStringList &arguments);
    QString path(const QString &name) const;
    // The anonymous-upload configuration every vsftpd of the tests starts
    // from, its protocol log included; a server adds its own lines and
    // writes them with writeVsftpdConfig.
    QStringList vsftpdBaseConfig(quint16 port, quint16 pasvMin, quint16 pasvMax) const;
    [[nodiscard]] bool writeVsftpdConfig(QStringList lines);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_remoteUploadDir = QStringLiteral("/upload");
    QString m_error;
};

// pyftpdlib, run by the system's Python.
class PyFtpdServer : public FtpTestServer
{
public:
    PyFtpdServer() = default;
    // The server process dies at once when one upload has brought it this
    // many bytes; set before start().
    void setDieAfterBytes(qint64 bytes) { m_dieAfter = bytes; }
    // The code of the answer to a command the server does not know (500
    // unless set); set before start().
    void setUnknownCommandCode(int code) { m_unknownCode = code; }
    // Reads each upload at about this many bytes a second, in bursts, so
    // that a transfer lasts long enough to be watched; set before start().
    void setReadLimit(qint64 bytesPerSecond) { m_readLimit = bytesPerSecond; }
    bool start() override;
    QString name() const override { return QStringLiteral("pyftpdlib"); }

private:
    qint64 m_dieAfter = -1;
    int m_unknownCode = 0;
    qint64 m_readLimit = 0;
};

// vsftpd with a configuration of its own in a temporary folder. As root it
// serves a root folder it cannot write, with the writable upload folder
// inside (it refuses a writable root); otherwise it runs as the calling user,
// without a root folder of its own.
class VsftpdServer : public FtpTestServer
{
public:
    VsftpdServer() = default;
    // Whether the server logs every command and reply it exchanges; set
    // before start().
    bool start() override;
    QString name() const override { return QStringLiteral("vsftpd"); }
    // Connections taken from one address at a time (max_per_ip; 0, the
    // default, for no limit); set before start().
    void setMostPerAddress(int count) { m_mostPerAddress = count; }
    // Whether anonymous users may change a file the server holds
    // (anon_other_write_enable; on unless set): without it a file cannot be
    // stored again, restarted or appended to. Set before start().
    void setOtherWriteAllowed(bool allowed) { m_otherWrite = allowed; }
    // Each transfer at most this many bytes a second (anon_max_rate; 0 for
    // no limit), so that it can be caught in the middle. Set before start().
    void setMostRate(qint64 bytesPerSecond) { m_mostRate = bytesPerSecond; }
    // The protocol log so far: one line per command received ("FTP command:
    // ...") and per reply ("FTP response: ..."), with the session's process
    // id on each line.
    QString protocolLog() const;
    // The names the server was asked to store, in order, from the protocol log.
    QStringList storedNames() const;

private:
    bool writeConfig(quint16 port, quint16 pasvMin, quint16 pasvMax);
    int m_mostPerAddress = 0;
    bool m_otherWrite = true;
    qint64 m_mostRate = 0;
};

// "pyftpdlib" or "vsftpd".
std::unique_ptr<FtpTestServer> makeFtpTestServer(const QString &name);

// A port on 127.0.0.1 where nothing listens (for a refused connection).
quint16 unusedPort();

// A listener whose queue of connections is full: a connection attempt to it
// neither succeeds nor fails, so connecting hangs until the client gives up.
class HangingListener
{
public:
    HangingListener();
    ~HangingListener();
    HangingListener(const HangingListener &) = delete;
    HangingListener &operator=(const HangingListener &) = delete;
    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// An FTP server in this process that answers from a script, for what real
// servers do not send: odd framing, replies over the limits, 421, foreign
// PASV addresses, silence. Without changes it behaves like a plain server
// that accepts anonymous uploads; setReply() and setHandler() change the
// answer to one command verb. It serves one control connection at a time and
// keeps what each STOR brought.
class ScriptedFtpPeer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QByteArray &argument)>;

    explicit ScriptedFtpPeer(QObject *parent = nullptr);
    ~ScriptedFtpPeer() override;

    // On the port given, or a free one.
    bool start(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const;
    QString hostBox() const;

    // Sent when a client connects; empty sends nothing.
    void setGreeting(const QByteArray &raw) { m_greeting = raw; }
    // The bytes sent, unchanged, in answer to the verb (upper case).
    void setReply(const QByteArray &verb, const QByteArray &raw);
    void setHandler(const QByteArray &verb, Handler handler);
    // Sent when the client has closed the data connection of a STOR;
    // "226 Transfer complete." unless changed, empty sends nothing.
    void setTransferEndReply(const QByteArray &raw) { m_transferEndReply = raw; }
    // Whether data connections are read; if not, a sender stalls once the
    // buffers between are full.
    void setReadData(bool read) { m_readData = read; }
    // Reads data connections slowly: at most this many bytes every 10 ms.
    void setSlowReading(qint64 bytesPerTick) { m_slowBytesPerTick = bytesPerTick; }

    // For handlers and tests.
    void send(const QByteArray &raw);
    void closeControl();
    // Opens a new data listener on the peer's address; returns its port.
    quint16 listenForData();
    QByteArray epsvReply();
    // A 227 reply with the given address part and the port of a new listener.
    QByteArray pasvReply(const QByteArray &addressPart = QByteArrayLiteral("127,0,0,1"));
    // Drops the data connection at once (the client sees a reset).
    void resetData();

    QList<QByteArray> commands() const { return m_commands; }
    QList<QByteArray> verbs() const;
    QByteArray uploaded(const QByteArray &name) const { return m_uploads.value(name); }
    bool hasUpload(const QByteArray &name) const { return m_uploads.contains(name); }
    int dataConnectionsAccepted() const { return m_dataAccepted; }
    qint64 dataBytesReceived() const { return m_dataBytes; }
    // Bytes of the current data connection that reached this side, read by
    // the peer or still waiting in its buffers and its system's.
    qint64 dataBytesArrived() const;
    bool hasControlClient() const;
    bool hasDataClient() const;

signals:
    void commandReceived(const QByteArray &line);
    void dataBytesRead(qint64 total);
    void transferEnded(const QByteArray &name);
    void controlClosed();
    void dataClosed();

private:
    void onNewControl();
    void onControlReadyRead();
    void onNewData();
    void onDataReadyRead();
    void readSlowly();
    void onDataDisconnected();
    void answer(const QByteArray &line);
    void standardAnswer(const QByteArray &verb, const QByteArray &argument);

    QTcpServer *m_server = nullptr;
    QTcpServer *m_dataServer = nullptr;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_dataSocket;
    QHostAddress m_address;
    QByteArray m_greeting = QByteArrayLiteral("220 Scripted peer ready.\r\n");
    QByteArray m_transferEndReply = QByteArrayLiteral("226 Transfer complete.\r\n");
    QHash<QByteArray, Handler> m_handlers;
    QByteArray m_lineBuffer;
    QList<QByteArray> m_commands;
    QByteArray m_storeName;
    bool m_storeActive = false;
    QByteArray m_received;
    QHash<QByteArray, QByteArray> m_uploads;
    bool m_readData = true;
    qint64 m_slowBytesPerTick = 0;
    QTimer *m_slowTimer = nullptr;
    int m_dataAccepted = 0;
    qint64 m_dataBytes = 0;
};

} // namespace vurn::test
