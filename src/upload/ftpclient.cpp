#include "upload/ftpclient.h"

#include "upload/ftppassive.h"
#include "upload/hostaddress.h"

#include <QPointer>
#include <QTcpSocket>

namespace vurn {

namespace {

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

// Tests UTF-16 units, so letters beyond ASCII pass: 0xE4 is fine, while CR (0x0D), LF (0x0A), NUL
// and DEL (0x7F) are not.
bool hasControlCharacter(const QString &value)
{
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

bool isProbeAnswer(int code)
{
    // Unknown command, bad syntax, not implemented: each says the server
    // does not know the command.
    return code == 500 || code == 501 || code == 502;
}

} // namespace

FtpClient::FtpClient(QObject *parent)
    : FtpClient(nullptr, parent)
{
}

FtpClient::FtpClient(QTcpSocket *controlSocket, QObject *parent)
    : QObject(parent)
    , m_user(QStringLiteral("anonymous"))
    , m_control(new ControlChannel(controlSocket, this))
    , m_data(new DataChannel(this))
{
    connect(m_control, &ControlChannel::lookingUp, this, &FtpClient::onLookingUp);
    connect(m_control, &ControlChannel::connecting, this, &FtpClient::onConnecting);
    connect(m_control, &ControlChannel::connected, this, &FtpClient::onConnected);
    connect(m_control, &ControlChannel::preliminary, this, &FtpClient::onPreliminary);
    connect(m_control, &ControlChannel::answered, this, &FtpClient::onAnswered);
    connect(m_control, &ControlChannel::closed, this, &FtpClient::onClosed);
    connect(m_control, &ControlChannel::failed, this, &FtpClient::onControlFailed);

    connect(m_data, &DataChannel::connected, this, &FtpClient::onDataConnected);
    connect(m_data, &DataChannel::connectFailed, this, &FtpClient::onDataConnectFailed);
    connect(m_data, &DataChannel::progress, this, &FtpClient::onDataProgress);
    connect(m_data, &DataChannel::ended, this, &FtpClient::onDataEnded);
    connect(m_data, &DataChannel::failed, this, &FtpClient::onDataFailed);
}

FtpClient::~FtpClient()
{
    // Nothing queued may be emitted from an object that is going away.
    m_outbox.clear();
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

// The connect limit serves both channels. The reply limit also bounds the TLS handshake, which
// reads it from m_timeouts when it starts.
void FtpClient::setTimeouts(const Timeouts &timeouts)
{
    m_timeouts = timeouts;
    m_control->setTimeouts(timeouts.connectMs, timeouts.replyMs);
    m_data->setTimeouts(timeouts.connectMs, timeouts.dataStallMs);
}

void FtpClient::setWriterFactory(DataChannel::WriterFactory factory)
{
    m_data->setWriterFactory(std::move(factory));
}

QByteArray FtpClient::probeCommand()
{
    // No FTP server defines this verb.
    return QByteArrayLiteral("VURN");
}

QString FtpClient::describe(const QString &what, const QString &serverText)
{
    if (serverText.isEmpty())
        return what;
    return tr("%1: %2").arg(what, serverText);
}

Status FtpClient::connectToHost()
{
    if (m_step != Step::None || (m_state != State::Idle && m_state != State::Closed))
        return failure(tr("Cannot connect: a connection is already open or under way"));
    const HostAndPort target = parseHostBox(m_hostBox);
    if (!target.isValid())
        return failure(target.error);
    if (Status user = checkArgument(m_user, tr("user name")); !user)
        return user;
    if (hasControlCharacter(m_password))
        return failure(tr("The password holds a control character (below 0x20, or 0x7F) and is not sent"));

    m_authenticated = false;
    m_pasvOnly = false;
    m_quitAnswered = false;
    m_replyText.clear();
    m_lastReceived.clear();
    m_step = Step::Connect;
    setState(State::Connecting);
    m_control->connectToHost(target.host, target.port);
    return {};
}

// Asks for something the server should reject: onAnswered() reports probeAnswered() for 500, 501
// or 502 and a failure for any other reply code.
Status FtpClient::probe()
{
    if (Status ready = checkReady(tr("probe the server")); !ready)
        return ready;
    send(Step::Probe, probeCommand());
    return {};
}

Status FtpClient::changeDirectory(const QString &directory)
{
    if (Status ready = checkReady(tr("change the directory")); !ready)
        return ready;
    if (Status argument = checkArgument(directory, tr("server directory")); !argument)
        return argument;
    // send() keeps the directory in m_argument, where onAnswered() finds it for the error message.
    send(Step::ChangeDirectory, QByteArrayLiteral("CWD"), directory);
    return {};
}

Status FtpClient::setBinary()
{
    if (Status ready = checkReady(tr("set the transfer type")); !ready)
        return ready;
    send(Step::Binary, QByteArrayLiteral("TYPE"), QStringLiteral("I"));
    return {};
}

Status FtpClient::sendFile(const QString &localPath, const QString &remoteName)
{
    if (Status ready = checkReady(tr("send a file")); !ready)
        return ready;
    if (Status argument = checkArgument(remoteName, tr("file name")); !argument)
        return argument;
    if (Status opened = m_data->openFile(localPath); !opened)
        return opened;

    m_remoteName = remoteName;
    m_opened = false;
    m_dataEnded = false;
    m_finalSeen = false;
    m_finalReply = FtpReply();
    if (m_pasvOnly)
        send(Step::Pasv, QByteArrayLiteral("PASV"));
    else
        send(Step::Epsv, QByteArrayLiteral("EPSV"));
    return {};
}

// Needs an open session but no log-in, so it does not use checkReady().
Status FtpClient::quit()
{
    if (m_step != Step::None)
        return failure(tr("Cannot log off while the previous operation is still under way"));
    if (m_state != State::Connected)
        return failure(tr("Cannot log off: not connected"));
    send(Step::Quit, QByteArrayLiteral("QUIT"));
    setState(State::Closing);
    return {};
}

void FtpClient::abort()
{
    m_outbox.clear();
    // The queued call that would clear this flag has just been discarded; left set, it would stop
    // onDataProgress() from ever posting again.
    m_progressPosted = false;
    resetConnection();
    // Assigned directly because setState() would queue a stateChanged(), and aborting is silent.
    m_state = State::Closed;
}

// One operation at a time: m_step returns to None when the reply has been handled, before the
// matching signal is emitted, so a slot can start the next operation.
Status FtpClient::checkReady(const QString &operation) const
{
    if (m_step != Step::None)
        return failure(tr("Cannot %1 while the previous operation is still under way").arg(operation));
    if (m_state != State::Connected || !m_authenticated)
        return failure(tr("Cannot %1: not connected").arg(operation));
    return {};
}

Status FtpClient::checkArgument(const QString &value, const QString &what)
{
    if (value.isEmpty())
        return failure(tr("No %1 is given").arg(what));
    // A CR or LF would end the command early and let the rest pass as a
    // second command of the value's choosing.
    if (hasControlCharacter(value))
        return failure(tr("The %1 \"%2\" holds a control character (below 0x20, or 0x7F) and is not sent")
                           .arg(what, visible(value)));
    return {};
}

void FtpClient::send(Step step, const QByteArray &verb, const QString &argument)
{
    // Recorded before the command goes out, since m_step is what tells onAnswered() which command
    // a reply belongs to.
    m_step = step;
    m_argument = argument;
    m_control->send(verb, argument);
}

void FtpClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    // The state changes now but its signal comes later, so a slot may be told of a state that has
    // already been left.
    post([this, state] { emit stateChanged(int(state)); });
}

// Signals queued here reach listeners from the event loop, in the order posted, and never from
// inside a public call. One scheduled flush() serves the whole outbox, and a flush already running
// picks up what its own slots add.
void FtpClient::post(std::function<void()> emission)
{
    m_outbox.append(std::move(emission));
    if (m_flushing || m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(this, &FtpClient::flush, Qt::QueuedConnection);
}

void FtpClient::flush()
{
    m_flushScheduled = false;
    // The one guard against re-entry: a handler that runs a nested event loop
    // holds back everything after it until it returns.
    if (m_flushing)
        return;
    m_flushing = true;
    // A slot may delete this client; after that no member may be touched, not even m_flushing.
    const QPointer<FtpClient> self(this);
    while (!m_outbox.isEmpty()) {
        // Taken out before it runs, so that a slot calling abort(), which clears the outbox,
        // neither destroys the running closure nor leaves the loop anything to do.
        const std::function<void()> emission = m_outbox.takeFirst();
        emission();
        if (!self)
            return;
    }
    m_flushing = false;
}

// The reply text is stored when the signal is emitted, not when the reply arrives. With two
// signals waiting, each slot thus finds the text that belongs to its own.
void FtpClient::postReply(const FtpReply &reply, void (FtpClient::*signal)())
{
    const QString text = reply.text;
    post([this, text, signal] {
        m_replyText = text;
        emit(this->*signal)();
    });
}

void FtpClient::postFailure(const QString &what, const QString &serverText)
{
    post([this, what, serverText] {
        // A failure found on our side brings no server text and leaves the last one in place.
        if (!serverText.isEmpty())
            m_replyText = serverText;
        emit failed(what, serverText);
    });
}

void FtpClient::failConnection(const QString &description)
{
    QString what = description;
    // Read before resetConnection(), which sets m_step to None. A description that already names
    // the file is left alone, so the name is not given twice.
    if ((m_step == Step::Store || m_step == Step::DataConnect) && !description.contains(m_remoteName))
        what = tr("%1, while \"%2\" was being sent").arg(description, m_remoteName);
    // Listeners hear of the Closed state first and of the failure second.
    resetConnection();
    setState(State::Closed);
    postFailure(what);
}

void FtpClient::protocolError(const QString &what, const FtpReply &reply)
{
    failConnection(tr("%1, which breaks the protocol: %2").arg(what, reply.text));
}

void FtpClient::resetConnection()
{
    m_control->abort();
    m_data->abort();
    m_step = Step::None;
    m_authenticated = false;
}

void FtpClient::onLookingUp()
{
    if (m_step == Step::Connect)
        setState(State::Resolving);
}

void FtpClient::onConnecting()
{
    if (m_step == Step::Connect)
        setState(State::Connecting);
}

void FtpClient::onConnected()
{
    if (m_step != Step::Connect)
        return;
    m_step = Step::Greeting;
    setState(State::Contacted);
}

void FtpClient::onControlFailed(const QString &description)
{
    failConnection(description);
}

// Preliminary replies matter only to a transfer. For EPSV or PASV they break the protocol; for
// STOR exactly one is taken, and it must come before the data has ended.
void FtpClient::onPreliminary(const FtpReply &reply)
{
    m_lastReceived = reply.text;
    switch (m_step) {
    case Step::Epsv:
    case Step::Pasv:
        protocolError(tr("The server answered %1 with a preliminary reply")
                          .arg(m_step == Step::Epsv ? QStringLiteral("EPSV") : QStringLiteral("PASV")),
                      reply);
        return;
    case Step::Store:
        if (m_dataEnded) {
            protocolError(tr("The server sent a preliminary reply to STOR after the data connection had ended"),
                          reply);
            return;
        }
        if (m_opened) {
            protocolError(tr("The server sent a second preliminary reply to STOR"), reply);
            return;
        }
        openTransfer(reply);
        return;
    default:
        // "Wait a moment" replies change nothing: the final reply stays due
        // within the time it was due anyway.
        return;
    }
}

void FtpClient::onAnswered(const FtpReply &reply)
{
    m_lastReceived = reply.text;
    switch (m_step) {
    case Step::Greeting:
    case Step::User:
    case Step::Pass:
        handleLogin(reply);
        return;
    case Step::Probe:
        m_step = Step::None;
        if (isProbeAnswer(reply.code))
            postReply(reply, &FtpClient::probeAnswered);
        else
            postFailure(tr("The server did not take the command %1 for an unknown one")
                            .arg(QString::fromLatin1(probeCommand())),
                        reply.text);
        return;
    case Step::ChangeDirectory:
        m_step = Step::None;
        if (reply.isPositive())
            postReply(reply, &FtpClient::directoryChanged);
        else
            postFailure(tr("Cannot change to the directory \"%1\"").arg(m_argument), reply.text);
        return;
    case Step::Binary:
        m_step = Step::None;
        if (reply.isPositive())
            postReply(reply, &FtpClient::typeSet);
        else
            postFailure(tr("The server refused binary transfers (TYPE I)"), reply.text);
        return;
    case Step::Epsv:
    case Step::Pasv:
        handlePassive(reply);
        return;
    case Step::Store:
        handleStore(reply);
        return;
    case Step::Quit:
        handleQuit(reply);
        return;
    case Step::None:
    case Step::Connect:
    case Step::DataConnect:
        // The channel pairs replies with commands: none can come here.
        return;
    }
}

void FtpClient::handleLogin(const FtpReply &reply)
{
    if (m_step == Step::Greeting) {
        if (!reply.isPositive()) {
            failConnection(tr("The server %1 refused the connection: %2").arg(m_control->host(), reply.text));
            return;
        }
        send(Step::User, QByteArrayLiteral("USER"), m_user);
        setState(State::Authenticating);
        return;
    }
    if (reply.isPositive()) {
        // Some servers let an anonymous user in at USER, without a password.
        becomeLoggedIn(reply);
        return;
    }
    if (m_step == Step::User && reply.code == 331) {
        send(Step::Pass, QByteArrayLiteral("PASS"), m_password);
        return;
    }
    if (reply.code == 332) {
        failConnection(tr("The server asks for an account, which this program cannot give: %1").arg(reply.text));
        return;
    }
    if (m_step == Step::User)
        failConnection(tr("The server refused the user name \"%1\": %2").arg(m_user, reply.text));
    else
        failConnection(tr("The server refused the log-in: %1").arg(reply.text));
}

void FtpClient::becomeLoggedIn(const FtpReply &reply)
{
    // All three are set before loggedIn() is posted, so that a slot can start an operation
    // straight away.
    m_step = Step::None;
    m_authenticated = true;
    setState(State::Connected);
    postReply(reply, &FtpClient::loggedIn);
}

void FtpClient::handlePassive(const FtpReply &reply)
{
    if (m_step == Step::Epsv) {
        // 229 with a readable port connects. 229 without one, or a refusal such as 500, goes on to
        // PASV below. Another positive reply such as 200 ends the session.
        if (reply.code == 229) {
            if (const std::optional<quint16> port = parseEpsvReply(reply.text)) {
                m_dataViaEpsv = true;
                connectData(*port);
                return;
            }
        } else if (reply.isPositive()) {
            protocolError(tr("The server answered EPSV with a reply that opens no passive port"), reply);
            return;
        }
        // EPSV refused or garbled: PASV from now on.
        m_pasvOnly = true;
        send(Step::Pasv, QByteArrayLiteral("PASV"));
        return;
    }

    if (reply.code == 227) {
        if (const std::optional<PassiveEndpoint> endpoint = parsePasvReply(reply.text)) {
            // Marks PASV as the last resort: onDataConnectFailed() falls back only from EPSV, so
            // the two cannot alternate for ever.
            m_dataViaEpsv = false;
            connectData(endpoint->port);
            return;
        }
        // Only this file fails; the log-in stays good. Aborting the data channel closes the file
        // that sendFile() opened.
        m_step = Step::None;
        m_data->abort();
        postFailure(tr("Cannot understand the server's passive-mode reply"), reply.text);
        return;
    }
    if (reply.isPositive()) {
        protocolError(tr("The server answered PASV with a reply that opens no passive port"), reply);
        return;
    }
    m_step = Step::None;
    m_data->abort();
    postFailure(tr("The server refused a passive data connection for \"%1\"").arg(m_remoteName), reply.text);
}

void FtpClient::connectData(quint16 port)
{
    m_step = Step::DataConnect;
    m_dataPort = port;
    // Whatever address a PASV reply names, the data goes to the host we are
    // talking to: a server, or someone between us, must not be able to send
    // our files to a third host.
    m_data->connectTo(m_control->peerAddress(), port);
}

void FtpClient::onDataConnected()
{
    if (m_step != Step::DataConnect)
        return;
    // From here on the server may hold a file of this name, whole or not.
    m_unfinished = m_remoteName;
    send(Step::Store, QByteArrayLiteral("STOR"), m_remoteName);
}

void FtpClient::onDataConnectFailed(const QString &why)
{
    if (m_step != Step::DataConnect)
        return;
    // A port from EPSV that cannot be reached is given one more chance through PASV. The file is
    // still open, since DataChannel::connectTo() does not touch it.
    if (m_dataViaEpsv) {
        m_pasvOnly = true;
        send(Step::Pasv, QByteArrayLiteral("PASV"));
        return;
    }
    m_step = Step::None;
    m_data->abort();
    postFailure(tr("Cannot open the data connection to %1 port %2: %3")
                    .arg(m_control->peerAddress().toString())
                    .arg(m_dataPort)
                    .arg(why));
}

void FtpClient::openTransfer(const FtpReply &reply)
{
    m_opened = true;
    // The data may take long; the final reply is due once it has ended.
    m_control->holdDeadline();
    const QString name = m_remoteName;
    const QString text = reply.text;
    // Queued before the sending starts, so that transferOpened() comes ahead of the first
    // progress.
    post([this, name, text] {
        m_replyText = text;
        emit transferOpened(name);
    });
    m_data->startSending();
}

// The final reply and the end of the data may come in either order; each is noted, and
// checkStoreDone() acts on the later one.
void FtpClient::handleStore(const FtpReply &reply)
{
    if (reply.isPositive()) {
        m_finalSeen = true;
        m_finalReply = reply;
        // Some servers accept STOR without a preliminary reply; the transfer
        // opens all the same, and counts only once the data has gone.
        if (!m_opened)
            openTransfer(reply);
        checkStoreDone();
        return;
    }
    m_step = Step::None;
    // A refusal before any byte went leaves nothing on the server.
    if (m_data->bytesWritten() == 0)
        m_unfinished.clear();
    // The count above has to be read before this, because abort() drops the writer and
    // bytesWritten() then returns 0.
    m_data->abort();
    postFailure(tr("Cannot store \"%1\"").arg(m_remoteName), reply.text);
}

void FtpClient::onDataProgress(qint64 acknowledged, qint64 total)
{
    // Just the newest figures are kept while a signal waits: reports of 10, 20 and 30 bytes before
    // the next flush give one transferProgress() with 30.
    m_progressAcknowledged = acknowledged;
    m_progressTotal = total;
    if (m_progressPosted)
        return;
    m_progressPosted = true;
    post([this] {
        m_progressPosted = false;
        emit transferProgress(m_progressAcknowledged, m_progressTotal);
    });
}

void FtpClient::onDataEnded()
{
    if (m_step != Step::Store)
        return;
    m_dataEnded = true;
    // openTransfer() suspended the deadline for the length of the data. It runs again now, unless
    // the final reply is already here.
    if (!m_finalSeen)
        m_control->restartDeadline();
    checkStoreDone();
}

void FtpClient::onDataFailed(const QString &why)
{
    if (m_step != Step::Store)
        return;
    // The server has answered STOR: its final reply could only mislead now.
    failConnection(tr("Cannot send \"%1\": %2").arg(m_remoteName, why));
}

void FtpClient::checkStoreDone()
{
    if (!m_finalSeen || !m_dataEnded)
        return;
    m_step = Step::None;
    m_unfinished.clear();
    const QString name = m_remoteName;
    // The size as of opening, which is what the writer was told to send; it outlasts the closing
    // of the file.
    const qint64 bytes = m_data->fileSize();
    const QString text = m_finalReply.text;
    post([this, name, bytes, text] {
        m_replyText = text;
        emit fileSent(name, bytes);
    });
}

void FtpClient::handleQuit(const FtpReply &reply)
{
    if (!reply.isPositive()) {
        // The session is over whatever the answer; the connection is not
        // left open on a server that will not let go.
        const QString text = reply.text;
        resetConnection();
        setState(State::Closed);
        postFailure(tr("The server refused to log off"), text);
        return;
    }
    const QString text = reply.text;
    // Queued, so that it replaces the text after all earlier signals have run and before
    // finished().
    post([this, text] { m_replyText = text; });
    m_step = Step::None;
    // Closing from our side too does not leave us waiting on a server that
    // keeps the connection open.
    m_quitAnswered = true;
    m_control->close();
}

void FtpClient::onClosed()
{
    if (m_state == State::Closing && m_quitAnswered) {
        m_quitAnswered = false;
        resetConnection();
        setState(State::Closed);
        post([this] { emit finished(); });
        return;
    }
    if (m_step == Step::Quit) {
        failConnection(tr("The server closed the connection without answering QUIT"));
        return;
    }
    QString description = tr("The server %1 closed the connection").arg(m_control->host());
    if (m_step == Step::Store || m_step == Step::DataConnect)
        description = tr("%1 while \"%2\" was being sent").arg(description, m_remoteName);
    if (!m_lastReceived.isEmpty())
        description = tr("%1; its last reply was: %2").arg(description, m_lastReceived);
    failConnection(description);
}

} // namespace vurn
