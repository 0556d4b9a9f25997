// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/uploadsession.h"

#include "core/filenames.h"
#include "ftp/datachannel.h"
#include "ftp/ftpclient.h"
#include "history/transferlog.h"

#include <QDateTime>
#include <QFile>

namespace vurn {

namespace {

// The session's own connection, in the log.
constexpr int OwnConnection = 1;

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
    if (m_phase == Phase::Sending)
        m_unfinished = m_client->unfinishedFile();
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
    m_phase = Phase::Probing;
    check(m_client->probe());
}

void UploadSession::onProbeAnswered()
{
    if (m_phase != Phase::Probing)
        return;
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
    emit sendingStarted(int(m_files.size()));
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
    const Status sending = m_client->sendFile(file.localPath(), file.stagedName().toByteArray());
    if (!sending) {
        handleFileFailed(sending.error().message);
        if (m_client->state() != FtpClient::State::Closed)
            reportFailure(sending.error());
        return;
    }
    // The record reads the very file being sent, from the client's own
    // descriptor and what its fstat() said: what it hashes while the file
    // travels is what is sent, at the cost of one dup().
    if (m_record) {
        const DataChannel *data = m_client->data();
        if (data->fileDescriptor() >= 0)
            m_record->fileStarted(m_server, name, data->fileDescriptor(),
                                  FileFacts{data->fileSize(), data->fileModifiedNs()});
        else
            m_record->fileStarted(m_server, name, file);
    }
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
    if (m_phase != Phase::Sending)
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
        if (m_record)
            m_record->fileStarted(m_server, name, m_files.at(index));
        return index;
    }
}

void UploadSession::fileSentElsewhere(int index, qint64 bytes, qint64 elapsedMs, int connection)
{
    if (m_phase != Phase::Sending || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    const QString name = countSent(index, bytes, elapsedMs, connection);
    emit fileSent(index, name, bytes);
    resumeIfParked();
}

void UploadSession::putBack(int index)
{
    if (m_phase != Phase::Sending || index < 0 || index >= m_files.size())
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
    if (m_phase != Phase::Sending || index < 0 || index >= m_files.size())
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
    if (m_fileUnderWay)
        handleFileFailed(description);
    else if (m_log)
        m_log->note(description, OwnConnection);
    reportFailure(Error{error.kind, description});
}

} // namespace vurn
