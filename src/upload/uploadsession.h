// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "core/stagedfile.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QBitArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

namespace vurn {

class FtpClient;
class TransferLog;

// The sequence of one upload over a client it does not own: log on, the
// probe, the change of directory, binary mode, each file in turn, log off.
// Every step issues one operation and goes on only when the client says it
// succeeded; a failure is passed on as failed() and leaves the session
// waiting where it is, until stop(). A file counts as sent only when the
// client says that this file was sent. Between the client's signals the
// session does nothing at all: no polling, no time-out.
//
// With retries (setRetries()), a failure that a new try can cure is not
// passed on while tries are left: a broken or timed-out connection, once
// the server has been reached in this session, and the server's "not now"
// (421 and the other 4xx replies but a full disk). The session then says
// retrying(), waits (2, 4, 8 ... up to 60 s, a timer: stop() ends the wait
// at once), connects and logs on again, changes the directory, sets binary
// mode and goes on with the files not yet sent; a data connection that
// broke while the server still answers on the control connection is tried
// again at once on it. A file of FtpClient::SizeCheckBytes or more that the
// server may hold cut short is resumed where it stopped (see
// FtpClient::resumeFile()); one whose copy on the server turns out not to
// be the file sent goes again from its start, once. Refusals for good, a
// refused log-on, an untrusted certificate and refused TLS are never tried
// again. Without retries everything fails at once, as it always did.
//
// Sends what the client says and hears, its TLS and its notes, to the log,
// each line tagged with the connection's number. The log is the receiver of
// the connections made: they end with the log or with the client.
void logConnection(FtpClient *client, TransferLog *log, int connection);

// With an upload record, every file sent is recorded for the server; with
// skipUnchanged too, a file the record says the server already has is passed
// over. With a transfer log, the session, every command and reply and each
// file's outcome are logged; the client's connection is number 1 there. The
// record and the log outlive the session.
class UploadSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadSession)

public:
    // As the file system names the file: the signals name it by its
    // display text.
    using File = StagedFile;

    enum class Phase {
        Ready,             // start() not yet called
        LoggingOn,         // until the client is logged in
        Probing,           // until the server has said it does not know the probe
        ChangingDirectory, // until the directory has changed
        SettingBinary,     // until binary mode is set
        Sending,           // until the current file is sent
        WaitingToRetry,    // until the next try's connection
        LoggingOff,        // until the connection has closed after QUIT
        Finished,
        Stopped,
    };
    Q_ENUM(Phase)

    explicit UploadSession(FtpClient *client, QObject *parent = nullptr);

    void setDirectory(const QString &directory) { m_directory = directory; }
    void setFiles(const QList<File> &files) { m_files = files; }
    const QList<File> &files() const { return m_files; }
    // The server and folder the files go to, as the record and the log name
    // them.
    void setServer(const ServerKey &server);
    void setRecord(UploadRecord *record, bool skipUnchanged);
    void setLog(TransferLog *log);
    TransferLog *log() const { return m_log; }

    // How many times a session tries again by itself after failures a new
    // try can cure (the Setup value); 0, unless set, tries nothing again.
    // Set before start(); the client is set up for it here.
    void setRetries(int count);
    int retries() const { return m_retries; }
    // The waits before each new connection, in milliseconds, the last one
    // repeated; unless set 2, 4, 8, 16, 32, then 60 s.
    void setRetryWaits(const QList<int> &waitsMs) { m_waitsMs = waitsMs; }
    int triesUsed() const { return m_triesUsed; }
    // Whether a failure of this kind can be cured by trying again, for a
    // session whose server has or has not answered yet.
    static bool canCure(Error::Kind kind, bool serverReached);
    // What a front end says while the session waits to try again:
    // "Connection lost; trying again in 8 s (2 of 5)", "... now" when no
    // second is left.
    static QString retryText(const Error &why, int attempt, int of, int secondsLeft);

    // With Skip Unchanged Files on, asks the record which of the files the
    // server has already, ahead of start() (which asks itself otherwise).
    // After setServer(), setRecord() and setFiles().
    void checkRecord();
    // Connects; a second call does nothing.
    void start();
    // After certificateUntrusted() or tlsNotOffered(): connects and logs on
    // again, once the user has trusted the certificate or allowed plain FTP.
    void logOnAgain();
    // Ends the session at once: the connection is dropped without a word to
    // the server, and the session sends, shows and reports nothing more.
    void stop();

    Phase phase() const { return m_phase; }
    // Once binary mode was first set: from then on other connections take
    // files, also while the session's own connection tries again.
    bool hasStartedSending() const { return m_sendingStarted; }
    bool isOver() const { return m_phase == Phase::Finished || m_phase == Phase::Stopped; }
    // The file being sent: -1 before the first, the number of files after the last.
    int fileIndex() const { return m_index; }
    int fileCount() const { return int(m_files.size()); }
    int filesSent() const { return m_sent; }
    int filesSkipped() const { return m_skipped; }
    // The files passed over as unchanged so far, by index.
    const QList<int> &filesPassedOverIndices() const { return m_passedOver; }
    // Of the files sent.
    qint64 bytesSent() const { return m_bytesSent; }
    // The last failure reported, empty when there was none.
    QString lastFailure() const { return m_lastFailure.message; }
    Error::Kind lastFailureKind() const { return m_lastFailure.kind; }
    // After a stop: the file that was being sent, which the server may now
    // hold cut short under its final name. Empty otherwise.
    QString unfinishedFile() const { return m_unfinished; }
    // The files neither sent nor passed over, by their places in files().
    QList<int> unsentFiles() const;

    // The queue that other connections share with the client's (see
    // ConnectionPool). While sending, takeFile() hands out the next file in
    // list order, a file put back first, announces it with fileStarted() and
    // returns its index; -1 when none is left or the session is not sending.
    // Each file taken is answered once with one of the three calls after it,
    // which name the connection by its number in the log.
    // The session logs off only when no file is out and every file was sent.
    int takeFile();
    // Whether takeFile() gives nothing only because the record's answers
    // are not in yet: a file may still come, once recordAnswered() says so.
    bool awaitsRecord() const
    {
        return m_skipUnchanged && !m_unchangedSize && !isOver() && m_phase != Phase::LoggingOff;
    }
    // Whether the file taken is to be resumed (FtpClient::resumeFile()).
    bool resumes(int index) const { return m_resume.contains(index); }
    // The file taken is on its way through that connection's client: the
    // record reads it from the client's own descriptor, as for the
    // session's own connection.
    void sendingElsewhere(int index, const FtpClient &client);
    // Files not yet taken by any connection.
    int filesWaiting() const;
    void fileSentElsewhere(int index, qint64 bytes, qint64 elapsedMs, int connection);
    // Another connection may send it; the client's takes it when it is idle.
    void putBack(int index);
    // The same for a file cut off by a connection's failure: with retries,
    // a file the server may hold part of (mayHoldPart) is resumed, one whose
    // copy was not the file sent goes again from its start.
    void putBack(int index, const Error &why, bool mayHoldPart);
    // After the connection's failure, with the file put back once already:
    // puts it back again as one of the session's tries, and says so; false
    // when no try is left or the failure is not one a try cures.
    bool retryElsewhere(int index, const Error &why, bool mayHoldPart, int connection);
    // The session's error, as if the client had failed on it.
    void fileFailedElsewhere(int index, const Error &error, int connection);

signals:
    // A phase message for the connection panel.
    void infoText(const QString &text);
    // A reply of the server to show.
    void replyText(const QString &text);
    void sendingStarted(int fileCount);
    void fileStarted(int index, const QString &remoteName);
    void fileSent(int index, const QString &remoteName, qint64 bytes);
    // The server has these files as they are already; they are not sent.
    // A run of them passed over in one go comes as one signal.
    void filesPassedOver(int count, qint64 bytes);
    // The record's answers are in: takeFile() may have files again for
    // connections that waited for them.
    void recordAnswered();
    // Every file was sent and the server has let us go.
    void loggedOff();
    void finished();
    // The server's certificate is not trusted (the client has it); nothing
    // was sent, and the session waits for logOnAgain() or stop().
    void certificateUntrusted();
    // The server offers no TLS and the user has not said whether plain FTP
    // will do (the client names the server); nothing but AUTH TLS was sent
    // after the greeting, and the session waits for logOnAgain() or stop().
    void tlsNotOffered();
    // What went wrong, in the words the user is shown.
    void failed(const vurn::Error &error);
    // A failure that a new try may cure: this is try `attempt` of `of`,
    // which starts in waitSeconds (0: at once, on the connection that is
    // still open).
    void retrying(const vurn::Error &why, int attempt, int of, int waitSeconds);
    // Logged on again after a try, the directory changed and binary mode
    // set: the files go on.
    void sendingResumed();

private:
    void prefetch();
    void onLoggedIn();
    void onProbeAnswered();
    void onDirectoryChanged();
    void onTypeSet();
    void onTransferOpened(const QString &remoteName);
    void onTransferProgress(qint64 acknowledged, qint64 total);
    void onFileSent(const QString &remoteName, qint64 bytes);
    void onFinished();
    void onFailed(const Error &error, const QString &serverText);
    void onCertificateUntrusted();
    void onTlsNotOffered();
    void onCheckedAll(quint64 ticket, const QList<qint64> &unchangedSize);
    void onStateChanged(int state);
    // Tries again after the failure, if it may: true when it does.
    bool tryAgain(const Error &why, int index, bool mayHoldPart);
    void onRetryTimer();
    int nextWaitMs();
    // Whether every file is sent or out on another connection for good.
    bool nothingLeft() const;
    // While the session's own connection waits to try again, the other
    // connections may finish the files: the session ends without it.
    void finishIfDoneElsewhere();
    void markForAnotherTry(int index, const Error &why, bool mayHoldPart);
    void logEvent(const QString &text, int connection);
    void nextFile();
    QString shownName(int index) const;
    int nextIndex();
    // Wakes the client's connection when it waits for files still out.
    void resumeIfParked();
    // Passes over the file when the record says the server has it as it is;
    // reportSkipped() then tells of the run passed over, and is false when
    // the session is over afterwards.
    bool skipIfUnchanged(int index);
    bool reportSkipped();

    // What happens to each file, in one place each.
    void startFile(int index);
    void recordStart(int index, const FtpClient &client);
    void handleFileSent(int index, qint64 bytes);
    // Counts, records and logs a file the server took; its shown name.
    QString countSent(int index, qint64 bytes, qint64 elapsedMs, int connection);
    void handleFileFailed(const QString &why);

    // Reports a refused operation; false when the session is over afterwards.
    bool check(const Status &status);
    void reportFailure(const Error &error);

    FtpClient *m_client;
    QString m_directory;
    QList<File> m_files;
    ServerKey m_server;
    UploadRecord *m_record = nullptr;
    bool m_skipUnchanged = false;
    TransferLog *m_log = nullptr;

    Phase m_phase = Phase::Ready;
    int m_retries = 0;
    int m_triesUsed = 0;
    int m_waitsUsed = 0;
    QList<int> m_waitsMs;
    QTimer m_retryTimer;
    bool m_serverReached = false;
    bool m_probed = false;
    bool m_sendingStarted = false;
    // Files to resume, files sent again from their start after their copy
    // on the server was not the file sent, and files sent or passed over.
    QSet<int> m_resume;
    QSet<int> m_sentWhole;
    QBitArray m_done;
    // The file the session's connection was cut off in, until it is sent.
    int m_ownCut = -1;
    int m_index = -1;
    int m_sent = 0;
    int m_skipped = 0;
    QList<int> m_passedOver;
    QList<TransferLog::Skipped> m_skipRun;
    qint64 m_bytesSent = 0;
    Error m_lastFailure;
    QList<int> m_putBack;
    int m_nextInOrder = 0;
    int m_outElsewhere = 0;
    int m_failedElsewhere = 0;
    bool m_parked = false;
    QString m_unfinished;

    // The record's answers: for each file its size when unchanged, -1 when
    // it is to be sent. Until they are in, the first file waits for them.
    quint64 m_checkTicket = 0;
    bool m_checkAsked = false;
    std::optional<QList<qint64>> m_unchangedSize;
    bool m_waitingForAnswers = false;

    // The file under way.
    bool m_fileUnderWay = false;
    qint64 m_fileBytes = 0;
    QElapsedTimer m_fileClock;
};

} // namespace vurn
