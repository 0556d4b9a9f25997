#include "upload/uploadsession.h"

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
}

void UploadSession::start()
{
    if (m_phase != Phase::Ready)
        return;
    m_phase = Phase::LoggingOn;
    check(m_client->connectToHost());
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
    if (m_phase != Phase::Sending || m_index >= m_files.size() || m_files.at(m_index).remoteName != remoteName)
        return;
    emit replyText(m_client->replyText());
}

void UploadSession::onFileSent(const QString &remoteName, qint64 bytes)
{
    // Only the file under way can have been sent.
    if (m_phase != Phase::Sending || m_index < 0 || m_index >= m_files.size()
        || m_files.at(m_index).remoteName != remoteName)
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
    m_parked = false;
    m_index = nextIndex();
    if (m_index >= 0) {
        const File &file = m_files.at(m_index);
        emit fileStarted(m_index, file.remoteName);
        if (isOver())
            return;
        check(m_client->sendFile(file.localPath, file.remoteName));
        return;
    }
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
    const int index = nextIndex();
    if (index < 0)
        return -1;
    ++m_outElsewhere;
    emit fileStarted(index, m_files.at(index).remoteName);
    return index;
}

void UploadSession::fileSentElsewhere(int index, qint64 bytes)
{
    if (m_phase != Phase::Sending || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    ++m_sent;
    emit fileSent(index, m_files.at(index).remoteName, bytes);
    resumeIfParked();
}

void UploadSession::putBack(int index)
{
    if (m_phase != Phase::Sending || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    m_putBack.prepend(index);
    resumeIfParked();
}

void UploadSession::fileFailedElsewhere(int index, const QString &description)
{
    if (m_phase != Phase::Sending || index < 0 || index >= m_files.size())
        return;
    --m_outElsewhere;
    ++m_failedElsewhere;
    emit failed(description);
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

void UploadSession::onFailed(const QString &what, const QString &serverText)
{
    if (isOver())
        return;
    emit failed(FtpClient::describe(what, serverText));
}

} // namespace vurn
