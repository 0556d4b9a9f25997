// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/uploadsession.h"

#include "core/filenames.h"
#include "ftp/datachannel.h"
#include "ftp/ftpclient.h"
#include "history/transferlog.h"

#include <QDateTime>
#include <QFile>

#include <sys/stat.h>

namespace vurn {

namespace {

// The session's own connection, in the log.
constexpr int OwnConnection = 1;

// The waits before each new try: doubled each time, up to a minute.
constexpr int FirstWaitMs = 2000;
constexpr int LongestWaitMs = 60'000;

bool isMismatch(Error::Kind kind)
{
    return kind == Error::Kind::SizeMismatch || kind == Error::Kind::DigestMismatch;
}

} // namespace

void logConnection(FtpClient *client, TransferLog *log, int connection)
{
    // The log only takes note, so it may hear the client's record at once.
    QObject::connect(client, &FtpClient::commandSent, log,
                     [log, connection](const QString &line, const QString &remark) {
                         log->command(line, connection, remark);
                     });
    QObject::connect(client, &FtpClient::replyReceived, log,
                     [log, connection](const QString &text, const QString &remark) {
                         log->reply(text, connection, remark);
                     });
    QObject::connect(client, &FtpClient::encrypted, log,
                     [log, connection](const QString &version, const QString &cipher) {
                         log->tlsStarted(version, cipher, connection);
                     });
    QObject::connect(client, &FtpClient::unencrypted, log, [log, connection] { log->withoutTls(connection); });
    QObject::connect(client, &FtpClient::noted, log,
                     [log, connection](const QString &text) { log->event(text, connection); });
}

UploadSession::UploadSession(FtpClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
    connect(m_client, &FtpClient::loggedIn, this, &UploadSession::onLoggedIn);
    connect(m_client, &FtpClient::probeAnswered, this, &UploadSession::onProbeAnswered);
    connect(m_client, &FtpClient::directoryChanged, this, &UploadSession::onDirectoryChanged);
    connect(m_client, &FtpClient::typeSet, this, &UploadSession::onTypeSet);
    connect(m_client, &FtpClient::transferOpened, this, &UploadSession::onTransferOpened);
    connect(m_client, &FtpClient::transferProgress, this, &UploadSession::onTransferProgress);
    connect(m_client, &FtpClient::fileSent, this, &UploadSession::onFileSent);
    connect(m_client, &FtpClient::finished, this, &UploadSession::onFinished);
    connect(m_client, &FtpClient::failed, this, &UploadSession::onFailed);
    connect(m_client, &FtpClient::certificateUntrusted, this, &UploadSession::onCertificateUntrusted);
    connect(m_client, &FtpClient::tlsNotOffered, this, &UploadSession::onTlsNotOffered);
    connect(m_client, &FtpClient::stateChanged, this,
            [this](FtpClient::State state) { onStateChanged(int(state)); });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &UploadSession::onRetryTimer);
}

void UploadSession::setRetries(int count)
{
    m_retries = qMax(0, count);
    // The rest of a file whose data connection broke goes on the control
    // connection, where the server still answers on it.
    m_client->setKeepsControlAfterDataLoss(m_retries > 0);
}

bool UploadSession::canCure(Error::Kind kind, bool serverReached)
{
    switch (kind) {
    case Error::Kind::RefusedForNow:
        return true;
    case Error::Kind::ConnectionLost:
    case Error::Kind::TimedOut:
    case Error::Kind::HostUnknown:
        // A server never reached in this session is more likely a wrong
        // address than a link that dropped: the user hears of it at once.
        return serverReached;
    default:
        return false;
    }
}

QString UploadSession::retryText(const Error &why, int attempt, int of, int secondsLeft)
{
    QString cause;
    switch (why.kind) {
    case Error::Kind::TimedOut:
        cause = tr("No answer in time");
        break;
    case Error::Kind::HostUnknown:
        cause = tr("Host not found");
        break;
    case Error::Kind::RefusedForNow:
        cause = tr("The server refused for now");
        break;
    default:
        cause = tr("Connection lost");
        break;
    }
    if (secondsLeft <= 0)
        return tr("%1; trying again now (%2 of %3)").arg(cause).arg(attempt).arg(of);
    return tr("%1; trying again in %2 s (%3 of %4)").arg(cause).arg(secondsLeft).arg(attempt).arg(of);
}

void UploadSession::onStateChanged(int state)
{
    if (FtpClient::State(state) == FtpClient::State::Contacted)
        m_serverReached = true;
}

QList<int> UploadSession::unsentFiles() const
{
    QList<int> unsent;
    for (int i = 0; i < m_files.size(); ++i) {
        if (i >= m_done.size() || !m_done.testBit(i))
            unsent.append(i);
    }
    return unsent;
}

int UploadSession::filesWaiting() const
{
    return int(m_putBack.size()) + qMax(0, int(m_files.size()) - m_nextInOrder);
}

void UploadSession::logEvent(const QString &text, int connection)
{
    if (m_log)
        m_log->event(text, connection);
}

int UploadSession::nextWaitMs()
{
    const int used = m_waitsUsed++;
    if (!m_waitsMs.isEmpty())
        return m_waitsMs.at(qMin<qsizetype>(used, m_waitsMs.size() - 1));
    qint64 wait = FirstWaitMs;
    for (int i = 0; i < used && wait < LongestWaitMs; ++i)
        wait *= 2;
    return int(qMin<qint64>(wait, LongestWaitMs));
}

void UploadSession::markForAnotherTry(int index, const Error &why, bool mayHoldPart)
{
    if (isMismatch(why.kind)) {
        // Its copy is not the file: from its start, once.
        m_resume.remove(index);
        m_sentWhole.insert(index);
        return;
    }
    // Only big files are worth the round trips a resume costs.
    struct stat status {};
    if (mayHoldPart && ::stat(m_files.at(index).pathData(), &status) == 0
        && qint64(status.st_size) >= FtpClient::SizeCheckBytes && !m_sentWhole.contains(index))
        m_resume.insert(index);
}

bool UploadSession::tryAgain(const Error &why, int index, bool mayHoldPart)
{
    if (m_triesUsed >= m_retries || m_phase == Phase::LoggingOff || !canCure(why.kind, m_serverReached))
        return false;
    ++m_triesUsed;
    if (index >= 0) {
        markForAnotherTry(index, why, mayHoldPart);
        if (mayHoldPart)
            m_ownCut = index;
        // Any connection may take it, while this one waits.
        m_putBack.prepend(index);
    }
    // A data connection that broke while the server still answers on the
    // control connection needs no new connection: the rest goes at once.
    const bool atOnce = index >= 0 && mayHoldPart && m_phase == Phase::Sending
                        && m_client->state() == FtpClient::State::Connected && !m_client->isBusy();
    const int waitMs = atOnce ? 0 : nextWaitMs();
    const int seconds = (waitMs + 999) / 1000;
    logEvent(atOnce ? tr("Trying again at once on this connection (%1 of %2)").arg(m_triesUsed).arg(m_retries)
                    : tr("Trying again in %1 s (%2 of %3)").arg(seconds).arg(m_triesUsed).arg(m_retries),
             OwnConnection);
    if (!atOnce) {
        m_client->abort();
        m_phase = Phase::WaitingToRetry;
        m_retryTimer.start(waitMs);
    }
    emit retrying(why, m_triesUsed, m_retries, seconds);
    if (isOver())
        return true;
    if (atOnce)
        nextFile();
    else
        finishIfDoneElsewhere();
    return true;
}

void UploadSession::onRetryTimer()
{
    if (m_phase != Phase::WaitingToRetry)
        return;
    if (m_sendingStarted && nothingLeft()) {
        finishIfDoneElsewhere();
        return;
    }
    m_phase = Phase::LoggingOn;
    logEvent(tr("Connecting again (%1 of %2)").arg(m_triesUsed).arg(m_retries), OwnConnection);
    check(m_client->connectToHost());
}

bool UploadSession::nothingLeft() const
{
    return m_putBack.isEmpty() && m_nextInOrder >= m_files.size() && m_outElsewhere == 0
           && m_failedElsewhere == 0 && m_skipRun.isEmpty();
}

void UploadSession::finishIfDoneElsewhere()
{
    if (m_phase != Phase::WaitingToRetry || !m_sendingStarted || !nothingLeft())
        return;
    m_retryTimer.stop();
    logEvent(tr("Every file was sent on the other connections"), OwnConnection);
    m_phase = Phase::LoggingOff;
    m_index = int(m_files.size());
    // The session's own connection is gone already: no QUIT is owed.
    emit loggedOff();
    if (isOver())
        return;
    m_phase = Phase::Finished;
    emit finished();
}

void UploadSession::setRecord(UploadRecord *record, bool skipUnchanged)
{
    if (m_record)
        disconnect(m_record, nullptr, this, nullptr);
    m_record = record;
    m_skipUnchanged = record && skipUnchanged;
    if (m_record)
        connect(m_record, &UploadRecord::checkedAll, this, &UploadSession::onCheckedAll);
    prefetch();
}

void UploadSession::setServer(const ServerKey &server)
{
    m_server = server;
    prefetch();
}

void UploadSession::prefetch()
{
    // The record reads the server's rows while the window is still being
    // drawn and the session logs on.
    if (m_skipUnchanged && !m_server.host.isEmpty())
        m_record->prefetch(m_server);
}

void UploadSession::setLog(TransferLog *log)
{
    if (m_log)
        disconnect(m_client, nullptr, m_log, nullptr);
    m_log = log;
    if (!m_log)
        return;
    logConnection(m_client, m_log, OwnConnection);
}

void UploadSession::start()
{
    if (m_phase != Phase::Ready)
        return;
    m_phase = Phase::LoggingOn;
    if (m_log) {
        // TLS, where it is taken up, follows as a line of its own.
        m_log->beginSession({QDateTime::currentDateTime(), m_server.host, m_server.port, m_server.directory, {}, {}});
    }
    checkRecord();
    check(m_client->connectToHost());
}

void UploadSession::checkRecord()
{
    if (!m_skipUnchanged || m_checkAsked || m_phase > Phase::LoggingOn)
        return;
    m_checkAsked = true;
    if (m_files.isEmpty()) {
        // Nothing to ask the record about: no answer is awaited.
        m_unchangedSize = QList<qint64>{};
        return;
    }
    m_checkTicket = m_record->checkAll(m_server, m_files);
    // At once: the sooner the record starts, the likelier its answers are
    // in when the session comes to the first file.
    m_record->handOver();
}

void UploadSession::logOnAgain()
{
    if (m_phase != Phase::LoggingOn)
        return;
    check(m_client->connectToHost());
}

void UploadSession::onCertificateUntrusted()
{
    if (m_phase != Phase::LoggingOn)
        return;
    if (m_log)
        m_log->event(tr("The server's certificate could not be verified; the user is asked whether to trust it"),
                     OwnConnection);
    emit certificateUntrusted();
}

void UploadSession::onTlsNotOffered()
{
    if (m_phase != Phase::LoggingOn)
        return;
    if (m_log)
        m_log->event(tr("The server %1 does not offer TLS; the user is asked whether to go on unencrypted")
                         .arg(m_client->serverWithoutTls()),
                     OwnConnection);
    emit tlsNotOffered();
}

void UploadSession::stop()
{
    if (m_phase == Phase::Stopped)
        return;
    m_retryTimer.stop();
    if (m_phase == Phase::Sending)
        m_unfinished = m_client->unfinishedFile();
    if (m_unfinished.isEmpty() && m_ownCut >= 0)
        m_unfinished = shownName(m_ownCut);
    if (m_fileUnderWay)
        handleFileFailed(tr("stopped"));
    m_phase = Phase::Stopped;
    m_client->abort();
}

bool UploadSession::check(const Status &status)
{
    if (status)
        return true;
    // A connection that broke has its report on the way: what it refuses
    // since then is no second fault.
    if (m_client->state() == FtpClient::State::Closed)
        return false;
    // Like every other failure: the user is told, and the session waits.
    if (m_log)
        m_log->note(status.error().message, OwnConnection);
    reportFailure(status.error());
    return false;
}

void UploadSession::reportFailure(const Error &error)
{
    m_lastFailure = error;
    emit failed(error);
}

void UploadSession::onLoggedIn()
{
    if (m_phase != Phase::LoggingOn)
        return;
    if (m_probed) {
        // The server answered the probe on an earlier connection.
        m_phase = Phase::ChangingDirectory;
        check(m_client->changeDirectory(m_directory));
        return;
    }
    m_phase = Phase::Probing;
    check(m_client->probe());
}

void UploadSession::onProbeAnswered()
{
    if (m_phase != Phase::Probing)
        return;
    m_probed = true;
    m_phase = Phase::ChangingDirectory;
    check(m_client->changeDirectory(m_directory));
}

void UploadSession::onDirectoryChanged()
{
    if (m_phase != Phase::ChangingDirectory)
        return;
    m_phase = Phase::SettingBinary;
    emit infoText(tr("Uploading..."));
    if (isOver())
        return;
    check(m_client->setBinary());
}

void UploadSession::onTypeSet()
{
    if (m_phase != Phase::SettingBinary)
        return;
    m_phase = Phase::Sending;
    if (m_sendingStarted) {
        logEvent(tr("Logged on again; the files not yet sent follow"), OwnConnection);
        emit sendingResumed();
    } else {
        m_sendingStarted = true;
        m_done = QBitArray(int(m_files.size()));
        emit sendingStarted(int(m_files.size()));
    }
    if (isOver())
        return;
    nextFile();
}

void UploadSession::onTransferOpened(const QString &remoteName)
{
    if (m_phase != Phase::Sending || m_index >= m_files.size() || shownName(m_index) != remoteName)
        return;
    emit replyText(m_client->replyText());
}

void UploadSession::onTransferProgress(qint64 acknowledged, qint64)
{
    if (m_fileUnderWay)
        m_fileBytes = acknowledged;
}

void UploadSession::onFileSent(const QString &remoteName, qint64 bytes)
{
    // Only the file under way can have been sent.
    if (m_phase != Phase::Sending || m_index < 0 || m_index >= m_files.size()
        || shownName(m_index) != remoteName)
        return;
    handleFileSent(m_index, bytes);
    emit replyText(m_client->replyText());
    if (isOver())
        return;
    emit fileSent(m_index, remoteName, bytes);
    if (isOver())
        return;
    nextFile();
}

void UploadSession::onCheckedAll(quint64 ticket, const QList<qint64> &unchangedSize)
{
    if (ticket != m_checkTicket || m_unchangedSize)
        return;
    m_unchangedSize = unchangedSize;
    // Other connections may have logged on before the answers came, and
    // wait for them as the session's own does.
    emit recordAnswered();
    if (isOver())
        return;
    if (!m_waitingForAnswers || m_phase != Phase::Sending)
        return;
    m_waitingForAnswers = false;
    nextFile();
}

void UploadSession::nextFile()
{
    m_parked = false;
    // A loop, not a call per file: a site of thousands of unchanged files is
    // passed over in one go.
    for (;;) {
        if (m_skipUnchanged && !m_unchangedSize) {
            m_waitingForAnswers = true;
            return;
        }
        const int next = nextIndex();
        if (next < 0)
            break;
        if (skipIfUnchanged(next))
            continue;
        if (!reportSkipped())
            return;
        m_index = next;
        startFile(next);
        return;
    }
    if (!reportSkipped())
        return;
    m_index = int(m_files.size());
    // A file still out may come back; one that failed elsewhere leaves the
    // session waiting, as a failure of the client's own does.
    if (m_outElsewhere > 0 || m_failedElsewhere > 0) {
        m_parked = true;
        return;
    }
    m_phase = Phase::LoggingOff;
    check(m_client->quit());
}

QString UploadSession::shownName(int index) const
{
    return displayName(m_files.at(index).stagedName());
}

bool UploadSession::skipIfUnchanged(int index)
{
    if (!m_skipUnchanged || !m_unchangedSize)
        return false;
    const qint64 size = index < m_unchangedSize->size() ? m_unchangedSize->at(index) : -1;
    if (size < 0)
        return false;
    ++m_skipped;
    if (index < m_done.size())
        m_done.setBit(index);
    m_passedOver.append(index);
    m_skipRun.append({index, size});
    return true;
}

bool UploadSession::reportSkipped()
{
    if (m_skipRun.isEmpty())
        return !isOver();
    const QList<TransferLog::Skipped> run = std::exchange(m_skipRun, {});
    qint64 bytes = 0;
    for (const TransferLog::Skipped &file : run)
        bytes += file.bytes;
    if (m_log)
        m_log->filesSkipped(m_files, run);
    emit filesPassedOver(int(run.size()), bytes);
    return !isOver();
}

void UploadSession::startFile(int index)
{
    const File &file = m_files.at(index);
    const QString name = shownName(index);
    emit fileStarted(index, name);
    if (isOver())
        return;
    m_fileBytes = 0;
    m_fileClock.start();
    m_fileUnderWay = true;
    const Status sending = m_resume.contains(index)
                               ? m_client->resumeFile(file.localPath(), file.stagedName().toByteArray())
                               : m_client->sendFile(file.localPath(), file.stagedName().toByteArray());
    if (!sending) {
        handleFileFailed(sending.error().message);
        if (m_client->state() != FtpClient::State::Closed)
            reportFailure(sending.error());
        return;
    }
    recordStart(index, *m_client);
}

void UploadSession::recordStart(int index, const FtpClient &client)
{
    if (!m_record)
        return;
    // The record reads the very file being sent, from the client's own
    // descriptor and what its fstat() said: what it hashes while the file
    // travels is what is sent, at the cost of one dup().
    const DataChannel *data = client.data();
    if (data->fileDescriptor() >= 0)
        m_record->fileStarted(m_server, shownName(index), data->fileDescriptor(),
                              FileFacts{data->fileSize(), data->fileModifiedNs()});
    else
        m_record->fileStarted(m_server, shownName(index), m_files.at(index));
}

void UploadSession::sendingElsewhere(int index, const FtpClient &client)
{
    if (!m_sendingStarted || isOver() || index < 0 || index >= m_files.size())
        return;
    recordStart(index, client);
}

void UploadSession::handleFileSent(int index, qint64 bytes)
{
    m_fileUnderWay = false;
    countSent(index, bytes, m_fileClock.elapsed(), OwnConnection);
}

QString UploadSession::countSent(int index, qint64 bytes, qint64 elapsedMs, int connection)
{
    ++m_sent;
    m_bytesSent += bytes;
    if (index < m_done.size())
        m_done.setBit(index);
    m_resume.remove(index);
    if (m_ownCut == index)
        m_ownCut = -1;
    const QString name = shownName(index);
    if (m_record)
        m_record->fileSent(m_server, name, bytes);
    if (m_log)
        m_log->file(TransferLog::Outcome::Sent, name, bytes, elapsedMs, QString(), connection);
    return name;
}

void UploadSession::handleFileFailed(const QString &why)
{
    if (!m_fileUnderWay)
        return;
    m_fileUnderWay = false;
    const QString name = shownName(m_index);
    if (m_record)
        m_record->fileFailed(m_server, name);
    if (m_log)
        m_log->file(TransferLog::Outcome::Failed, name, m_fileBytes, m_fileClock.elapsed(), why, OwnConnection);
}

int UploadSession::nextIndex()
{
    if (!m_putBack.isEmpty())
        return m_putBack.takeFirst();
    if (m_nextInOrder < m_files.size())
        return m_nextInOrder++;
    return -1;
}

int UploadSession::takeFile()
{
    // While the session's own connection tries again, the others go on.
    if (!m_sendingStarted || isOver() || m_phase == Phase::LoggingOff)
        return -1;
    for (;;) {
        // Further connections wait for the record's answers like the first.
        if (m_skipUnchanged && !m_unchangedSize)
            return -1;
        const int index = nextIndex();
        if (index < 0) {
            reportSkipped();
            return -1;
        }
        if (skipIfUnchanged(index))
            continue;
        if (!reportSkipped())
            return -1;
        ++m_outElsewhere;
        const QString name = shownName(index);
        emit fileStarted(index, name);
        return index;
    }
}

void UploadSession::fileSentElsewhere(int index, qint64 bytes, qint64 elapsedMs, int connection)
{
    if (!m_sendingStarted || isOver() || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    const QString name = countSent(index, bytes, elapsedMs, connection);
    emit fileSent(index, name, bytes);
    if (isOver())
        return;
    resumeIfParked();
    finishIfDoneElsewhere();
}

void UploadSession::putBack(int index, const Error &why, bool mayHoldPart)
{
    if (!m_sendingStarted || isOver() || index < 0 || index >= m_files.size())
        return;
    if (m_retries > 0)
        markForAnotherTry(index, why, mayHoldPart);
    putBack(index);
}

bool UploadSession::retryElsewhere(int index, const Error &why, bool mayHoldPart, int connection)
{
    if (!m_sendingStarted || isOver() || index < 0 || index >= m_files.size())
        return false;
    if (m_triesUsed >= m_retries || !canCure(why.kind, m_serverReached)) {
        // One whole send again after a copy that was not the file.
        if (m_retries == 0 || !isMismatch(why.kind) || m_sentWhole.contains(index))
            return false;
    } else {
        ++m_triesUsed;
    }
    markForAnotherTry(index, why, mayHoldPart);
    logEvent(tr("\"%1\" goes to the queue again (%2 of %3)").arg(shownName(index)).arg(m_triesUsed).arg(m_retries),
             connection);
    putBack(index);
    return true;
}

void UploadSession::putBack(int index)
{
    if (!m_sendingStarted || isOver() || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    // Not sent this time: the record holds nothing for it until it is.
    if (m_record)
        m_record->fileFailed(m_server, shownName(index));
    m_putBack.prepend(index);
    resumeIfParked();
}

void UploadSession::fileFailedElsewhere(int index, const Error &error, int connection)
{
    if (!m_sendingStarted || isOver() || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    ++m_failedElsewhere;
    const QString name = shownName(index);
    if (m_record)
        m_record->fileFailed(m_server, name);
    if (m_log)
        m_log->file(TransferLog::Outcome::Failed, name, 0, 0, error.message, connection);
    reportFailure(error);
}

void UploadSession::resumeIfParked()
{
    if (m_parked && !isOver())
        nextFile();
}

void UploadSession::onFinished()
{
    if (m_phase != Phase::LoggingOff)
        return;
    emit replyText(m_client->replyText());
    if (isOver())
        return;
    emit loggedOff();
    if (isOver())
        return;
    m_phase = Phase::Finished;
    emit finished();
}

void UploadSession::onFailed(const Error &error, const QString &serverText)
{
    if (isOver())
        return;
    const QString description = FtpClient::describe(error.message, serverText);
    const int index = m_fileUnderWay ? m_index : -1;
    // The server may hold part of the file once its transfer was asked for.
    const bool mayHoldPart = m_fileUnderWay && !m_client->unfinishedFile().isEmpty();
    if (m_fileUnderWay)
        handleFileFailed(description);
    else if (m_log)
        m_log->note(description, OwnConnection);
    const Error why{error.kind, description};
    if (index >= 0 && m_retries > 0 && isMismatch(error.kind) && !m_sentWhole.contains(index)
        && m_client->state() == FtpClient::State::Connected && !m_client->isBusy()) {
        // Not the file sent: once more from its start, on this connection.
        markForAnotherTry(index, why, mayHoldPart);
        logEvent(tr("\"%1\" is sent again from its start").arg(shownName(index)), OwnConnection);
        m_putBack.prepend(index);
        nextFile();
        return;
    }
    if (tryAgain(why, index, mayHoldPart))
        return;
    reportFailure(why);
}

} // namespace vurn
