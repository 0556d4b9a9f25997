#pragma once

#include "core/stagedcopies.h"
#include "upload/transfermeter.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <memory>

class QLabel;

namespace vurn {

namespace Ui {
class Upload;
}

class FileList;
class FtpClient;
class UploadSession;

// The upload window: it holds the FTP client and the session, sends the
// selected entries of the destination list to the server of the server
// settings, and shows how far it has come. It closes itself when the session
// has ended, or at once on Stop or on Cancel in the error dialog; it has no
// close button, and Esc does not close it.
//
// Opened modally, each time anew; AppState's selected count must hold the
// number of selected entries.
class Upload : public QDialog
{
    Q_OBJECT

public:
    Upload(FileList *destination, bool deleteAfterUpload, QWidget *parent = nullptr);
    ~Upload() override;

    // Moves the highlight to the next step label; on the last it stays.
    void lblStepChange();

public slots:
    // Esc and the like end no upload: only Stop does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void startSession();
    void stopSession();
    void closeWindow();

    void showState(int state);
    void showAuthenticated();
    void showReply();
    void showError(const QString &description);

    void startSending(int fileCount);
    void startFile(int index, const QString &name);
    void showFileProgress(qint64 sent, qint64 total);
    void showPerformance();
    void cleanUp();
    void reportCleanUp();

    void setPanel(QLabel *panel, const QString &text);

    std::unique_ptr<Ui::Upload> m_ui;
    FileList *m_destination;
    bool m_deleteAfterUpload;
    QString m_directory;
    FtpClient *m_client;
    UploadSession *m_session;
    QTimer *m_timeConnect;
    QLabel *m_info;
    QLabel *m_replyString;

    QTimer m_performanceTimer;
    QElapsedTimer m_clock;
    TransferMeter m_meter;
    qint64 m_bytesOfEarlierFiles = 0;
    qint64 m_bytesOfCurrentFile = 0;

    QList<CopyFailure> m_deleteFailures;
    bool m_closing = false;
};

} // namespace vurn
