#include "upload/ftpclient.h"

#include "upload/ftppassive.h"
#include "upload/hostaddress.h"

#include <QFileInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <sys/socket.h>

namespace vurn {

namespace {

// Large reads keep the system calls per byte low; the socket's own buffer
// then holds at most one chunk beyond what the kernel has taken.
constexpr qsizetype ChunkSize = 512 * 1024;
// How much is handed to the data connection before the event loop gets a
// turn, so that replies, time-outs and the window stay served.
constexpr qint64 BytesPerPass = 8 * 1024 * 1024;

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

// Shows a refused value without the characters that made it unusable.
QString visible(const QString &value)
{
    QString shown = value;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    }
    return shown;
}

bool hasControlCharacter(const QString &value)
{
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

} // namespace

FtpClient::FtpClient(QObject *parent)
    : QObject(parent)
    , m_user(QStringLiteral("anonymous"))
    , m_control(new QTcpSocket(this))
    , m_data(new QTcpSocket(this))
{
    // FTP cannot pass through the HTTP or SOCKS proxies an environment may name.
    m_control->setProxy(QNetworkProxy::NoProxy);
    m_data->setProxy(QNetworkProxy::NoProxy);

    connect(m_control, &QAbstractSocket::stateChanged, this, &FtpClient::onControlStateChanged);
    connect(m_control, &QAbstractSocket::connected, this, &FtpClient::onControlConnected);
    connect(m_control, &QIODevice::readyRead, this, &FtpClient::onControlReadyRead);
    connect(m_control, &QAbstractSocket::errorOccurred, this, &FtpClient::onControlError);
    connect(m_control, &QAbstractSocket::disconnected, this, &FtpClient::onControlDisconnected);

    connect(m_data, &QAbstractSocket::connected, this, &FtpClient::onDataConnected);
    connect(m_data, &QAbstractSocket::errorOccurred, this, &FtpClient::onDataError);
    connect(m_data, &QAbstractSocket::disconnected, this, &FtpClient::onDataDisconnected);
    connect(m_data, &QIODevice::bytesWritten, this, &FtpClient::onDataBytesWritten);

    m_connectTimer.setSingleShot(true);
    m_replyTimer.setSingleShot(true);
    m_dataTimer.setSingleShot(true);
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setInterval(0);
    connect(&m_connectTimer, &QTimer::timeout, this, &FtpClient::onConnectTimeout);
    connect(&m_replyTimer, &QTimer::timeout, this, &FtpClient::onReplyTimeout);
    connect(&m_dataTimer, &QTimer::timeout, this, &FtpClient::onDataTimeout);
    connect(&m_pumpTimer, &QTimer::timeout, this, &FtpClient::pump);
}

FtpClient::~FtpClient()
{
    resetConnection();
}

void FtpClient::setUser(const QString &user)
{
    m_user = user;
}

void FtpClient::setPassword(const QString &password)
{
    m_password = password;
}

void FtpClient::setHost(const QString &hostBox)
{
    m_hostBox = hostBox;
}

void FtpClient::setTimeouts(const Timeouts &timeouts)
{
    m_timeouts = timeouts;
}

QByteArray FtpClient::probeCommand()
{
    // No FTP server defines this verb; servers answer an unknown command with
    // "500".
    return QByteArrayLiteral("VURN");
}

bool FtpClient::connectToHost()
{
    if (m_step != Step::None || (m_state != State::Idle && m_state != State::Closed))
        return refuse(QStringLiteral("Cannot connect: a connection is already open or under way"));
    const HostAndPort target = parseHostBox(m_hostBox);
    if (!target.isValid())
        return refuse(target.error);
    if (!checkArgument(m_user, QStringLiteral("user name")))
        return false;
    if (hasControlCharacter(m_password))
        return refuse(QStringLiteral("The password holds a control character (below 0x20, or 0x7F) "
                                     "and is not sent"));

    m_host = target.host;
    m_port = target.port;
    m_reader.reset();
    m_authenticated = false;
    m_pasvOnly = false;
    m_replyCode = 0;
    m_replyText.clear();
    m_step = Step::Connect;
    m_verb.clear();
    m_connectTimer.start(m_timeouts.connectMs);

    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    setState(State::Connecting);
    if (!self || m_epoch != epoch)
        return true;
    m_control->connectToHost(m_host, m_port);
    return true;
}

bool FtpClient::probe()
{
    if (!checkReady("probe the server"))
        return false;
    sendCommand(Step::Probe, probeCommand());
    return true;
}

bool FtpClient::changeDirectory(const QString &directory)
{
    if (!checkReady("change the directory"))
        return false;
    if (!checkArgument(directory, QStringLiteral("server directory")))
        return false;
    sendCommand(Step::ChangeDirectory, QByteArrayLiteral("CWD"), directory);
    return true;
}

bool FtpClient::setBinary()
{
    if (!checkReady("set the transfer type"))
        return false;
    sendCommand(Step::Binary, QByteArrayLiteral("TYPE"), QStringLiteral("I"));
    return true;
}

bool FtpClient::sendFile(const QString &localPath, const QString &remoteName)
{
    if (!checkReady("send a file"))
        return false;
    if (!checkArgument(remoteName, QStringLiteral("file name")))
        return false;
    if (QFileInfo(localPath).isDir())
        return refuse(QStringLiteral("Cannot read \"%1\": it is a folder").arg(localPath));
    m_file.setFileName(localPath);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(QStringLiteral("Cannot read \"%1\": %2").arg(localPath, m_file.errorString()));

    if (m_chunk.size() != ChunkSize)
        m_chunk.resize(ChunkSize);
    m_remoteName = remoteName;
    m_total = m_file.size();
    m_sent = 0;
    m_writing = false;
    m_fileAtEnd = false;
    m_dataClosing = false;
    m_dataClosedCleanly = false;
    m_preliminarySeen = false;
    m_finalSeen = false;
    m_finalReply = FtpReply();
    m_dataFailure.clear();
    startPassive();
    return true;
}

bool FtpClient::quit()
{
    if (m_step != Step::None)
        return refuse(QStringLiteral("Cannot log off while the previous operation is still under way"));
    if (m_state != State::Connected)
        return refuse(QStringLiteral("Cannot log off: not connected"));
    if (!sendCommand(Step::Quit, QByteArrayLiteral("QUIT")))
        return true;
    setState(State::Closing);
    return true;
}

void FtpClient::abort()
{
    resetConnection();
    m_state = State::Closed;
}

bool FtpClient::refuse(const QString &why)
{
    emit error(why);
    return false;
}

bool FtpClient::checkReady(const char *operation)
{
    const QString what = QString::fromLatin1(operation);
    if (m_step != Step::None)
        return refuse(QStringLiteral("Cannot %1 while the previous operation is still under way").arg(what));
    if (m_state != State::Connected || !m_authenticated)
        return refuse(QStringLiteral("Cannot %1: not connected").arg(what));
    return true;
}

bool FtpClient::checkArgument(const QString &value, const QString &what)
{
    if (value.isEmpty())
        return refuse(QStringLiteral("No %1 is given").arg(what));
    // A CR or LF would end the command early and let the rest pass as a
    // second command of the value's choosing.
    if (hasControlCharacter(value))
        return refuse(QStringLiteral("The %1 \"%2\" holds a control character (below 0x20, or 0x7F) "
                                     "and is not sent")
                          .arg(what, visible(value)));
    return true;
}

bool FtpClient::sendCommand(Step step, const QByteArray &verb, const QString &argument)
{
    m_step = step;
    m_verb = verb;
    m_argument = argument;
    QByteArray line = verb;
    if (!argument.isNull()) {
        line += ' ';
        line += argument.toUtf8();
    }
    line += "\r\n";
    startReplyTimer();

    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    m_control->write(line);
    // Written now rather than on the next pass of the event loop: with many
    // small files every command is a round trip that waits for it.
    m_control->flush();
    return self && m_epoch == epoch;
}

void FtpClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(int(state));
}

bool FtpClient::publish(const FtpReply &reply)
{
    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    m_replyCode = reply.code;
    m_replyText = reply.text;
    emit replyReceived(reply.code, reply.text);
    return self && m_epoch == epoch;
}

void FtpClient::fail(const QString &description)
{
    emit error(description);
}

void FtpClient::failConnection(const QString &description)
{
    resetConnection();
    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    setState(State::Closed);
    if (!self || m_epoch != epoch)
        return;
    emit error(description);
}

void FtpClient::resetConnection()
{
    ++m_epoch;
    m_connectTimer.stop();
    m_replyTimer.stop();
    resetData(true);
    if (m_control->state() != QAbstractSocket::UnconnectedState) {
        const QSignalBlocker blocker(m_control);
        m_control->abort();
    }
    m_reader.reset();
    m_step = Step::None;
    m_authenticated = false;
    m_inReplies = false;
}

void FtpClient::resetData(bool hard)
{
    m_dataTimer.stop();
    m_pumpTimer.stop();
    if (m_data->state() != QAbstractSocket::UnconnectedState) {
        const QSignalBlocker blocker(m_data);
        // A reset rather than a close: a server must not take a file cut off
        // in the middle for a whole one.
        const qintptr fd = m_data->socketDescriptor();
        if (hard && fd >= 0) {
            const linger resetOnClose{1, 0};
            ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        }
        m_data->abort();
    }
    m_file.close();
}

void FtpClient::startReplyTimer()
{
    m_replyTimer.start(m_timeouts.replyMs);
}

void FtpClient::onControlStateChanged(QAbstractSocket::SocketState socketState)
{
    if (m_step != Step::Connect)
        return;
    if (socketState == QAbstractSocket::HostLookupState)
        setState(State::Resolving);
    else if (socketState == QAbstractSocket::ConnectingState)
        setState(State::Connecting);
}

void FtpClient::onControlConnected()
{
    if (m_step != Step::Connect)
        return;
    m_connectTimer.stop();
    m_control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_step = Step::Greeting;
    m_verb.clear();
    startReplyTimer();
    setState(State::Contacted);
}

void FtpClient::onControlReadyRead()
{
    char buffer[16 * 1024];
    const auto take = [&] {
        while (!m_reader.hasError() && m_control->bytesAvailable() > 0) {
            const qint64 n = m_control->read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_reader.feed(QByteArrayView(buffer, n));
        }
    };

    if (m_inReplies) {
        // A handler of one of our signals runs a nested event loop (a modal
        // box); the replies wait for it to return, but they have arrived.
        take();
        if (m_reader.hasReply())
            m_replyTimer.stop();
        return;
    }

    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    m_inReplies = true;
    for (;;) {
        take();
        if (!m_reader.hasReply())
            break;
        handleReply(m_reader.takeReply());
        if (!self)
            return;
        if (m_epoch != epoch)
            return;
    }
    m_inReplies = false;
    if (m_reader.hasError())
        failConnection(m_reader.errorString());
}

void FtpClient::onControlError(QAbstractSocket::SocketError socketError)
{
    if (m_state == State::Closed || m_state == State::Idle)
        return;
    // disconnected() follows and tells what the close meant.
    if (socketError == QAbstractSocket::RemoteHostClosedError && m_step != Step::Connect)
        return;
    if (m_step == Step::Connect) {
        if (socketError == QAbstractSocket::HostNotFoundError)
            failConnection(QStringLiteral("Cannot find the host \"%1\": %2").arg(m_host, m_control->errorString()));
        else
            failConnection(QStringLiteral("Cannot connect to %1 port %2: %3")
                               .arg(m_host)
                               .arg(m_port)
                               .arg(m_control->errorString()));
        return;
    }
    failConnection(QStringLiteral("The control connection to %1 failed: %2").arg(m_host, m_control->errorString()));
}

void FtpClient::onControlDisconnected()
{
    if (m_state == State::Closed || m_state == State::Idle)
        return;
    // Replies that came with the close still count, a 221 above all.
    if (m_step != Step::QuitClosing && !m_inReplies) {
        const QPointer<FtpClient> self(this);
        const quint64 epoch = m_epoch;
        onControlReadyRead();
        if (!self || m_epoch != epoch || m_state == State::Closed)
            return;
    }
    if (m_step == Step::QuitClosing) {
        resetConnection();
        const QPointer<FtpClient> self(this);
        const quint64 epoch = m_epoch;
        setState(State::Closed);
        if (!self || m_epoch != epoch)
            return;
        emit finished();
        return;
    }
    if (m_step == Step::Quit) {
        failConnection(QStringLiteral("The server closed the connection without answering QUIT"));
        return;
    }
    QString description = QStringLiteral("The server %1 closed the connection").arg(m_host);
    if (!m_replyText.isEmpty())
        description += QStringLiteral("; its last reply was: %1").arg(m_replyText);
    failConnection(description);
}

void FtpClient::onConnectTimeout()
{
    if (m_step != Step::Connect)
        return;
    failConnection(QStringLiteral("Connecting to %1 port %2 took longer than %3 s")
                       .arg(m_host)
                       .arg(m_port)
                       .arg(seconds(m_timeouts.connectMs)));
}

void FtpClient::onReplyTimeout()
{
    if (m_step == Step::None || m_step == Step::Connect)
        return;
    const QString awaited = m_step == Step::Greeting
        ? QStringLiteral("with its greeting")
        : QStringLiteral("the command %1").arg(QString::fromLatin1(m_verb));
    failConnection(QStringLiteral("The server %1 did not answer %2 within %3 s")
                       .arg(m_host, awaited, seconds(m_timeouts.replyMs)));
}

void FtpClient::handleReply(const FtpReply &reply)
{
    if (reply.code == 421) {
        if (!publish(reply))
            return;
        failConnection(QStringLiteral("The server ended the session: %1").arg(reply.text));
        return;
    }

    switch (m_step) {
    case Step::None:
    case Step::Connect:
    case Step::DataConnect:
    case Step::QuitClosing:
        // Nothing is awaited: a stray reply changes nothing.
        return;
    case Step::Greeting:
    case Step::User:
    case Step::Pass:
        handleLoginReply(reply);
        return;
    case Step::Epsv:
    case Step::Pasv:
        handlePassiveReply(reply);
        return;
    case Step::Store:
        handleStoreReply(reply);
        return;
    case Step::Quit:
        handleQuitReply(reply);
        return;
    case Step::Probe:
    case Step::ChangeDirectory:
    case Step::Binary:
        break;
    }

    if (reply.isPreliminary()) {
        startReplyTimer();
        publish(reply);
        return;
    }
    const Step step = m_step;
    m_step = Step::None;
    m_replyTimer.stop();
    if (!publish(reply))
        return;
    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    if (step == Step::Probe) {
        emit firstReply();
    } else if (step == Step::ChangeDirectory) {
        emit secondReply();
        if (!self || m_epoch != epoch)
            return;
        if (!reply.isPositive())
            fail(QStringLiteral("Cannot change to the directory \"%1\": %2").arg(m_argument, reply.text));
    } else if (!reply.isPositive()) {
        fail(QStringLiteral("The server refused binary transfers (TYPE I): %1").arg(reply.text));
    }
}

void FtpClient::handleLoginReply(const FtpReply &reply)
{
    if (reply.isPreliminary()) {
        startReplyTimer();
        publish(reply);
        return;
    }
    m_replyTimer.stop();

    if (m_step == Step::Greeting) {
        if (!publish(reply))
            return;
        if (!reply.isPositive()) {
            failConnection(QStringLiteral("The server %1 refused the connection: %2").arg(m_host, reply.text));
            return;
        }
        if (!sendCommand(Step::User, QByteArrayLiteral("USER"), m_user))
            return;
        setState(State::Authenticating);
        return;
    }

    if (reply.isPositive()) {
        // Some servers let an anonymous user in at USER, without a password.
        loggedIn(reply);
        return;
    }
    if (!publish(reply))
        return;
    if (m_step == Step::User && reply.code == 331) {
        sendCommand(Step::Pass, QByteArrayLiteral("PASS"), m_password);
        return;
    }
    if (reply.code == 332) {
        failConnection(QStringLiteral("The server asks for an account, which this program cannot give: %1")
                           .arg(reply.text));
        return;
    }
    if (m_step == Step::User)
        failConnection(QStringLiteral("The server refused the user name \"%1\": %2").arg(m_user, reply.text));
    else
        failConnection(QStringLiteral("The server refused the log-in: %1").arg(reply.text));
}

void FtpClient::loggedIn(const FtpReply &reply)
{
    m_step = Step::None;
    m_authenticated = true;
    // Connected before the reply is reported, so that its handler may go on
    // with the next operation.
    const QPointer<FtpClient> self(this);
    const quint64 epoch = m_epoch;
    setState(State::Connected);
    if (!self || m_epoch != epoch)
        return;
    if (!publish(reply))
        return;
    emit authenticated();
}

void FtpClient::handleQuitReply(const FtpReply &reply)
{
    if (reply.isPreliminary()) {
        startReplyTimer();
        publish(reply);
        return;
    }
    m_replyTimer.stop();
    m_step = Step::QuitClosing;
    if (!publish(reply))
        return;
    if (!reply.isPositive()) {
        const QPointer<FtpClient> self(this);
        const quint64 epoch = m_epoch;
        fail(QStringLiteral("The server refused to log off: %1").arg(reply.text));
        if (!self || m_epoch != epoch)
            return;
    }
    // The session is over whatever the answer; closing from our side too does
    // not leave us waiting on a server that keeps the connection open.
    if (m_control->state() == QAbstractSocket::UnconnectedState)
        onControlDisconnected();
    else
        m_control->disconnectFromHost();
}

void FtpClient::startPassive()
{
    if (m_pasvOnly)
        sendCommand(Step::Pasv, QByteArrayLiteral("PASV"));
    else
        sendCommand(Step::Epsv, QByteArrayLiteral("EPSV"));
}

void FtpClient::handlePassiveReply(const FtpReply &reply)
{
    if (reply.isPreliminary()) {
        startReplyTimer();
        publish(reply);
        return;
    }
    m_replyTimer.stop();
    if (!publish(reply))
        return;

    if (m_step == Step::Epsv) {
        if (reply.code == 229) {
            if (const std::optional<quint16> port = parseEpsvReply(reply.text)) {
                m_dataViaEpsv = true;
                connectData(*port);
                return;
            }
        }
        // EPSV refused or garbled: PASV from now on.
        m_pasvOnly = true;
        sendCommand(Step::Pasv, QByteArrayLiteral("PASV"));
        return;
    }

    if (reply.code == 227) {
        if (const std::optional<PassiveEndpoint> endpoint = parsePasvReply(reply.text)) {
            m_dataViaEpsv = false;
            connectData(endpoint->port);
            return;
        }
        m_step = Step::None;
        resetData(true);
        fail(QStringLiteral("Cannot understand the server's passive-mode reply: %1").arg(reply.text));
        return;
    }
    m_step = Step::None;
    resetData(true);
    fail(QStringLiteral("The server refused a passive data connection for \"%1\": %2").arg(m_remoteName, reply.text));
}

void FtpClient::connectData(quint16 port)
{
    m_step = Step::DataConnect;
    m_dataPort = port;
    m_dataTimer.start(m_timeouts.connectMs);
    // Whatever address a PASV reply names, the data goes to the host we are
    // talking to: a server, or someone between us, must not be able to send
    // our files to a third host. Nothing is ever read from the connection: a
    // server that gives up on the transfer either resets it, which the next
    // write reports, or stops reading, which the stall timer catches.
    m_data->connectToHost(m_control->peerAddress(), port, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void FtpClient::onDataConnected()
{
    if (m_step != Step::DataConnect)
        return;
    m_dataTimer.stop();
    m_data->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    sendCommand(Step::Store, QByteArrayLiteral("STOR"), m_remoteName);
}

void FtpClient::dataConnectFailed(const QString &why)
{
    m_dataTimer.stop();
    if (m_data->state() != QAbstractSocket::UnconnectedState) {
        const QSignalBlocker blocker(m_data);
        m_data->abort();
    }
    if (m_dataViaEpsv) {
        m_pasvOnly = true;
        sendCommand(Step::Pasv, QByteArrayLiteral("PASV"));
        return;
    }
    m_step = Step::None;
    resetData(true);
    fail(QStringLiteral("Cannot open the data connection to %1 port %2: %3")
             .arg(m_control->peerAddress().toString())
             .arg(m_dataPort)
             .arg(why));
}

void FtpClient::onDataError(QAbstractSocket::SocketError socketError)
{
    if (m_step == Step::DataConnect) {
        dataConnectFailed(m_data->errorString());
        return;
    }
    if (m_step != Step::Store || m_dataClosedCleanly)
        return;
    if (socketError == QAbstractSocket::RemoteHostClosedError)
        dataFailed(QStringLiteral("The server closed the data connection before all of \"%1\" was sent")
                       .arg(m_remoteName));
    else
        dataFailed(QStringLiteral("The data connection for \"%1\" broke: %2").arg(m_remoteName, m_data->errorString()));
}

void FtpClient::onDataDisconnected()
{
    if (m_step != Step::Store || !m_dataFailure.isEmpty())
        return;
    if (!m_dataClosing || !m_fileAtEnd) {
        dataFailed(QStringLiteral("The data connection for \"%1\" closed before the whole file was sent")
                       .arg(m_remoteName));
        return;
    }
    m_dataClosedCleanly = true;
    m_dataTimer.stop();
    m_file.close();
    if (!m_finalSeen)
        startReplyTimer();
    checkStoreDone();
}

void FtpClient::onDataBytesWritten()
{
    if (m_step != Step::Store || !m_writing)
        return;
    m_dataTimer.start(m_timeouts.dataStallMs);
    if (!m_dataClosing && m_data->bytesToWrite() == 0)
        pump();
}

void FtpClient::onDataTimeout()
{
    if (m_step == Step::DataConnect) {
        dataConnectFailed(QStringLiteral("no connection within %1 s").arg(seconds(m_timeouts.connectMs)));
        return;
    }
    if (m_step == Step::Store)
        dataFailed(QStringLiteral("The data connection for \"%1\" took no data for %2 s")
                       .arg(m_remoteName, seconds(m_timeouts.dataStallMs)));
}

void FtpClient::handleStoreReply(const FtpReply &reply)
{
    if (reply.isPreliminary()) {
        m_replyTimer.stop();
        if (!m_dataFailure.isEmpty()) {
            failConnection(m_dataFailure);
            return;
        }
        m_preliminarySeen = true;
        if (!publish(transferOpened(reply)))
            return;
        startWriting();
        return;
    }

    if (reply.code == 226 || reply.code == 250) {
        m_replyTimer.stop();
        if (!m_dataFailure.isEmpty()) {
            failConnection(m_dataFailure);
            return;
        }
        // Held back until the data connection has closed cleanly: only then
        // does the file count as sent.
        m_finalSeen = true;
        m_finalReply = reply;
        if (m_writing) {
            checkStoreDone();
            return;
        }
        // Some servers accept STOR without a preliminary reply; the transfer
        // opens all the same.
        if (!publish(transferOpened(reply)))
            return;
        startWriting();
        return;
    }

    m_replyTimer.stop();
    m_step = Step::None;
    resetData(true);
    if (!publish(reply))
        return;
    fail(QStringLiteral("Cannot store \"%1\": %2").arg(m_remoteName, reply.text));
}

FtpReply FtpClient::transferOpened(const FtpReply &reply)
{
    FtpReply opened = reply;
    opened.code = 150;
    return opened;
}

void FtpClient::startWriting()
{
    m_writing = true;
    pump();
}

void FtpClient::pump()
{
    if (m_step != Step::Store || !m_writing || m_dataClosing || !m_dataFailure.isEmpty())
        return;

    qint64 handed = 0;
    // The socket is unbuffered: a write goes straight to the kernel and only
    // what the kernel cannot take yet is kept, until bytesWritten().
    while (m_data->bytesToWrite() == 0) {
        const qint64 n = m_file.read(m_chunk.data(), m_chunk.size());
        if (n < 0) {
            dataFailed(QStringLiteral("Cannot read \"%1\": %2").arg(m_file.fileName(), m_file.errorString()));
            return;
        }
        if (n == 0) {
            m_fileAtEnd = true;
            break;
        }
        if (m_data->write(m_chunk.constData(), n) != n) {
            dataFailed(QStringLiteral("Cannot write \"%1\" to the data connection: %2")
                           .arg(m_remoteName, m_data->errorString()));
            return;
        }
        m_sent += n;
        handed += n;
        if (handed >= BytesPerPass)
            break;
    }

    if (handed > 0 || m_fileAtEnd) {
        if (handed > 0)
            m_dataTimer.start(m_timeouts.dataStallMs);
        const QPointer<FtpClient> self(this);
        const quint64 epoch = m_epoch;
        emit transferProgress(m_sent, qMax(m_total, m_sent));
        if (!self || m_epoch != epoch || m_step != Step::Store)
            return;
    }

    if (m_fileAtEnd) {
        m_dataClosing = true;
        // Flushes what the socket still holds, then closes; disconnected()
        // reports the clean end.
        m_data->disconnectFromHost();
        return;
    }
    if (m_data->bytesToWrite() == 0)
        m_pumpTimer.start();
}

void FtpClient::dataFailed(const QString &why)
{
    if (!m_dataFailure.isEmpty())
        return;
    m_dataFailure = why;
    resetData(true);
    // Once the server has answered STOR, its final reply is still to come and
    // could only mislead: the connection is given up.
    if (m_preliminarySeen || m_finalSeen) {
        failConnection(why);
        return;
    }
    // Otherwise the answer to STOR decides: a refusal (the server dropping the
    // data connection with it) leaves the connection usable.
    startReplyTimer();
}

void FtpClient::checkStoreDone()
{
    if (m_finalSeen && m_dataClosedCleanly)
        finishStore();
}

void FtpClient::finishStore()
{
    m_step = Step::None;
    m_writing = false;
    m_replyTimer.stop();
    m_dataTimer.stop();
    m_file.close();
    FtpReply completed = m_finalReply;
    completed.code = 226;
    if (!publish(completed))
        return;
    emit fileSent();
}

} // namespace vurn
