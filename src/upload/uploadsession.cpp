#include "upload/uploadsession.h"

#include "core/filenames.h"
#include "upload/ftpclient.h"

namespace vurn {

UploadSession::UploadSession(FtpClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
    connect(m_client, &FtpClient::loggedIn, this, &UploadSession::onLoggedIn);
    connect(m_client, &FtpClient::probeAnswered, this, &UploadSession::onProbeAnswered);
    connect(m_client, &FtpClient::directoryChanged, this, &UploadSession::onDirectoryChanged);
    connect(m_client, &FtpClient::typeSet, this, &UploadSession::onTypeSet);
    connect(m_client, &FtpClient::transferOpened, this, &UploadSession::onTransferOpened);
    connect(m_client, &FtpClient::fileSent, this, &UploadSession::onFileSent);
    connect(m_client, &FtpClient::finished, this, &UploadSession::onFinished);
    connect(m_client, &FtpClient::failed, this, &UploadSession::onFailed);
    connect(m_client, &FtpClient::certificateUntrusted, this, &UploadSession::onCertificateUntrusted);
}

void UploadSession::start()
{
    if (m_phase != Phase::Ready)
        return;
    m_phase = Phase::LoggingOn;
    check(m_client->connectToHost());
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
    emit certificateUntrusted();
}

void UploadSession::stop()
{
    if (m_phase == Phase::Stopped)
        return;
    if (m_phase == Phase::Sending)
        m_unfinished = m_client->unfinishedFile();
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
    emit failed(status.error().message);
    return false;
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

void UploadSession::onFileSent(const QString &remoteName, qint64 bytes)
{
    // Only the file under way can have been sent.
    if (m_phase != Phase::Sending || m_index < 0 || m_index >= m_files.size()
        || shownName(m_index) != remoteName)
        return;
    ++m_sent;
    emit replyText(m_client->replyText());
    if (isOver())
        return;
    emit fileSent(m_index, remoteName, bytes);
    if (isOver())
        return;
    nextFile();
}

void UploadSession::nextFile()
{
    ++m_index;
    if (m_index < m_files.size()) {
        const File &file = m_files.at(m_index);
        emit fileStarted(m_index, shownName(m_index));
        if (isOver())
            return;
        check(m_client->sendFile(file.localPath, file.remoteName));
        return;
    }
    m_phase = Phase::LoggingOff;
    check(m_client->quit());
}

QString UploadSession::shownName(int index) const
{
    return displayName(m_files.at(index).remoteName);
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

void UploadSession::onFailed(const QString &what, const QString &serverText)
{
    if (isOver())
        return;
    emit failed(FtpClient::describe(what, serverText));
}

} // namespace vurn
