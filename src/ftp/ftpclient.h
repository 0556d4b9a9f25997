// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "ftp/certificatetrust.h"
#include "ftp/controlchannel.h"
#include "ftp/datachannel.h"
#include "ftp/filedigest.h"
#include "ftp/passivemode.h"
#include "ftp/serveraddress.h"
#include "ftp/serverfeatures.h"
#include "ftp/tlshistory.h"
#include "ftp/tlsnegotiation.h"
#include "ftp/tlssessioncache.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QSslSocket;
class QTcpSocket;

namespace vurn {

// An FTP client (RFC 959, with RFC 2428's EPSV and RFC 4217's explicit TLS)
// for uploading files, driven
// asynchronously from the user-interface thread. It joins a ControlChannel
// and a DataChannel and says what their replies and events mean: logged in,
// probe answered, directory changed, type set, file sent, finished, failed.
// No caller ever needs a reply code.
//
// One operation at a time: connectToHost(), probe(), changeDirectory(),
// setBinary(), sendFile(), quit(). Each returns at once, with an error when
// it cannot be started (another one under way, no connection, an unusable
// argument); nothing is sent then. Otherwise its outcome comes as a signal.
//
// Every signal is emitted from the event loop, never from inside one of the
// client's own calls or the sockets' handlers, in the order the events
// happened. A handler may therefore call any operation, abort(), delete the
// client, or run a nested event loop (a modal box): meanwhile the client
// goes on taking replies in, and what they mean is reported, in order, once
// the handler has returned. abort() drops everything not yet reported.
//
// A negative reply to an operation gives failed() and leaves the connection
// usable. Failures that leave it in doubt (421, a closed or broken control
// connection, a time-out, a broken data connection, a reply that breaks the
// protocol) drop the connection: failed() is emitted, the state becomes
// Closed, and every operation is refused from then on.
//
// TLS: the host box's scheme decides (see parseServerAddress()). With TLS
// the client sends AUTH TLS after the greeting, logs in only once the
// handshake has verified the server, then asks for encrypted data
// connections (PBSZ 0, PROT P); every data connection resumes the control
// connection's TLS session. A server that accepts AUTH TLS and then fails
// the handshake is a failure, never a reason to go on in the clear. A
// certificate that fails verification, and that the user has not trusted
// for this host and port, ends the connection before anything is sent and
// is reported as certificateUntrusted(); after trustCertificate() a new
// connectToHost() takes it.
//
// A host box without a scheme never falls back to plain FTP unasked. A
// server that refuses AUTH TLS is logged on to in the clear only when the
// user allowed that for its host and port (see TlsHistory); one that spoke
// TLS before, or whose certificate the user trusted, and now refuses it is
// a failure. Otherwise the connection is dropped, nothing but AUTH TLS having
// been sent after the greeting, and tlsNotOffered() asks; after
// allowPlainFtp() a new connectToHost() goes on in the clear.
//
// A file of SizeCheckBytes or more is checked once the server has stored
// it: SIZE must give the bytes sent, else the file has failed. A server that
// does not know SIZE is asked once per connection.
//
// resumeFile() sends what the server lacks of a file it holds cut short
// from an earlier try: REST and STOR where the server restarts transfers
// (FEAT says so, or REST is answered 350), else APPE, else the whole file
// again; a server that refuses all three keeps its short copy, and the
// failure says what it refused. A file assembled from two sends is checked
// with the server's hash command, where FEAT offers one, against the local
// file's digest.
class FtpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FtpClient)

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

    // Files of this size or more are checked with SIZE after they are stored.
    static constexpr qint64 SizeCheckBytes = 1024 * 1024;

    struct Timeouts
    {
        int connectMs = 30'000;   // look-up and TCP connection, control and data
        int replyMs = 60'000;     // each command's final reply, and STOR's after its data
        int dataStallMs = 60'000; // a data connection that takes no bytes
    };

    // The control connection runs over controlSocket when one is given, else
    // over a plain socket that hands its connection to a QSslSocket when the
    // server takes up TLS; the client owns it. A socket given that is no
    // QSslSocket cannot take up TLS.
    explicit FtpClient(QObject *parent = nullptr);
    FtpClient(QTcpSocket *controlSocket, QObject *parent);
    ~FtpClient() override;

    void setUser(const QString &user);
    void setPassword(const QString &password);
    // The text of the host box: "host", "host:port" or "[IPv6 address]:port",
    // each with "ftps://" or "ftp://" before it or without a scheme; read when
    // connectToHost() is called.
    void setHost(const QString &hostBox);
    void setTimeouts(const Timeouts &timeouts);
    Timeouts timeouts() const { return m_timeouts; }
    // How each file's bytes are written to a plain data connection; an
    // encrypted one always has its own writer.
    void setWriterFactory(DataChannel::WriterFactory factory);
    // The certificates the user trusted although they failed verification;
    // a trust given through trustCertificate() is kept there. Without it
    // the client knows only what it was told in this run.
    void setTrustedCertificates(TrustedCertificates trust) { m_tls.setTrust(std::move(trust)); }
    TrustedCertificates trustedCertificates() const { return m_tls.trust(); }
    // What earlier sessions learnt of each server's TLS, and the user's
    // allowances of plain FTP; every TLS session is recorded there. Without
    // it the client knows only what it learns itself.
    void setTlsHistory(TlsHistory history) { m_tls.setHistory(std::move(history)); }
    TlsHistory tlsHistory() const { return m_tls.history(); }
    // How long a finished encrypted data connection waits for the session
    // ticket that the next one needs.
    void setTicketWait(int ms) { m_tls.setTicketWait(ms); }
    // When a data connection breaks in the middle of a file, the server is
    // waited for and the control connection kept where it answers, so that
    // the rest of the file can follow on it (off: the connection is
    // dropped at once, as after any doubt).
    void setKeepsControlAfterDataLoss(bool keep) { m_keepAfterDataLoss = keep; }
    bool keepsControlAfterDataLoss() const { return m_keepAfterDataLoss; }
    // For a further connection to a server that refused AUTH TLS on the
    // first one: where plain FTP is allowed with it, the log-on goes ahead
    // without asking for TLS again.
    void setTlsKnownRefused(bool known) { m_tls.setKnownRefused(known); }
    // Whether this connection went on in the clear after the server refused
    // AUTH TLS.
    bool tlsRefusedHere() const { return m_tls.refusedHere(); }

    // Looks the host up, connects, awaits the greeting and logs in with USER
    // and, when asked for it, PASS; loggedIn() tells of success.
    Status connectToHost();
    // Sends a command that no server knows; probeAnswered() when the server
    // says so (500, 501 or 502).
    Status probe();
    // CWD; directoryChanged().
    Status changeDirectory(const QString &directory);
    // TYPE I, so that files arrive byte for byte; typeSet().
    Status setBinary();
    // Stores a regular local file under remoteName over a passive data
    // connection (EPSV, falling back to PASV for the rest of the connection
    // when EPSV is refused or its data connection cannot be made).
    // transferOpened() when the server opens the transfer; fileSent() once
    // every byte was written and acknowledged, the data connection closed
    // cleanly by us, and the server's final reply said the file is stored,
    // in either order; for a file of SizeCheckBytes or more, also once SIZE
    // gave the size sent, where the server answers SIZE. Both names are bytes, sent and opened exactly as
    // given: a name that is not UTF-8 (an old Latin-1 one) keeps its bytes.
    // The signals name the file by its display text.
    Status sendFile(const QByteArray &localPath, const QByteArray &remoteName);
    // The same for names that are text.
    Status sendFile(const QString &localPath, const QString &remoteName);
    // As sendFile(), for a file the server may hold cut short: SIZE says how
    // much of it is there, and only the rest is sent where the server lets
    // it be (see the class comment). fileSent() gives the whole file's
    // size; noted() says how it went.
    Status resumeFile(const QByteArray &localPath, const QByteArray &remoteName);
    // QUIT; the state is Closing until the control connection has closed,
    // then Closed, and finished() is emitted.
    Status quit();
    // Drops both connections at once. Nothing more is sent and nothing more
    // is emitted, not even what was waiting to be; the state becomes Closed.
    void abort();

    State state() const { return m_state; }
    bool isAuthenticated() const { return m_authenticated; }
    bool isBusy() const { return m_step != Step::None; }
    // The text of the server's reply that the signal being handled reports,
    // or of the last one reported.
    QString replyText() const { return m_replyText; }
    // Whether EPSV was given up in favour of PASV on this connection.
    bool usesPasv() const { return m_passive.pasvOnly(); }
    // Whether the connection is encrypted (AUTH TLS taken up).
    bool usesTls() const { return m_tls.isActive(); }
    TlsSessionCache *tlsSessions() { return m_tls.sessions(); }

    // The certificate that certificateUntrusted() reported.
    using UntrustedCertificate = vurn::UntrustedCertificate;
    UntrustedCertificate untrustedCertificate() const { return m_tls.untrusted().value_or(UntrustedCertificate()); }
    // Remembers the certificate last reported untrusted as trusted for its
    // host and port.
    Status trustCertificate();

    // The server that tlsNotOffered() reported, as "host:port" (an IPv6
    // address in brackets).
    QString serverWithoutTls() const;
    // Allows plain FTP with the server that tlsNotOffered() reported: for
    // this client and the copies of its TLS history, and with always for
    // later sessions too. The next connectToHost() logs on in the clear.
    Status allowPlainFtp(bool always);

    // The name of a file the server was asked to store that was not stored
    // whole: the server may hold it cut short. Empty otherwise.
    QString unfinishedFile() const { return m_unfinished; }

    ControlChannel *control() const { return m_control; }
    DataChannel *data() const { return m_data; }

    // The command that probe() sends.
    static QByteArray probeCommand();
    // A failure's words and the server's as one line for the user.
    static QString describe(const QString &what, const QString &serverText);

signals:
    void stateChanged(vurn::FtpClient::State state);
    void loggedIn();
    void probeAnswered();
    void directoryChanged();
    void typeSet();
    void transferOpened(const QString &remoteName);
    // Bytes of the current file that the server has acknowledged.
    void transferProgress(qint64 acknowledged, qint64 total);
    void fileSent(const QString &remoteName, qint64 bytes);
    void finished();
    // The control connection is encrypted now.
    void tlsStarted(const QString &version, const QString &cipher);
    // The server's certificate failed verification and is not trusted for
    // this host and port; the connection has been dropped, nothing was sent.
    void certificateUntrusted();
    // The server refused AUTH TLS, the host box has no scheme, and plain FTP
    // is neither allowed nor ruled out for the server: the connection has
    // been dropped, and nothing but AUTH TLS was sent after the greeting.
    void tlsNotOffered();
    // What failed, of what kind, and the server's reply where one said so
    // (else empty).
    void failed(const vurn::Error &error, const QString &serverText);

    // For a record of the session. Unlike the signals above these come at
    // once, from inside the client's own work, so a handler may only take
    // note: never call the client or delete it. Each command line as sent,
    // without its line end (the password as it is: the recorder masks it),
    // and each reply as it arrived, preliminary ones included; the remark,
    // mostly empty, says what a line that looks like a fault is for (the
    // probe's unknown command and its answer).
    void commandSent(const QString &line, const QString &remark);
    void replyReceived(const QString &text, const QString &remark);
    // TLS was taken up on the control connection, with this protocol version
    // and cipher ("1.3", "TLS_AES_256_GCM_SHA384").
    void encrypted(const QString &version, const QString &cipher);
    // The log-on goes ahead without TLS: "ftp://", or a server that offers
    // none and with which the user allowed plain FTP.
    void unencrypted();
    // Something else worth keeping: a file's size checked on the server, a
    // server that does not answer SIZE, plain FTP taken as allowed.
    void noted(const QString &text);

private:
    enum class Step {
        None,
        Connect,
        Greeting,
        AuthTls,
        TlsHandshake,
        User,
        Pass,
        Pbsz,
        Prot,
        Probe,
        ChangeDirectory,
        Binary,
        Passive, // EPSV or PASV
        DataConnect,
        Store,
        Size,
        Quit,
        Feat,
        SizeBefore,
        Rest,
        OptsHash,
        Hash,
    };

    // A file sent by resumeFile().
    struct Resume
    {
        enum class Way { None, Rest, Append, Whole };
        bool active = false;
        qint64 size = 0;  // of the local file
        qint64 held = -1; // what the server held before; -1 not known
        Way way = Way::None;
        QStringList refusals; // each way the server refused, with its words
        // The hash command that checks the assembled file, once it is stored.
        QByteArray hashVerb;
        QByteArray hashArgument; // for OPTS HASH
        int digestLength = 0;    // hexadecimal digits
        bool digestDone = false;
        std::optional<QByteArray> serverDigest;
    };

    Status checkReady(const QString &operation) const;
    static Status checkArgument(const QString &value, const QString &what);
    static Status checkFileName(const QByteArray &name);
    void send(Step step, const QByteArray &verb, const QString &argument = QString());
    void setState(State state);

    void post(std::function<void()> emission);
    void flush();
    void postReply(const FtpReply &reply, void (FtpClient::*signal)());
    void postFailure(Error::Kind kind, const QString &what, const QString &serverText = QString());
    // A negative reply, by the kind its code gives.
    void postRefusal(const QString &what, const FtpReply &reply);
    void failConnection(Error::Kind kind, const QString &description);
    void protocolError(const QString &what, const FtpReply &reply);
    void resetConnection();

    void onLookingUp();
    void onConnecting();
    void onConnected();
    void onPreliminary(const FtpReply &reply);
    void onAnswered(const FtpReply &reply);
    void onClosed();
    void onControlFailed(const Error &error);
    void handleLogin(const FtpReply &reply);
    void useTlsSocket(QSslSocket *tls);
    void handleAuthTls(const FtpReply &reply);
    void handleDataProtection(const FtpReply &reply);
    void sendUser();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void onHandshakeTimeout();
    void handlePassive(const FtpReply &reply);
    void handleStore(const FtpReply &reply);
    void handleSize(const FtpReply &reply);
    QString remarkOn(const FtpReply &reply) const;
    void handleQuit(const FtpReply &reply);
    void handleFeat(const FtpReply &reply);
    void askFeaturesWhileConnecting();
    void handleFeatWhileConnecting(const FtpReply &reply);
    // The server held the whole file already: checked, and sent.
    void finishHeldWhole();
    void askSizeBefore();
    void handleSizeBefore(const FtpReply &reply);
    void sendTransferCommand();
    void handleRest(const FtpReply &reply);
    // A refused way of sending the rest: the next one is tried; false when
    // the reply is no refusal of the way.
    bool tryNextWay(const FtpReply &reply);
    void chooseDigest();
    void checkDigest();
    void handleHash(const FtpReply &reply);
    void compareDigests();
    void finishDataLoss(const QString &serverText);
    void becomeLoggedIn(const FtpReply &reply);

    // Resets what one file's sending keeps, for sendFile() and resumeFile().
    void beginFile(const QByteArray &localPath, const QByteArray &remoteName);
    void onDataConnected();
    void onDataConnectFailed(const QString &why);
    void onDataProgress(qint64 acknowledged, qint64 total);
    void onDataEnded();
    void onDataFailed(const Error &why);
    void openTransfer(const FtpReply &reply);
    void askForDataConnection();
    // Whether the refusal of a data connection is tried once more with the
    // control connection's TLS session; the retry is under way when true.
    bool retryWithControlSession(const FtpReply &reply);
    void checkStoreDone();
    void reportSent();

    QString m_user;
    QString m_password;
    QString m_hostBox;
    Timeouts m_timeouts;

    ControlChannel *m_control;
    DataChannel *m_data;
    DataChannel::WriterFactory m_plainWriters;

    TlsNegotiation m_tls;
    QTimer m_handshakeTimer;
    bool m_keepAfterDataLoss = false;
    FtpReply m_loginReply;
    PassiveMode m_passive;

    State m_state = State::Idle;
    Step m_step = Step::None;
    QString m_argument; // of the command under way, for messages
    bool m_authenticated = false;
    // Whether the server of this connection answers SIZE; asked at most once
    // when it does not.
    enum class SizeAnswers { Unknown, Yes, No };
    SizeAnswers m_sizeAnswers = SizeAnswers::Unknown;
    QString m_replyText;    // of the last reply reported
    QString m_lastReceived; // of the last reply taken in
    QString m_unfinished;
    bool m_quitAnswered = false;

    // What FEAT announced on this connection; it is asked at most once.
    ServerFeatures m_features;
    bool m_featuresAsked = false;
    Resume m_resume;
    FileDigest *m_digest;
    // The data connection broke under the file; the server's answer to the
    // transfer is awaited before that is reported.
    std::optional<Error> m_dataLost;
    // FEAT goes while the data connection of a resumed file is being made;
    // that connection waits for its answer, and so does its failure.
    bool m_featWhileConnecting = false;
    bool m_dataUp = false;
    std::optional<QString> m_connectFailure;

    // The file being sent: its path, its name as sent, and as shown.
    QByteArray m_localPath;
    QByteArray m_remoteBytes;
    QString m_remoteName;
    bool m_opened = false;    // the server opened the transfer
    bool m_dataEnded = false; // every byte delivered, closed cleanly
    bool m_finalSeen = false;
    FtpReply m_finalReply;

    QList<std::function<void()>> m_outbox;
    bool m_flushing = false;
    bool m_flushScheduled = false;
    bool m_progressPosted = false;
    qint64 m_progressAcknowledged = 0;
    qint64 m_progressTotal = 0;
};

} // namespace vurn
