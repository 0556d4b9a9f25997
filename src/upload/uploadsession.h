#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace vurn {

class FtpClient;

// The sequence of one upload over a client it does not own: log on, the
// probe, the change of directory, binary mode, each file in turn, log off.
// Every step issues one operation and goes on only when the client says it
// succeeded; a failure is passed on as failed() and leaves the session
// waiting where it is, until stop(). A file counts as sent only when the
// client says that this file was sent. Between the client's signals the
// session does nothing at all: no polling, no time-out.
class UploadSession : public QObject
{
    Q_OBJECT

public:
    // Both as bytes, as the file system names the file: the signals name it
    // by its display text.
    struct File {
        QByteArray localPath;
        QByteArray remoteName;
    };

    enum class Phase {
        Ready,             // start() not yet called
        LoggingOn,         // until the client is logged in
        Probing,           // until the server has said it does not know the probe
        ChangingDirectory, // until the directory has changed
        SettingBinary,     // until binary mode is set
        Sending,           // until the current file is sent
        LoggingOff,        // until the connection has closed after QUIT
        Finished,
        Stopped,
    };
    Q_ENUM(Phase)

    explicit UploadSession(FtpClient *client, QObject *parent = nullptr);

    void setDirectory(const QString &directory) { m_directory = directory; }
    void setFiles(const QList<File> &files) { m_files = files; }
    const QList<File> &files() const { return m_files; }

    // Connects; a second call does nothing.
    void start();
    // After certificateUntrusted(): connects and logs on again, once the
    // user has trusted the certificate.
    void logOnAgain();
    // Ends the session at once: the connection is dropped without a word to
    // the server, and the session sends, shows and reports nothing more.
    void stop();

    Phase phase() const { return m_phase; }
    bool isOver() const { return m_phase == Phase::Finished || m_phase == Phase::Stopped; }
    // The file being sent: -1 before the first, the number of files after the last.
    int fileIndex() const { return m_index; }
    int filesSent() const { return m_sent; }
    // After a stop: the file that was being sent, which the server may now
    // hold cut short under its final name. Empty otherwise.
    QString unfinishedFile() const { return m_unfinished; }

signals:
    // A phase message for the connection panel.
    void infoText(const QString &text);
    // A reply of the server to show.
    void replyText(const QString &text);
    void sendingStarted(int fileCount);
    void fileStarted(int index, const QString &remoteName);
    void fileSent(int index, const QString &remoteName, qint64 bytes);
    // Every file was sent and the server has let us go.
    void loggedOff();
    void finished();
    // The server's certificate is not trusted (the client has it); nothing
    // was sent, and the session waits for logOnAgain() or stop().
    void certificateUntrusted();
    // What went wrong, in the words the user is shown.
    void failed(const QString &description);

private:
    void onLoggedIn();
    void onProbeAnswered();
    void onDirectoryChanged();
    void onTypeSet();
    void onTransferOpened(const QString &remoteName);
    void onFileSent(const QString &remoteName, qint64 bytes);
    void onFinished();
    void onFailed(const QString &what, const QString &serverText);
    void onCertificateUntrusted();
    void nextFile();
    QString shownName(int index) const;
    // Reports a refused operation; false when the session is over afterwards.
    bool check(const Status &status);

    FtpClient *m_client;
    QString m_directory;
    QList<File> m_files;
    Phase m_phase = Phase::Ready;
    int m_index = -1;
    int m_sent = 0;
    QString m_unfinished;
};

} // namespace vurn
