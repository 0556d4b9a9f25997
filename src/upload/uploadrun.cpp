// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/uploadrun.h"

#include "ftp/ftpclient.h"
#include "ftp/serveraddress.h"
#include "history/transferlog.h"
#include "upload/connectionpool.h"
#include "upload/tlshistorysettings.h"
#include "upload/uploadsession.h"

namespace vurn {

UploadRun::UploadRun(const UploadSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_trust(settings.trustedThisRun.withStored())
    , m_client(makeClient(this))
    , m_session(new UploadSession(m_client, this))
    , m_pool(new ConnectionPool(m_session, m_client, this))
{
    // Only the session's own connection learns and keeps what the server's
    // TLS is; the others follow the choices made on it.
    m_client->setTlsHistory(storedTlsHistory());
    // The record knows a server by host, port and directory, whatever scheme
    // the host box gave; a box that does not parse fails the log-on anyway.
    if (const Result<ServerAddress> target = parseServerAddress(m_settings.hostBox))
        m_session->setServer({target->host, target->port, m_settings.directory});
    m_session->setRecord(m_settings.record, m_settings.skipUnchanged);
    if (m_settings.log) {
        m_settings.log->setSecret(m_settings.member.password);
        m_session->setLog(m_settings.log);
    }
    m_session->setDirectory(m_settings.directory);
    m_session->setRetries(m_settings.retries);
    m_pool->setClientFactory([this] { return makeClient(this); });
    setConnections(m_settings.connections);
    connect(m_session, &UploadSession::loggedOff, this, &UploadRun::onLoggedOff);
}

UploadRun::~UploadRun()
{
    // The connections are dropped before anything they report to is gone.
    m_pool->stop();
    delete m_pool;
    m_session->stop();
    delete m_session;
    delete m_client;
}

FtpClient *UploadRun::makeClient(QObject *parent) const
{
    auto *client = new FtpClient(parent);
    client->setUser(QStringLiteral("anonymous"));
    client->setPassword(m_settings.member.emailAddress);
    // Whatever the user trusted for this upload lets every connection in.
    client->setTrustedCertificates(m_trust);
    client->setHost(m_settings.hostBox);
    return client;
}

void UploadRun::setFiles(const QList<StagedFile> &files)
{
    m_session->setFiles(files);
    m_session->checkRecord();
}

void UploadRun::setConnections(int count)
{
    m_pool->setMaxConnections(qBound(1, count, int(ConnectionPool::MostConnections)));
}

Status UploadRun::start()
{
    if (const Status folders = checkStagingFolderForUpload(m_settings.sourceFolder, m_settings.stagingFolder,
                                                           m_settings.deleteAfterUpload);
        !folders)
        return folders;
    m_clock.start();
    m_pool->setDirectory(m_settings.directory);
    m_session->start();
    return {};
}

void UploadRun::stop()
{
    m_pool->stop();
    m_session->stop();
}

Status UploadRun::trustCertificate(bool always)
{
    const FtpClient::UntrustedCertificate untrusted = m_client->untrustedCertificate();
    // Into this run's list, which every connection of the upload reads.
    Status trusted = m_client->trustCertificate();
    if (trusted && always)
        trusted = storedTrustedCertificates().trust(untrusted.host, untrusted.port, untrusted.certificate);
    return trusted;
}

void UploadRun::logOnAgain()
{
    m_session->logOnAgain();
}

QStringList UploadRun::unfinishedFiles() const
{
    QStringList unfinished = m_pool->unfinishedFiles();
    if (const QString own = m_session->unfinishedFile(); !own.isEmpty() && !unfinished.contains(own))
        unfinished.prepend(own);
    return unfinished;
}

UploadOutcome UploadRun::outcome() const
{
    UploadOutcome outcome;
    if (m_session->phase() == UploadSession::Phase::Finished)
        outcome.end = UploadOutcome::End::Complete;
    else if (!m_session->lastFailure().isEmpty())
        outcome.end = UploadOutcome::End::Failed;
    else
        outcome.end = UploadOutcome::End::Stopped;
    outcome.selected = m_session->fileCount();
    outcome.sent = m_session->filesSent();
    outcome.unchanged = m_session->filesSkipped();
    outcome.bytes = m_session->bytesSent();
    outcome.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    outcome.failure = m_session->lastFailure();
    return outcome;
}

std::optional<Notification> UploadRun::finish()
{
    // Only an upload that began has an end to tell of.
    if (m_finished || !m_clock.isValid())
        return std::nullopt;
    m_finished = true;
    const Notification notification = uploadNotification(outcome(), m_settings.member.password);
    if (m_settings.log)
        m_settings.log->endSession(notification.body.isEmpty()
                                       ? notification.summary
                                       : notification.summary + QStringLiteral(": ") + notification.body);
    return notification;
}

void UploadRun::onLoggedOff()
{
    // Told first, so that whoever shows the upload shows it whole before
    // the deleting, which may take a while.
    emit loggedOff();
    if (!m_settings.deleteAfterUpload || m_session->isOver())
        return;
    m_deleted = deleteStagedCopies(m_settings.stagingFolder, m_settings.member.name, m_settings.member.password,
                                   &m_deleteFailures);
    emit stagedCopiesDeleted();
}

} // namespace vurn
