#pragma once

#include "upload/ftpreply.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace vurn {

// An FTP client (RFC 959, with RFC 2428's EPSV) for uploading files, driven
// asynchronously from the user-interface thread.
//
// It does one operation at a time: connectToHost(), probe(), changeDirectory(),
// setBinary(), sendFile(), quit(). Each returns at once; the outcome arrives as
// signals. An operation is refused, with false and error(), when it is issued
// while another one is still under way, when it does not fit the state (no
// connection, not logged in) or when an argument is unusable; a refused
// operation sends nothing. Signals may be emitted from inside the call that
// refused it.
//
// Every reply that ends an operation is reported by replyReceived() after the
// operation is over, so a handler may issue the next operation at once. A
// negative reply (4xx or 5xx) also gives error(), except for probe(), which
// exists to draw a "500" from the server. The connection stays usable after a
// negative reply. Failures that leave the connection in doubt (421, a closed
// or broken control connection, a time-out, a broken data connection, a reply
// that breaks the protocol's limits) drop the connection: error() is emitted,
// the state becomes Closed and every operation is refused from then on. The
// client never sends anything on its own after an error.
//
// A handler may run a nested event loop (a modal box). Replies that arrive
// meanwhile are taken in once it returns; the time-outs keep running, so an
// operation issued from inside such a loop fails if the loop outlasts the
// reply time-out. abort() is safe anywhere; delete the client with
// deleteLater() from inside one of its signals, since its sockets may be in
// the middle of emitting.
class FtpClient : public QObject
{
    Q_OBJECT

public:
    // Connecting to Authenticating and Closing carry the numbers the upload
    // window shows texts for.
    enum class State {
        Idle = 0,           // never connected
        Connecting = 1,     // connectToHost() called, TCP connection under way
        Resolving = 2,      // looking the host name up
        Contacted = 3,      // TCP connection made, awaiting the server's greeting
        Authenticating = 4, // greeting received, logging in
        Closing = 5,        // QUIT sent, until the control connection has closed
        Connected = 6,      // logged in
        Closed = 7,         // connection ended, by quit(), abort() or a failure
    };
    Q_ENUM(State)

    struct Timeouts
    {
        int connectMs = 30'000;   // look-up and TCP connection, control and data
        int replyMs = 60'000;     // each awaited reply
        int dataStallMs = 60'000; // a data connection that takes no bytes
    };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    void setUser(const QString &user);
    void setPassword(const QString &password);
    // The text of the host box: "host", "host:port" or "[IPv6 address]:port";
    // read when connectToHost() is called.
    void setHost(const QString &hostBox);
    void setTimeouts(const Timeouts &timeouts);
    Timeouts timeouts() const { return m_timeouts; }

    // Looks the host up, connects, awaits the greeting and logs in with USER
    // and, when asked for it, PASS. authenticated() tells of success.
    bool connectToHost();
    // Sends a command that no server knows; the answer, normally 500, is the
    // operation's end and raises firstReply().
    bool probe();
    // CWD; any answer raises secondReply(), a negative one error() as well.
    bool changeDirectory(const QString &directory);
    // TYPE I, so that files arrive byte for byte.
    bool setBinary();
    // Opens a passive data connection (EPSV, falling back to PASV for the rest
    // of the connection when EPSV is refused or its data connection cannot be
    // made) and stores the local file under remoteName.
    //
    // Two replies mark the transfer, whatever codes of the standard the
    // server picks for them: code 150 as the transfer opens (the server may
    // send 125 or 150, or nothing before its final reply) and 226 once the
    // file is complete (the server may send 226 or 250). replyText() keeps
    // the server's own words, codes included. The final reply is held back
    // until every byte has been written and the data connection has closed
    // cleanly, in whichever order those two come; fileSent() follows it.
    bool sendFile(const QString &localPath, const QString &remoteName);
    // QUIT; the state is Closing until the control connection has closed,
    // then Closed, and finished() is emitted.
    bool quit();
    // Drops both connections at once. Nothing more is sent and no signal is
    // emitted afterwards, not even stateChanged(); the state becomes Closed.
    void abort();

    State state() const { return m_state; }
    bool isAuthenticated() const { return m_authenticated; }
    bool isBusy() const { return m_step != Step::None; }
    // The code and the text of the server's last reported reply.
    int replyCode() const { return m_replyCode; }
    QString replyText() const { return m_replyText; }
    // Whether EPSV was given up in favour of PASV on this connection.
    bool usesPasv() const { return m_pasvOnly; }

    // The command that probe() sends.
    static QByteArray probeCommand();

signals:
    void stateChanged(int state);
    void replyReceived(int code, const QString &text);
    void authenticated();
    void firstReply();
    void secondReply();
    void transferProgress(qint64 sent, qint64 total);
    void fileSent();
    void finished();
    void error(const QString &description);

private:
    enum class Step {
        None,
        Connect,
        Greeting,
        User,
        Pass,
        Probe,
        ChangeDirectory,
        Binary,
        Epsv,
        Pasv,
        DataConnect,
        Store,
        Quit,
        QuitClosing,
    };

    bool refuse(const QString &why);
    bool checkReady(const char *operation);
    bool checkArgument(const QString &value, const QString &what);
    bool sendCommand(Step step, const QByteArray &verb, const QString &argument = QString());
    void setState(State state);
    bool publish(const FtpReply &reply);
    void fail(const QString &description);
    void failConnection(const QString &description);
    void resetConnection();
    void resetData(bool hard);
    void startReplyTimer();

    void onControlStateChanged(QAbstractSocket::SocketState socketState);
    void onControlConnected();
    void onControlReadyRead();
    void onControlError(QAbstractSocket::SocketError socketError);
    void onControlDisconnected();
    void onConnectTimeout();
    void onReplyTimeout();
    void handleReply(const FtpReply &reply);
    void handleLoginReply(const FtpReply &reply);
    void handleQuitReply(const FtpReply &reply);
    void loggedIn(const FtpReply &reply);

    void startPassive();
    void handlePassiveReply(const FtpReply &reply);
    void connectData(quint16 port);
    void onDataConnected();
    void onDataError(QAbstractSocket::SocketError socketError);
    void onDataDisconnected();
    void onDataBytesWritten();
    void onDataTimeout();
    void dataConnectFailed(const QString &why);
    void handleStoreReply(const FtpReply &reply);
    static FtpReply transferOpened(const FtpReply &reply);
    void startWriting();
    void pump();
    void dataFailed(const QString &why);
    void checkStoreDone();
    void finishStore();

    QString m_user;
    QString m_password;
    QString m_hostBox;
    QString m_host;
    quint16 m_port = 0;
    Timeouts m_timeouts;

    QTcpSocket *m_control = nullptr;
    QTcpSocket *m_data = nullptr;
    FtpReplyReader m_reader;
    QTimer m_connectTimer;
    QTimer m_replyTimer;
    QTimer m_dataTimer;
    QTimer m_pumpTimer;

    State m_state = State::Idle;
    Step m_step = Step::None;
    QByteArray m_verb;       // of the command whose answer is awaited
    QString m_argument;      // its argument, for messages
    bool m_authenticated = false;
    bool m_pasvOnly = false;
    bool m_inReplies = false;
    quint64 m_epoch = 0;     // moves on whenever the connection is dropped
    int m_replyCode = 0;
    QString m_replyText;

    // The file being sent.
    QFile m_file;
    QString m_remoteName;
    QByteArray m_chunk;
    quint16 m_dataPort = 0;
    bool m_dataViaEpsv = false;
    qint64 m_total = 0;
    qint64 m_sent = 0;
    bool m_writing = false;
    bool m_fileAtEnd = false;
    bool m_dataClosing = false;
    bool m_dataClosedCleanly = false;
    bool m_preliminarySeen = false;
    bool m_finalSeen = false;
    FtpReply m_finalReply;
    QString m_dataFailure;
};

} // namespace vurn
