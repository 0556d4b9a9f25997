// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/member.h"
#include "core/result.h"
#include "core/stagedcopies.h"
#include "core/stagedfile.h"
#include "core/uploadoutcome.h"
#include "upload/trustedcertificatesettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vurn {

class ConnectionPool;
class FtpClient;
class TransferLog;
class UploadRecord;
class UploadSession;

// What one upload is set up from, whoever starts it: the member values (the
// e-mail address is the log-on password; name and password make the pattern
// that Delete After Upload deletes and the secret that every text shows
// masked), the server settings, both folders and the toggles. The record
// and the log belong to the caller and outlive the upload; each may be
// absent.
struct UploadSettings {
    Member member;
    // The server settings' host box and directory.
    QString hostBox;
    QString directory;
    // Delete After Upload is refused where the staging folder is the source
    // folder (nothing is checked where the source folder is empty).
    QString sourceFolder;
    QString stagingFolder;
    bool deleteAfterUpload = false;
    // Files the record says the server has as they are are not sent.
    bool skipUnchanged = false;
    // Connections in all, the session's own included (see ConnectionPool).
    int connections = 1;
    // Tries again after failures a new try can cure (the Setup value; see
    // UploadSession::setRetries()); 0 tries nothing again.
    int retries = 0;
    UploadRecord *record = nullptr;
    TransferLog *log = nullptr;
    // Certificates trusted for this run of the program only.
    TrustedThisRun trustedThisRun;
};

// One upload as the upload window and the command line both run it, so that
// the two never disagree: the session's client, logging on as "anonymous"
// with the member's e-mail address, checking certificates against the stored
// and this run's trusted ones and what is known of the server's TLS; the
// session over it, with the record and the log; further connections set up
// alike; Delete After Upload once every file is in; the log's last line.
//
// Whoever shows the upload listens to client(), session() and pool(), and
// answers the session's certificateUntrusted() and tlsNotOffered() with
// trustCertificate() or the client's allowPlainFtp(), then logOnAgain(), or
// with stop().
class UploadRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadRun)

public:
    explicit UploadRun(const UploadSettings &settings, QObject *parent = nullptr);
    // Drops every connection first.
    ~UploadRun() override;

    FtpClient *client() const { return m_client; }
    UploadSession *session() const { return m_session; }
    ConnectionPool *pool() const { return m_pool; }
    const UploadSettings &settings() const { return m_settings; }

    // The files to send, before start(); with Skip Unchanged Files on, the
    // record looks them up at once, while the caller draws and the session
    // logs on.
    void setFiles(const QList<StagedFile> &files);
    // Connections in all, 1 to ConnectionPool::MostConnections; before
    // start().
    void setConnections(int count);

    // Connects. Fails, and starts nothing, where Delete After Upload would
    // delete in a staging folder that is the source folder: settings written
    // by hand or by an older version may still hold it.
    Status start();
    bool hasStarted() const { return m_clock.isValid(); }
    // Ends the upload at once, as Stop does: nothing more is sent, and
    // nothing is deleted.
    void stop();

    // Trusts the certificate the session's client reported untrusted, for
    // every connection of this upload and the rest of the run; with always
    // also in the stored list, for later runs. Then logOnAgain() goes on.
    Status trustCertificate(bool always);
    void logOnAgain();

    // The files the server may now hold cut short, once the upload has
    // stopped: the one on the session's own connection first.
    QStringList unfinishedFiles() const;
    // How the upload stands, or ended.
    UploadOutcome outcome() const;
    // The word at the upload's end, written to the log as its last line:
    // once, and only for an upload that started.
    std::optional<Notification> finish();
    // What Delete After Upload deleted, and what it could not delete.
    const QStringList &deletedCopies() const { return m_deleted; }
    const QList<CopyFailure> &deleteFailures() const { return m_deleteFailures; }

signals:
    // Every file is in and the server has let us go; Delete After Upload,
    // when on, follows right after, then stagedCopiesDeleted().
    void loggedOff();
    void stagedCopiesDeleted();

private:
    // A connection to the server, set up as every one of the upload's is.
    FtpClient *makeClient(QObject *parent) const;
    void onLoggedOff();

    const UploadSettings m_settings;
    // This run's trusted certificates in front of the stored ones, for
    // every connection of the upload.
    TrustedCertificates m_trust;
    FtpClient *m_client;
    UploadSession *m_session;
    ConnectionPool *m_pool;
    QElapsedTimer m_clock;
    bool m_finished = false;
    QStringList m_deleted;
    QList<CopyFailure> m_deleteFailures;
};

} // namespace vurn
