// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/member.h"
#include "core/stagedcopies.h"
#include "ftp/certificatetrust.h"
#include "ftp/ftpclient.h"
#include "upload/transfermeter.h"
#include "upload/trustedcertificatesettings.h"

#include <QBitArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>

class QLabel;

namespace vurn {

namespace Ui {
class Upload;
}

class ConnectionPool;
class DesktopNotifier;
class FileList;
class FtpClient;
class JobThread;
class TransferLog;
class UploadRecord;
class UploadRun;
class UploadSession;

// What an upload works with, from whoever opens the window: the destination
// list, whose selection says what is sent; the member values (the e-mail
// address is the log-in password, name and password make the pattern that
// Delete After Upload deletes); the FileSet name for the caption. The record,
// the log and the notifier belong to the caller and outlive the window; each
// may be absent.
struct UploadRequest {
    FileList *destination = nullptr;
    Member member;
    QString fileSetName;
    // The source list's folder: Delete After Upload is refused where the
    // staging folder is that folder (nothing is checked where it is empty).
    QString sourceFolder;
    bool deleteAfterUpload = false;
    // Files the record says the server has as they are are not sent.
    bool skipUnchanged = false;
    UploadRecord *record = nullptr;
    TransferLog *log = nullptr;
    // The word at the session's end, however it ends.
    DesktopNotifier *notifier = nullptr;
    // Further connections to the same server when many files remain.
    bool severalConnections = false;
    // Certificates trusted for this run of the program only; whoever keeps
    // one list for the run hands a copy of it to every upload (a request of
    // its own has a list of its own, for this upload alone).
    TrustedThisRun trustedThisRun;
};

// The upload window: it holds the upload (the FTP client and the session, see
// UploadRun), sends the selected entries of the destination list to the
// server of the server settings, and shows how far it has come. It closes itself when the session
// has ended, or at once on Stop or on Cancel in the error dialog; it has no
// close button, and Esc does not close it.
//
// Opened modally, each time anew, once the opener has selected what is to be
// sent.
class Upload final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Upload)

public:
    explicit Upload(const UploadRequest &request, QWidget *parent = nullptr);
    ~Upload() override;

    // Moves the highlight to the next step label; on the last it stays.
    void lblStepChange();
    // The index of the highlighted step label.
    int uploadStep() const { return m_uploadStep; }

    // Several connections to the server when many files wait (off: the
    // session's one connection only). Set before the window is shown.
    void setSeveralConnections(bool on);
    ConnectionPool *connectionPool() const { return m_pool; }

    // After the window has closed: whether the user asked to send the files
    // that the session left unsent, which the destination list now has
    // selected.
    bool uploadTheRest() const { return m_uploadTheRest; }


public slots:
    // Esc and the like end no upload: only Stop does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The steps of setting the window up, in the order the constructor
    // takes them.
    void setUpLabels();
    void setUpStatusBar();
    void setUpTimers();
    void connectSession();
    // The client, the session and the connections as the request and the
    // settings say, with the files selected now.
    void prepareSession();

    void startWhenPainted();
    void startSession();
    void stopSession();
    void closeWindow();

    void showState(FtpClient::State state);
    void showAuthenticated();
    // The reply of a step; the step display moves on the first time only,
    // as a try again logs on anew.
    void showReply(bool *stepShown);
    void showError(const QString &description);
    void showRetry(const Error &why, int attempt, int of, int waitSeconds);
    void showRetryCountdown();
    // Selects the files the session did not send and offers to send them.
    void offerTheRest();
    void askAboutCertificate();
    void askAboutPlainFtp();
    // Whether the session's connection is encrypted, in the status bar.
    void showEncryption(const QString &text, const QString &detail);

    void startSending(int fileCount);
    void startFile(int index, const QString &name);
    void countSkipped(int count, qint64 bytes);
    void reportEnd();
    void showFileProgress();
    void showPerformance();
    void cleanUp();
    void reportCleanUp();

    void setPanel(QString *panel, const QString &text);
    // A staged name or a text that may hold one, as the window shows it.
    QString masked(const QString &text) const;
    void measureUpload();
    // Draws what changed from the event loop, once withinMs have passed
    // since the last drawing.
    void drawSoon(int withinMs = DrawIntervalMs);
    void draw();
    // Draws what the session shows and paints it at once: for the last
    // steps, which the window would otherwise close on before the next paint.
    void paintNow();

    static constexpr int DrawIntervalMs = 250;

    const std::unique_ptr<Ui::Upload> m_ui;
    FileList *m_destination;
    Member m_member;
    // Full ints: a folder of 40,000 files must not wrap the progress maximum.
    int m_selectedCount;
    int m_uploadStep = -1;
    UploadRequest m_request;
    UploadRun *m_run;
    FtpClient *m_client;
    UploadSession *m_session;
    ConnectionPool *m_pool;
    QTimer *m_timeConnect;
    QLabel *m_info;
    QLabel *m_replyString;
    QLabel *m_encryption;

    // What the session shows is drawn a few times a second at most: a
    // progress bar repaints itself at once on every change, and with many
    // small files drawing would cost more than sending.
    struct Shown {
        QString info;
        QString reply;
        QString currentFile;
        // Files started, each once however often it goes, and those passed
        // over: the Uploading Progress bar counts both.
        int filesCounted = 0;
        qint64 fileSent = 0;
        qint64 fileTotal = -1; // no file yet
    };
    Shown m_shown;
    QBitArray m_started;
    QTimer m_drawTimer{this};
    QElapsedTimer m_drawn;

    // The performance bar is drawn with whatever else is drawn while bytes
    // are being sent, and on this timer, once, while its rate falls after
    // they stopped: nothing fires while nothing moves.
    QTimer m_performanceTimer{this};
    QElapsedTimer m_clock;
    TransferMeter m_meter;
    bool m_measuring = false;
    // The bytes of the meter's last reading; the rate had fallen to nothing
    // then, and nothing had moved.
    qint64 m_measuredBytes = 0;
    bool m_rateAtRest = false;
    // The bytes of the files to send, measured away from this thread once
    // the files are known; -1 until then. Files passed over leave it.
    qint64 m_uploadBytes = -1;
    qint64 m_skippedBytes = 0;
    std::shared_ptr<std::atomic<bool>> m_measureCancelled;
    std::unique_ptr<JobThread> m_measurer;

    // The try the session waits for, for the status panel's countdown.
    struct Retry {
        Error why;
        int attempt = 0;
        int of = 0;
        QElapsedTimer clock;
        int waitMs = 0;
    };
    Retry m_retry;
    QTimer m_retryCountdown;
    bool m_loggedInShown = false;
    bool m_probeShown = false;
    bool m_directoryShown = false;
    bool m_uploadTheRest = false;
    bool m_retryShown = false;

    QList<CopyFailure> m_leftOut; // of the selection, not to be sent
    QStringList m_pendingErrors;
    bool m_errorShown = false;
    bool m_painted = false;
    bool m_startOnPaint = false;
    bool m_closing = false;
};

} // namespace vurn
