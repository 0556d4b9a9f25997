#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace vurn {

class FtpClient;

// The sequence of one upload over a client it does not own: log on, the
// probe that draws a 500, the change of directory, binary mode, each file in
// turn, log off. Every step issues one operation and waits for the reply code
// it awaits; a reply with another code leaves the wait as it is, so a server
// that refuses a command keeps the session waiting until stop(). Between the
// client's signals the session does nothing at all: no polling, no time-out.
class UploadSession : public QObject
{
    Q_OBJECT

public:
    struct File {
        QString localPath;
        QString remoteName;
    };

    enum class Phase {
        Ready,             // start() not yet called
        LoggingOn,         // until the client is logged in
        Probing,           // awaiting 500
        ChangingDirectory, // awaiting 250
        SettingBinary,     // awaiting 200
        Opening,           // awaiting 150 for the current file
        Sending,           // awaiting 226 for the current file
        LoggingOff,        // awaiting 221
        Closing,           // until the control connection has closed
        Finished,
        Stopped,
    };
    Q_ENUM(Phase)

    explicit UploadSession(FtpClient *client, QObject *parent = nullptr);

    void setDirectory(const QString &directory) { m_directory = directory; }
    void setFiles(const QList<File> &files) { m_files = files; }

    // Connects; a second call does nothing.
    void start();
    // Ends the session at once: the connection is dropped without a word to
    // the server, and the session sends, shows and reports nothing more.
    void stop();

    // While held (a modal box is open over the session), what the client
    // reports is kept and acted on, in order, only once every hold is released.
    void hold();
    void release();

    Phase phase() const { return m_phase; }
    bool isOver() const { return m_phase == Phase::Finished || m_phase == Phase::Stopped; }
    // The file being sent: -1 before the first, the number of files after the last.
    int fileIndex() const { return m_index; }

signals:
    // A phase message for the connection panel.
    void infoText(const QString &text);
    // A reply of the server to show.
    void replyText(const QString &text);
    void sendingStarted(int fileCount);
    void fileStarted(int index, const QString &remoteName);
    // 221 has come; the connection is still closing.
    void loggedOff();
    void finished();

private:
    struct Report {
        bool isReply;
        int value; // the reply code or the state
        QString text;
    };

    void onStateChanged(int state);
    void onReply(int code, const QString &text);
    void handle(const Report &report);
    void handleState(int state);
    void handleReply(int code, const QString &text);
    void nextFile();
    void finish();
    void replayKept();

    FtpClient *m_client;
    QString m_directory;
    QList<File> m_files;
    Phase m_phase = Phase::Ready;
    int m_index = -1;
    int m_holds = 0;
    QList<Report> m_kept;
};

} // namespace vurn
