// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/ftpclient.h"

#include "core/filenames.h"
#include "ftp/sendfilewriter.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>

#include <unistd.h>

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

bool hasControlCharacter(const QString &value)
{
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

bool hasControlByte(const QByteArray &value)
{
    for (const char c : value) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7F)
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

// Replies that say the server does not know a command at all, rather than
// that it cannot carry it out here.
bool isUnknownCommand(int code)
{
    return code == 500 || code == 502 || code == 504;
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
    , m_plainWriters([] { return new SendfileWriter; })
    , m_tls(!controlSocket || qobject_cast<QSslSocket *>(controlSocket))
    , m_digest(new FileDigest(this))
{
    connect(m_digest, &FileDigest::finished, this, &FtpClient::compareDigests);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, &FtpClient::onHandshakeTimeout);
    if (auto *tls = qobject_cast<QSslSocket *>(m_control->socket()))
        useTlsSocket(tls);
    connect(m_control, &ControlChannel::lookingUp, this, &FtpClient::onLookingUp);
    connect(m_control, &ControlChannel::connecting, this, &FtpClient::onConnecting);
    connect(m_control, &ControlChannel::connected, this, &FtpClient::onConnected);
    connect(m_control, &ControlChannel::preliminary, this, &FtpClient::onPreliminary);
    connect(m_control, &ControlChannel::answered, this, &FtpClient::onAnswered);
    connect(m_control, &ControlChannel::closed, this, &FtpClient::onClosed);
    connect(m_control, &ControlChannel::failed, this, &FtpClient::onControlFailed);
    connect(m_control, &ControlChannel::commandSent, this, [this](const QByteArray &verb, const QString &argument) {
        const QString line = argument.isNull() ? QString::fromLatin1(verb)
                                               : QString::fromLatin1(verb) + u' ' + argument;
        emit commandSent(line, verb == probeCommand() ? tr("the reachability probe: a command that no server "
                                                           "knows, sent to see that the server answers")
                                                      : QString());
    });
    // Before the reply is taken in: the step is still the one it answers.
    connect(m_control, &ControlChannel::replyReceived, this,
            [this](const FtpReply &reply) { emit replyReceived(reply.text, remarkOn(reply)); });

    connect(m_data, &DataChannel::connected, this, &FtpClient::onDataConnected);
    connect(m_data, &DataChannel::connectFailed, this, &FtpClient::onDataConnectFailed);
    connect(m_data, &DataChannel::progress, this, &FtpClient::onDataProgress);
    connect(m_data, &DataChannel::ended, this, &FtpClient::onDataEnded);
    connect(m_data, &DataChannel::failed, this, &FtpClient::onDataFailed);
}

FtpClient::~FtpClient()
{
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

void FtpClient::setTimeouts(const Timeouts &timeouts)
{
    m_timeouts = timeouts;
    m_control->setTimeouts(timeouts.connectMs, timeouts.replyMs);
    m_data->setTimeouts(timeouts.connectMs, timeouts.dataStallMs);
}

void FtpClient::setWriterFactory(DataChannel::WriterFactory factory)
{
    m_plainWriters = std::move(factory);
    if (!m_tls.isActive())
        m_data->setWriterFactory(m_plainWriters);
}

Status FtpClient::trustCertificate()
{
    return m_tls.trustCertificate();
}

QString FtpClient::serverWithoutTls() const
{
    return m_tls.serverWithoutTls();
}

Status FtpClient::allowPlainFtp(bool always)
{
    return m_tls.allowPlainFtp(always);
}

QString FtpClient::remarkOn(const FtpReply &reply) const
{
    if (m_step == Step::Probe && isProbeAnswer(reply.code))
        return tr("the answer the reachability probe expects: the server is there and answers, no fault");
    return QString();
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
        return failure(Error::Kind::NotReady, tr("Cannot connect: a connection is already open or under way"));
    const Result<ServerAddress> target = parseServerAddress(m_hostBox);
    if (!target)
        return tl::unexpected(target.error());
    if (Status user = checkArgument(m_user, tr("user name")); !user)
        return user;
    if (hasControlCharacter(m_password))
        return failure(Error::Kind::InvalidArgument, tr("The password holds a control character (below 0x20, or 0x7F) and is not sent"));

    if (Status tls = m_tls.begin(target->tls); !tls)
        return tls;
    m_sizeAnswers = SizeAnswers::Unknown;
    m_features = ServerFeatures();
    m_featuresAsked = false;
    m_resume = Resume();
    m_data->setWriterFactory(m_plainWriters);
    m_authenticated = false;
    m_passive.reset();
    m_quitAnswered = false;
    m_replyText.clear();
    m_lastReceived.clear();
    m_step = Step::Connect;
    setState(State::Connecting);
    m_control->connectToHost(target->host, target->port);
    return {};
}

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
    return sendFile(QFile::encodeName(localPath), remoteName.toUtf8());
}

Status FtpClient::sendFile(const QByteArray &localPath, const QByteArray &remoteName)
{
    if (Status ready = checkReady(tr("send a file")); !ready)
        return ready;
    if (Status argument = checkFileName(remoteName); !argument)
        return argument;
    if (Status opened = m_data->openFile(localPath); !opened)
        return opened;

    beginFile(localPath, remoteName);
    askForDataConnection();
    return {};
}

Status FtpClient::resumeFile(const QByteArray &localPath, const QByteArray &remoteName)
{
    if (Status ready = checkReady(tr("send a file")); !ready)
        return ready;
    if (Status argument = checkFileName(remoteName); !argument)
        return argument;
    // A file that cannot be read is found before the server is asked.
    if (Status opened = m_data->openFile(localPath); !opened)
        return opened;

    beginFile(localPath, remoteName);
    m_resume.active = true;
    m_resume.size = m_data->fileSize();
    askSizeBefore();
    return {};
}

void FtpClient::beginFile(const QByteArray &localPath, const QByteArray &remoteName)
{
    // Of the file before, which this connection no longer answers for.
    m_unfinished.clear();
    m_localPath = localPath;
    m_remoteBytes = remoteName;
    m_remoteName = displayName(remoteName);
    m_tls.beginFile();
    m_dataLost.reset();
    m_resume = Resume();
    m_digest->cancel();
}

void FtpClient::askForDataConnection()
{
    m_opened = false;
    m_dataEnded = false;
    m_tls.beginDataConnection();
    m_finalSeen = false;
    m_finalReply = FtpReply();
    m_featWhileConnecting = false;
    m_dataUp = false;
    m_connectFailure.reset();
    // The rest of a file the server holds part of, on every data connection
    // asked for it (a file opened again starts at its first byte).
    if (m_resume.active && (m_resume.way == Resume::Way::Rest || m_resume.way == Resume::Way::Append))
        m_data->setFirstByte(m_resume.held);
    send(Step::Passive, m_passive.command());
}

void FtpClient::askFeaturesWhileConnecting()
{
    // FEAT once per connection, and only for a file that needs it: a
    // session that resumes nothing pays no round trip for it, and one that
    // does asks while its data connection is being made.
    if (!m_resume.active || m_featuresAsked
        || (m_resume.way != Resume::Way::Rest && m_resume.way != Resume::Way::Append))
        return;
    m_featuresAsked = true;
    m_featWhileConnecting = true;
    m_control->send(QByteArrayLiteral("FEAT"));
}

void FtpClient::handleFeatWhileConnecting(const FtpReply &reply)
{
    m_featWhileConnecting = false;
    m_features.read(reply);
    // A server that does not answer FEAT may restart all the same: REST is
    // tried, and its answer says.
    if (m_resume.way == Resume::Way::Rest && m_features.answered && !m_features.restStream)
        m_resume.way = Resume::Way::Append;
    chooseDigest();
    if (const std::optional<QString> failure = std::exchange(m_connectFailure, std::nullopt)) {
        onDataConnectFailed(*failure);
        return;
    }
    if (std::exchange(m_dataUp, false))
        sendTransferCommand();
}

void FtpClient::handleFeat(const FtpReply &reply)
{
    m_features.read(reply);
    finishHeldWhole();
}

void FtpClient::finishHeldWhole()
{
    chooseDigest();
    m_data->abort();
    reportSent();
}

void FtpClient::askSizeBefore()
{
    m_step = Step::SizeBefore;
    m_argument = m_remoteName;
    m_control->send(QByteArrayLiteral("SIZE"), m_remoteBytes);
}

void FtpClient::handleSizeBefore(const FtpReply &reply)
{
    const qint64 size = m_resume.size;
    qint64 held = -1;
    if (reply.code == 213) {
        m_sizeAnswers = SizeAnswers::Yes;
        bool ok = false;
        const qint64 value = reply.text.section(u'\n', -1).mid(4).trimmed().toLongLong(&ok);
        if (ok && value >= 0)
            held = value;
    } else if (isUnknownCommand(reply.code)) {
        m_sizeAnswers = SizeAnswers::No;
    }
    m_resume.held = held;
    if (held > 0 && held == size) {
        // Every byte arrived before the connection went; only the answer
        // was lost.
        emit noted(tr("The server holds all %1 bytes of \"%2\" already").arg(size).arg(m_remoteName));
        m_resume.way = Resume::Way::None;
        m_finalReply = reply;
        // Whether a digest can say more than the size.
        if (!m_featuresAsked) {
            m_featuresAsked = true;
            send(Step::Feat, QByteArrayLiteral("FEAT"));
            return;
        }
        finishHeldWhole();
        return;
    }
    if (held > 0 && held < size) {
        m_resume.way = m_features.answered && !m_features.restStream ? Resume::Way::Append : Resume::Way::Rest;
        emit noted(tr("The server holds %1 of the %2 bytes of \"%3\": the rest follows")
                       .arg(held)
                       .arg(size)
                       .arg(m_remoteName));
        if (m_featuresAsked)
            chooseDigest();
    } else {
        m_resume.way = Resume::Way::Whole;
        emit noted(held < 0 ? tr("The server did not say how much of \"%1\" it holds: the whole file follows")
                                  .arg(m_remoteName)
                            : tr("The server holds %1 bytes of \"%2\", not a part of its %3: the whole file follows")
                                  .arg(held)
                                  .arg(m_remoteName)
                                  .arg(size));
    }
    askForDataConnection();
}

void FtpClient::sendTransferCommand()
{
    m_argument = m_remoteName;
    if (m_resume.active && m_resume.way == Resume::Way::Rest) {
        m_step = Step::Rest;
        m_control->send(QByteArrayLiteral("REST"), QString::number(m_resume.held));
        return;
    }
    m_step = Step::Store;
    if (m_resume.active && m_resume.way == Resume::Way::Append)
        m_control->send(QByteArrayLiteral("APPE"), m_remoteBytes);
    else
        m_control->send(QByteArrayLiteral("STOR"), m_remoteBytes);
}

void FtpClient::handleRest(const FtpReply &reply)
{
    if (reply.code == 350) {
        m_step = Step::Store;
        m_control->send(QByteArrayLiteral("STOR"), m_remoteBytes);
        return;
    }
    // The data connection is open and unused: APPE takes it.
    m_resume.refusals << tr("REST: %1").arg(reply.text);
    emit noted(tr("The server does not restart \"%1\" where it stopped; it is appended to instead")
                   .arg(m_remoteName));
    m_resume.way = Resume::Way::Append;
    m_step = Step::Store;
    m_control->send(QByteArrayLiteral("APPE"), m_remoteBytes);
}

bool FtpClient::tryNextWay(const FtpReply &reply)
{
    if (!m_resume.active || m_opened || m_data->bytesWritten() > 0)
        return false;
    // Refusals of the command itself; a busy server or a data connection
    // that failed (425, 522 and the like) is no answer about the way.
    static const QList<int> refusals{500, 501, 502, 504, 550, 553};
    if (!refusals.contains(reply.code))
        return false;
    const QByteArray verb = m_resume.way == Resume::Way::Append ? QByteArrayLiteral("APPE") : QByteArrayLiteral("STOR");
    m_resume.refusals << tr("%1: %2").arg(QString::fromLatin1(verb), reply.text);
    if (m_resume.way == Resume::Way::Whole)
        return false;
    m_data->abort();
    if (Status opened = m_data->openFile(m_localPath); !opened) {
        m_step = Step::None;
        postFailure(opened.error().kind, opened.error().message);
        return true;
    }
    if (m_resume.way == Resume::Way::Rest) {
        m_resume.way = Resume::Way::Append;
        emit noted(tr("The server refused to store the rest of \"%1\" after REST; it is appended to instead")
                       .arg(m_remoteName));
    } else {
        // The whole file again: nothing of the server's copy stays, so
        // there is nothing to check but the size.
        m_resume.way = Resume::Way::Whole;
        m_resume.hashVerb.clear();
        m_digest->cancel();
        emit noted(tr("The server refused to append to \"%1\"; the whole file follows").arg(m_remoteName));
    }
    askForDataConnection();
    return true;
}

void FtpClient::chooseDigest()
{
    const std::optional<ServerFeatures::DigestCommand> chosen = m_features.digestCommand();
    if (!chosen)
        return;
    m_resume.hashVerb = chosen->verb;
    m_resume.hashArgument = chosen->hashAlgorithm;
    m_resume.digestLength = chosen->length;
    const int fd = m_data->fileDescriptor() >= 0 ? ::dup(m_data->fileDescriptor()) : -1;
    if (fd < 0) {
        m_resume.hashVerb.clear();
        return;
    }
    // Read while the rest travels.
    m_digest->start(fd, chosen->algorithm);
}

void FtpClient::checkDigest()
{
    if (!m_resume.hashArgument.isEmpty()) {
        m_step = Step::OptsHash;
        m_control->send(QByteArrayLiteral("OPTS"), QStringLiteral("HASH ") + QString::fromLatin1(m_resume.hashArgument));
        return;
    }
    m_step = Step::Hash;
    m_argument = m_remoteName;
    m_control->send(m_resume.hashVerb, m_remoteBytes);
}

void FtpClient::handleHash(const FtpReply &reply)
{
    if (m_step == Step::OptsHash) {
        if (!reply.isPositive()) {
            emit noted(tr("The server would not select %1 for HASH: \"%2\" is checked by its size only")
                           .arg(QString::fromLatin1(m_resume.hashArgument), m_remoteName));
            m_resume.digestDone = true;
            m_digest->cancel();
            reportSent();
            return;
        }
        m_resume.hashArgument.clear();
        checkDigest();
        return;
    }
    const QByteArray found = digestInReply(reply, m_resume.digestLength);
    if (found.isEmpty()) {
        emit noted(tr("The server gave no digest of \"%1\": it is checked by its size only").arg(m_remoteName));
        m_resume.digestDone = true;
        m_digest->cancel();
        reportSent();
        return;
    }
    m_resume.serverDigest = found;
    compareDigests();
}

void FtpClient::compareDigests()
{
    if (m_step != Step::Hash || !m_resume.serverDigest || m_digest->isRunning() || !m_digest->result())
        return;
    const QByteArray local = *m_digest->result();
    const QByteArray server = *m_resume.serverDigest;
    const QString verb = QString::fromLatin1(m_resume.hashVerb);
    if (local.isEmpty()) {
        m_step = Step::None;
        postFailure(Error::Kind::FileAccess,
                    tr("Cannot read \"%1\" again to compare it with the server's copy").arg(m_remoteName));
        return;
    }
    if (local != server) {
        m_step = Step::None;
        postFailure(Error::Kind::DigestMismatch,
                    tr("The server's copy of \"%1\" is not the file sent: %2 gives another digest")
                        .arg(m_remoteName, verb),
                    m_lastReceived);
        return;
    }
    emit noted(tr("The server holds \"%1\" whole: %2 gives the local file's digest").arg(m_remoteName, verb));
    m_resume.digestDone = true;
    reportSent();
}

void FtpClient::finishDataLoss(const QString &serverText)
{
    const Error lost = *m_dataLost;
    m_dataLost.reset();
    m_step = Step::None;
    m_data->abort();
    m_digest->cancel();
    postFailure(lost.kind, lost.message, serverText);
}

bool FtpClient::retryWithControlSession(const FtpReply &reply)
{
    if (!m_tls.retryWithControlSession(reply.code, m_data->bytesWritten() == 0))
        return false;
    m_data->abort();
    emit noted(tr("The server refused the encrypted data connection for \"%1\" (%2); trying once more, resuming "
                  "the control connection's own TLS session")
                   .arg(m_remoteName, reply.text));
    if (const Status opened = m_data->openFile(m_localPath); !opened) {
        m_step = Step::None;
        postFailure(opened.error().kind, opened.error().message);
        return true;
    }
    askForDataConnection();
    return true;
}

Status FtpClient::quit()
{
    if (m_step != Step::None)
        return failure(Error::Kind::NotReady, tr("Cannot log off while the previous operation is still under way"));
    if (m_state != State::Connected)
        return failure(Error::Kind::NotReady, tr("Cannot log off: not connected"));
    send(Step::Quit, QByteArrayLiteral("QUIT"));
    setState(State::Closing);
    return {};
}

void FtpClient::abort()
{
    m_outbox.clear();
    m_progressPosted = false;
    resetConnection();
    m_state = State::Closed;
}

Status FtpClient::checkReady(const QString &operation) const
{
    if (m_step != Step::None)
        return failure(Error::Kind::NotReady, tr("Cannot %1 while the previous operation is still under way").arg(operation));
    if (m_state != State::Connected || !m_authenticated)
        return failure(Error::Kind::NotReady, tr("Cannot %1: not connected").arg(operation));
    return {};
}

Status FtpClient::checkArgument(const QString &value, const QString &what)
{
    if (value.isEmpty())
        return failure(Error::Kind::InvalidArgument, tr("No %1 is given").arg(what));
    // A CR or LF would end the command early and let the rest pass as a
    // second command of the value's choosing.
    if (hasControlCharacter(value))
        return failure(Error::Kind::InvalidArgument, tr("The %1 \"%2\" holds a control character (below 0x20, or 0x7F) and is not sent")
                           .arg(what, visible(value)));
    return {};
}

Status FtpClient::checkFileName(const QByteArray &name)
{
    if (name.isEmpty())
        return failure(Error::Kind::InvalidArgument, tr("No file name is given"));
    // A CR or LF would end the STOR line early and let the rest of the name
    // pass as a command of its own; a NUL would cut the name short.
    if (hasControlByte(name))
        return failure(Error::Kind::InvalidArgument, tr("The file name \"%1\" holds a control character (below 0x20, or 0x7F) and is not sent")
                           .arg(visible(displayName(name))));
    return {};
}

void FtpClient::send(Step step, const QByteArray &verb, const QString &argument)
{
    m_step = step;
    m_argument = argument;
    m_control->send(verb, argument);
}

void FtpClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    post([this, state] { emit stateChanged(state); });
}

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
    const QPointer<FtpClient> self(this);
    while (!m_outbox.isEmpty()) {
        const std::function<void()> emission = m_outbox.takeFirst();
        emission();
        if (!self)
            return;
    }
    m_flushing = false;
}

void FtpClient::postReply(const FtpReply &reply, void (FtpClient::*signal)())
{
    const QString text = reply.text;
    post([this, text, signal] {
        m_replyText = text;
        emit(this->*signal)();
    });
}

void FtpClient::postFailure(Error::Kind kind, const QString &what, const QString &serverText)
{
    post([this, kind, what, serverText] {
        if (!serverText.isEmpty())
            m_replyText = serverText;
        emit failed(Error{kind, what}, serverText);
    });
}

void FtpClient::postRefusal(const QString &what, const FtpReply &reply)
{
    postFailure(refusalKind(reply), what, reply.text);
}

void FtpClient::failConnection(Error::Kind kind, const QString &description)
{
    QString what = description;
    if ((m_step == Step::Store || m_step == Step::DataConnect || m_step == Step::Size || m_step == Step::SizeBefore
         || m_step == Step::Rest || m_step == Step::Hash || m_step == Step::OptsHash)
        && !description.contains(m_remoteName))
        what = tr("%1, while \"%2\" was being sent").arg(description, m_remoteName);
    resetConnection();
    setState(State::Closed);
    postFailure(kind, what);
}

void FtpClient::protocolError(const QString &what, const FtpReply &reply)
{
    failConnection(Error::Kind::ProtocolBroken, tr("%1, which breaks the protocol: %2").arg(what, reply.text));
}

void FtpClient::resetConnection()
{
    m_control->abort();
    m_data->abort();
    m_handshakeTimer.stop();
    m_digest->cancel();
    m_dataLost.reset();
    m_featWhileConnecting = false;
    m_dataUp = false;
    m_connectFailure.reset();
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

void FtpClient::onControlFailed(const Error &error)
{
    if (m_step == Step::TlsHandshake && m_tls.rejectedCertificate()) {
        // Not a failure to show: the user is asked about the certificate.
        resetConnection();
        setState(State::Closed);
        post([this] { emit certificateUntrusted(); });
        return;
    }
    failConnection(error.kind, error.message);
}

void FtpClient::onSslErrors(const QList<QSslError> &errors)
{
    if (m_step != Step::TlsHandshake)
        return;
    m_tls.judgeCertificate(errors, m_control->host(), m_control->port());
}

void FtpClient::onEncrypted()
{
    if (m_step != Step::TlsHandshake)
        return;
    m_handshakeTimer.stop();
    // Named copies, not a structured binding: a lambda may not capture one
    // in every compiler the tree is built with.
    const auto established = m_tls.established(m_control->host(), m_control->port());
    const QString version = established.first;
    const QString cipher = established.second;
    emit encrypted(version, cipher);
    post([this, version, cipher] { emit tlsStarted(version, cipher); });
    sendUser();
}

void FtpClient::onHandshakeTimeout()
{
    if (m_step != Step::TlsHandshake)
        return;
    failConnection(Error::Kind::TimedOut, tr("The TLS handshake with %1 did not finish within %2 s")
                       .arg(m_control->host())
                       .arg(m_timeouts.replyMs / 1000.0));
}

void FtpClient::onPreliminary(const FtpReply &reply)
{
    m_lastReceived = reply.text;
    switch (m_step) {
    case Step::Passive:
        protocolError(tr("The server answered %1 with a preliminary reply").arg(QString::fromLatin1(m_passive.command())),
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
    case Step::AuthTls:
        handleAuthTls(reply);
        return;
    case Step::Pbsz:
    case Step::Prot:
        handleDataProtection(reply);
        return;
    case Step::Probe:
        m_step = Step::None;
        if (isProbeAnswer(reply.code))
            postReply(reply, &FtpClient::probeAnswered);
        else
            postFailure(reply.isPositive() ? Error::Kind::ProtocolBroken : refusalKind(reply),
                        tr("The server did not take the command %1 for an unknown one")
                            .arg(QString::fromLatin1(probeCommand())),
                        reply.text);
        return;
    case Step::ChangeDirectory:
        m_step = Step::None;
        if (reply.isPositive())
            postReply(reply, &FtpClient::directoryChanged);
        else
            postRefusal(tr("Cannot change to the directory \"%1\"").arg(m_argument), reply);
        return;
    case Step::Binary:
        m_step = Step::None;
        if (reply.isPositive())
            postReply(reply, &FtpClient::typeSet);
        else
            postRefusal(tr("The server refused binary transfers (TYPE I)"), reply);
        return;
    case Step::Passive:
        handlePassive(reply);
        return;
    case Step::Store:
        handleStore(reply);
        return;
    case Step::Size:
        handleSize(reply);
        return;
    case Step::Quit:
        handleQuit(reply);
        return;
    case Step::Feat:
        handleFeat(reply);
        return;
    case Step::SizeBefore:
        handleSizeBefore(reply);
        return;
    case Step::Rest:
        handleRest(reply);
        return;
    case Step::OptsHash:
    case Step::Hash:
        handleHash(reply);
        return;
    case Step::DataConnect:
        if (m_featWhileConnecting)
            handleFeatWhileConnecting(reply);
        return;
    case Step::None:
    case Step::Connect:
    case Step::TlsHandshake:
        // The channel pairs replies with commands: none can come here.
        return;
    }
}

void FtpClient::handleLogin(const FtpReply &reply)
{
    if (m_step == Step::Greeting) {
        if (!reply.isPositive()) {
            failConnection(refusalKind(reply),
                           tr("The server %1 refused the connection: %2").arg(m_control->host(), reply.text));
            return;
        }
        setState(State::Authenticating);
        const TlsNegotiation::Decision decision = m_tls.afterGreeting(m_control->host(), m_control->port());
        if (decision.action == TlsNegotiation::Decision::Action::AskForTls) {
            send(Step::AuthTls, QByteArrayLiteral("AUTH"), QStringLiteral("TLS"));
            return;
        }
        if (!decision.note.isEmpty())
            emit noted(decision.note);
        sendUser();
        return;
    }
    if (reply.isPositive()) {
        // Some servers let an anonymous user in at USER, without a password.
        if (m_tls.isActive()) {
            m_loginReply = reply;
            send(Step::Pbsz, QByteArrayLiteral("PBSZ"), QStringLiteral("0"));
            return;
        }
        becomeLoggedIn(reply);
        return;
    }
    if (m_step == Step::User && reply.code == 331) {
        send(Step::Pass, QByteArrayLiteral("PASS"), m_password);
        return;
    }
    if (reply.code == 332) {
        failConnection(Error::Kind::LogOnRefused,
                       tr("The server asks for an account, which this program cannot give: %1").arg(reply.text));
        return;
    }
    // A full server says so with a 4xx reply: that passes.
    const Error::Kind kind = refusalKind(reply) == Error::Kind::RefusedForNow ? Error::Kind::RefusedForNow
                                                                             : Error::Kind::LogOnRefused;
    if (m_step == Step::User)
        failConnection(kind, tr("The server refused the user name \"%1\": %2").arg(m_user, reply.text));
    else
        failConnection(kind, tr("The server refused the log-in: %1").arg(reply.text));
}

void FtpClient::sendUser()
{
    if (!m_tls.isActive())
        emit unencrypted();
    send(Step::User, QByteArrayLiteral("USER"), m_user);
    setState(State::Authenticating);
}

void FtpClient::useTlsSocket(QSslSocket *tls)
{
    if (m_tls.socket() == tls)
        return;
    m_tls.useSocket(tls);
    connect(tls, &QSslSocket::encrypted, this, &FtpClient::onEncrypted);
    // Direct: the answer has to be given inside the handshake.
    connect(tls, &QSslSocket::sslErrors, this, &FtpClient::onSslErrors, Qt::DirectConnection);
}

void FtpClient::handleAuthTls(const FtpReply &reply)
{
    const QString host = m_control->host();
    const TlsNegotiation::Decision decision = m_tls.answerToAuthTls(reply, host, m_control->port());
    switch (decision.action) {
    case TlsNegotiation::Decision::Action::Handshake: {
        // The control connection is a plain socket until now: the TLS
        // library is loaded only for a server that takes up TLS.
        QString why;
        QSslSocket *tls = m_control->takeUpTls(&why);
        if (!tls) {
            failConnection(Error::Kind::TlsFailed,
                           tr("The TLS handshake with %1 could not start; nothing was sent: %2").arg(host, why));
            return;
        }
        useTlsSocket(tls);
        m_step = Step::TlsHandshake;
        m_handshakeTimer.start(m_timeouts.replyMs);
        m_tls.startHandshake(host);
        return;
    }
    case TlsNegotiation::Decision::Action::LogOn:
        emit noted(decision.note);
        sendUser();
        return;
    case TlsNegotiation::Decision::Action::AskUser:
        resetConnection();
        setState(State::Closed);
        post([this] { emit tlsNotOffered(); });
        return;
    case TlsNegotiation::Decision::Action::Fail:
        failConnection(decision.error.kind, decision.error.message);
        return;
    case TlsNegotiation::Decision::Action::AskForTls:
        // AUTH TLS is asked for once, after the greeting: no answer to it asks again.
        return;
    }
}

void FtpClient::handleDataProtection(const FtpReply &reply)
{
    if (!reply.isPositive()) {
        const Error refused = TlsNegotiation::protectionRefused(
            reply, m_step == Step::Pbsz ? QStringLiteral("PBSZ 0") : QStringLiteral("PROT P"), m_control->host());
        failConnection(refused.kind, refused.message);
        return;
    }
    if (m_step == Step::Pbsz) {
        send(Step::Prot, QByteArrayLiteral("PROT"), QStringLiteral("P"));
        return;
    }
    m_data->setWriterFactory(m_tls.dataWriters(m_control->host()));
    becomeLoggedIn(m_loginReply);
}

void FtpClient::becomeLoggedIn(const FtpReply &reply)
{
    m_step = Step::None;
    m_authenticated = true;
    setState(State::Connected);
    postReply(reply, &FtpClient::loggedIn);
}

void FtpClient::handlePassive(const FtpReply &reply)
{
    const QString command = QString::fromLatin1(m_passive.command());
    const PassiveMode::Answer answer = m_passive.take(reply);
    switch (answer.action) {
    case PassiveMode::Answer::Action::Connect:
        m_step = Step::DataConnect;
        // The host we are talking to, whatever address the reply named.
        m_data->connectTo(m_control->peerAddress(), answer.port);
        askFeaturesWhileConnecting();
        return;
    case PassiveMode::Answer::Action::FallBack:
        send(Step::Passive, m_passive.command());
        return;
    case PassiveMode::Answer::Action::Broken:
        protocolError(tr("The server answered %1 with a reply that opens no passive port").arg(command), reply);
        return;
    case PassiveMode::Answer::Action::Unreadable:
        m_step = Step::None;
        m_data->abort();
        postFailure(Error::Kind::ProtocolBroken, tr("Cannot understand the server's passive-mode reply"), reply.text);
        return;
    case PassiveMode::Answer::Action::Refused:
        m_step = Step::None;
        m_data->abort();
        postRefusal(tr("The server refused a passive data connection for \"%1\"").arg(m_remoteName), reply);
        return;
    }
}

void FtpClient::onDataConnected()
{
    if (m_step != Step::DataConnect)
        return;
    // From here on the server may hold a file of this name, whole or not.
    m_unfinished = m_remoteName;
    // FEAT's answer says how the rest goes.
    if (m_featWhileConnecting) {
        m_dataUp = true;
        return;
    }
    sendTransferCommand();
}

void FtpClient::onDataConnectFailed(const QString &why)
{
    if (m_step != Step::DataConnect)
        return;
    // The answer to FEAT comes first: the control connection is in step.
    if (m_featWhileConnecting) {
        m_connectFailure = why;
        return;
    }
    if (m_passive.fallBackAfterConnectFailure()) {
        send(Step::Passive, m_passive.command());
        return;
    }
    m_step = Step::None;
    m_data->abort();
    postFailure(Error::Kind::ConnectionLost,
                tr("Cannot open the data connection to %1 port %2: %3")
                    .arg(m_control->peerAddress().toString())
                    .arg(m_passive.port())
                    .arg(why));
}

void FtpClient::openTransfer(const FtpReply &reply)
{
    m_opened = true;
    // The data may take long; the final reply is due once it has ended.
    m_control->holdDeadline();
    const QString name = m_remoteName;
    const QString text = reply.text;
    post([this, name, text] {
        m_replyText = text;
        emit transferOpened(name);
    });
    m_data->startSending();
}

void FtpClient::handleStore(const FtpReply &reply)
{
    if (m_dataLost) {
        finishDataLoss(reply.isPositive() ? QString() : reply.text);
        return;
    }
    if (reply.isPositive() && m_tls.dataLostInHandshake()) {
        failConnection(Error::Kind::TlsFailed,
                       tr("The server %1 answered \"%2\" for \"%3\", whose data connection it did not take up")
                           .arg(m_control->host(), reply.text, m_remoteName));
        return;
    }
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
    if (retryWithControlSession(reply))
        return;
    if (tryNextWay(reply))
        return;
    if (m_resume.active && m_resume.held > 0 && !m_opened && m_data->bytesWritten() == 0) {
        // The server keeps the part it has, and nothing more can be sent.
        m_step = Step::None;
        m_data->abort();
        m_digest->cancel();
        postFailure(refusalKind(reply),
                    tr("The server holds \"%1\" cut short, %2 of its %3 bytes, and refused to take the rest "
                       "or the whole file again (%4)")
                        .arg(m_remoteName)
                        .arg(m_resume.held)
                        .arg(m_resume.size)
                        .arg(m_resume.refusals.join(QStringLiteral("; "))),
                    reply.text);
        return;
    }
    m_step = Step::None;
    // A refusal before any byte went leaves nothing on the server.
    const bool nothingSent = m_data->bytesWritten() == 0;
    if (nothingSent)
        m_unfinished.clear();
    m_data->abort();
    if (m_tls.triedControlSession() && nothingSent) {
        postFailure(Error::Kind::TlsRefused,
                    tr("The server refused the encrypted data connection for \"%1\" even when it resumed the "
                       "control connection's TLS session, which servers that require session reuse ask for")
                        .arg(m_remoteName),
                    reply.text);
        return;
    }
    postRefusal(tr("Cannot store \"%1\"").arg(m_remoteName), reply);
}

void FtpClient::onDataProgress(qint64 acknowledged, qint64 total)
{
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
    if (!m_finalSeen)
        m_control->restartDeadline();
    checkStoreDone();
}

void FtpClient::onDataFailed(const Error &why)
{
    if (m_step != Step::Store)
        return;
    if (m_tls.awaitReplyAfterHandshakeLoss(why, m_data->bytesWritten() == 0, m_finalSeen)) {
        m_control->restartDeadline();
        return;
    }
    if (m_keepAfterDataLoss && (why.kind == Error::Kind::ConnectionLost || why.kind == Error::Kind::TimedOut)
        && m_control->isOpen()) {
        // The server tells of the broken transfer on the control
        // connection, which then goes on: its answer is due from now.
        m_dataLost = Error{why.kind, tr("Cannot send \"%1\": %2").arg(m_remoteName, why.message)};
        m_data->abort();
        if (m_finalSeen) {
            finishDataLoss(QString());
            return;
        }
        m_control->restartDeadline();
        return;
    }
    // The server has answered STOR: its final reply could only mislead now.
    failConnection(why.kind, tr("Cannot send \"%1\": %2").arg(m_remoteName, why.message));
}

void FtpClient::checkStoreDone()
{
    if (!m_finalSeen || !m_dataEnded)
        return;
    // Small files cost no round trip more; a server that does not know SIZE
    // is asked once.
    if (m_data->fileSize() >= SizeCheckBytes && m_sizeAnswers != SizeAnswers::No) {
        m_step = Step::Size;
        m_argument = m_remoteName;
        m_control->send(QByteArrayLiteral("SIZE"), m_remoteBytes);
        return;
    }
    reportSent();
}

void FtpClient::handleSize(const FtpReply &reply)
{
    const qint64 sent = m_data->fileSize();
    if (reply.code == 213) {
        m_sizeAnswers = SizeAnswers::Yes;
        const QString last = reply.text.section(u'\n', -1);
        bool ok = false;
        const qint64 held = last.mid(4).trimmed().toLongLong(&ok);
        if (ok && held == sent) {
            emit noted(tr("The server holds \"%1\" whole: SIZE gives the %2 bytes sent").arg(m_remoteName).arg(sent));
            reportSent();
            return;
        }
        // The server may hold the file cut short or changed: it stays
        // unfinished, and the staged copy stays for the next upload.
        m_step = Step::None;
        if (!ok) {
            postFailure(Error::Kind::ProtocolBroken,
                        tr("The server gave no size for \"%1\" after storing it, so it cannot count as sent")
                            .arg(m_remoteName),
                        reply.text);
            return;
        }
        postFailure(Error::Kind::SizeMismatch,
                    tr("The server holds %1 bytes of \"%2\" after storing it, not the %3 bytes sent")
                        .arg(held)
                        .arg(m_remoteName)
                        .arg(sent),
                    reply.text);
        return;
    }
    if (isUnknownCommand(reply.code)) {
        m_sizeAnswers = SizeAnswers::No;
        emit noted(tr("The server does not answer SIZE: the files it stores are not checked"));
    } else {
        emit noted(tr("The server did not give the size of \"%1\": it is not checked").arg(m_remoteName));
    }
    reportSent();
}

void FtpClient::reportSent()
{
    if (m_resume.active && !m_resume.hashVerb.isEmpty() && !m_resume.digestDone) {
        checkDigest();
        return;
    }
    if (m_resume.active && m_resume.way != Resume::Way::Whole) {
        const qint64 before = qMax<qint64>(0, m_resume.held);
        emit noted(tr("\"%1\" is whole on the server: %2 bytes sent now after the %3 it held")
                       .arg(m_remoteName)
                       .arg(m_resume.size - before)
                       .arg(before));
    }
    m_step = Step::None;
    m_unfinished.clear();
    const QString name = m_remoteName;
    const qint64 bytes = m_resume.active ? m_resume.size : m_data->fileSize();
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
        postFailure(refusalKind(reply), tr("The server refused to log off"), text);
        return;
    }
    const QString text = reply.text;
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
        failConnection(Error::Kind::ConnectionLost, tr("The server closed the connection without answering QUIT"));
        return;
    }
    if (m_step == Step::TlsHandshake) {
        failConnection(Error::Kind::TlsFailed,
                       tr("The server %1 closed the connection during the TLS handshake; nothing was sent")
                           .arg(m_control->host()));
        return;
    }
    QString description = tr("The server %1 closed the connection").arg(m_control->host());
    if (m_step == Step::Store || m_step == Step::DataConnect || m_step == Step::Size || m_step == Step::SizeBefore
        || m_step == Step::Rest || m_step == Step::Hash || m_step == Step::OptsHash)
        description = tr("%1 while \"%2\" was being sent").arg(description, m_remoteName);
    if (!m_lastReceived.isEmpty())
        description = tr("%1; its last reply was: %2").arg(description, m_lastReceived);
    failConnection(Error::Kind::ConnectionLost, description);
}

} // namespace vurn
