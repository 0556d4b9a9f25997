#include "upload/uploadsession.h"

#include "upload/ftpclient.h"

#include <QPointer>

namespace vurn {

namespace {

constexpr int ProbeReply = 500;
constexpr int DirectoryChanged = 250;
constexpr int CommandOkay = 200;
constexpr int TransferOpening = 150;
constexpr int TransferComplete = 226;
constexpr int ServiceClosing = 221;

} // namespace

UploadSession::UploadSession(FtpClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
    connect(m_client, &FtpClient::stateChanged, this, &UploadSession::onStateChanged);
    connect(m_client, &FtpClient::replyReceived, this, &UploadSession::onReply);
}

void UploadSession::start()
{
    if (m_phase != Phase::Ready)
        return;
    m_phase = Phase::LoggingOn;
    // A refusal is reported through the client's error(); the session then
    // waits, like after any other failure, until it is stopped.
    m_client->connectToHost();
}

void UploadSession::stop()
{
    if (m_phase == Phase::Stopped)
        return;
    m_phase = Phase::Stopped;
    m_kept.clear();
    m_client->abort();
}

void UploadSession::hold()
{
    ++m_holds;
}

void UploadSession::release()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    // Later, not from inside the handler that released: that may itself run
    // inside one of the client's signals.
    if (!m_kept.isEmpty())
        QMetaObject::invokeMethod(this, &UploadSession::replayKept, Qt::QueuedConnection);
}

void UploadSession::replayKept()
{
    while (m_holds == 0 && !m_kept.isEmpty() && !isOver())
        handle(m_kept.takeFirst());
}

void UploadSession::onStateChanged(int state)
{
    handle({false, state, QString()});
}

void UploadSession::onReply(int code, const QString &text)
{
    handle({true, code, text});
}

void UploadSession::handle(const Report &report)
{
    if (isOver())
        return;
    if (m_holds > 0 || !m_kept.isEmpty()) {
        m_kept.append(report);
        return;
    }
    if (report.isReply)
        handleReply(report.value, report.text);
    else
        handleState(report.value);
}

void UploadSession::handleState(int state)
{
    const auto s = FtpClient::State(state);
    if (m_phase == Phase::LoggingOn && s == FtpClient::State::Connected) {
        m_phase = Phase::Probing;
        m_client->probe();
    } else if (m_phase == Phase::Closing && s != FtpClient::State::Closing) {
        finish();
    }
}

void UploadSession::handleReply(int code, const QString &text)
{
    switch (m_phase) {
    case Phase::Probing:
        if (code != ProbeReply)
            return;
        m_phase = Phase::ChangingDirectory;
        m_client->changeDirectory(m_directory);
        return;
    case Phase::ChangingDirectory: {
        if (code != DirectoryChanged)
            return;
        m_phase = Phase::SettingBinary;
        const QPointer<UploadSession> self(this);
        emit infoText(QStringLiteral("Uploading..."));
        if (!self || isOver())
            return;
        m_client->setBinary();
        return;
    }
    case Phase::SettingBinary: {
        if (code != CommandOkay)
            return;
        const QPointer<UploadSession> self(this);
        emit sendingStarted(int(m_files.size()));
        if (!self || isOver())
            return;
        nextFile();
        return;
    }
    case Phase::Opening:
        if (code != TransferOpening)
            return;
        m_phase = Phase::Sending;
        emit replyText(text);
        return;
    case Phase::Sending: {
        if (code != TransferComplete)
            return;
        const QPointer<UploadSession> self(this);
        emit replyText(text);
        if (!self || isOver())
            return;
        nextFile();
        return;
    }
    case Phase::LoggingOff: {
        if (code != ServiceClosing)
            return;
        const QPointer<UploadSession> self(this);
        emit replyText(text);
        if (!self || isOver())
            return;
        m_phase = Phase::Closing;
        emit loggedOff();
        if (!self || isOver())
            return;
        if (m_client->state() != FtpClient::State::Closing)
            finish();
        return;
    }
    case Phase::Ready:
    case Phase::LoggingOn:
    case Phase::Closing:
    case Phase::Finished:
    case Phase::Stopped:
        return;
    }
}

void UploadSession::nextFile()
{
    const QPointer<UploadSession> self(this);
    ++m_index;
    if (m_index < m_files.size()) {
        const File &file = m_files.at(m_index);
        m_phase = Phase::Opening;
        emit fileStarted(m_index, file.remoteName);
        if (!self || isOver())
            return;
        m_client->sendFile(file.localPath, file.remoteName);
        return;
    }
    m_phase = Phase::LoggingOff;
    m_client->quit();
    if (!self || isOver())
        return;
    emit replyText(m_client->replyText());
}

void UploadSession::finish()
{
    m_phase = Phase::Finished;
    emit finished();
}

} // namespace vurn
