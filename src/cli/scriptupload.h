// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/publishoptions.h"
#include "core/stagedcopies.h"
#include "upload/filestosend.h"
#include "upload/transfermeter.h"
#include "upload/uploadrun.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <memory>

namespace vurn {

class Interruption;
class Reporter;

// An upload run from the command line: the window's upload (UploadRun) with
// no one to ask. A failure ends it, as the error box's Cancel would; a
// certificate is trusted only when the command line names its fingerprint,
// and plain FTP only when it allows it or the user chose it for good
// before; Ctrl+C stops it as Stop does.
class ScriptUpload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptUpload)

public:
    ScriptUpload(const UploadSettings &settings, const PublishOptions &options, Reporter *reporter,
                 Interruption *interruption, QObject *parent = nullptr);
    ~ScriptUpload() override;

    // Sends the files and returns once the upload has ended: the exit
    // status, after everything worth telling was told.
    int send(const FilesToSend &files);

private:
    void onLoggedIn();
    void onFileStarted(int index, const QString &name);
    void onFileSent(int index, const QString &name, qint64 bytes);
    void onPassedOver(int count, qint64 bytes);
    void onFailed(const QString &description);
    void onCertificateUntrusted();
    void onTlsNotOffered();
    void onInterrupted();
    void drawBar();
    // Ends the upload with this exit status: the first call counts. The run
    // is stopped from the event loop, never from inside the handler of one
    // of its own signals.
    void end(int status);
    int tellEnd();

    const PublishOptions &m_options;
    Reporter *m_reporter;
    Interruption *m_interruption;
    std::unique_ptr<UploadRun> m_run;
    QEventLoop m_loop;
    int m_status = -1;
    QString m_tlsVersion;

    QList<StagedFile> m_files;
    QList<CopyFailure> m_leftOut;
    QBitArray m_sent;
    qint64 m_totalBytes = 0;
    qint64 m_skippedBytes = 0;
    QString m_current;
    TransferMeter m_meter;
    QElapsedTimer m_clock;
    QTimer m_barTimer;
};

} // namespace vurn
