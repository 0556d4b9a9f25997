// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/scriptupload.h"

#include "cli/interruption.h"
#include "cli/reporter.h"
#include "core/bytetext.h"
#include "core/filenames.h"
#include "ftp/certificatetrust.h"
#include "ftp/ftpclient.h"
#include "upload/connectionpool.h"
#include "upload/uploadsession.h"

#include <QJsonArray>
#include <QStringList>

#include <sys/stat.h>

namespace vurn {

namespace {

constexpr int BarIntervalMs = 200;
constexpr int BarWidth = 20;
// Names listed for a person; the JSON events name every one.
constexpr int MostNamesListed = 20;

// A fingerprint as typed or shown, compared without its colons and case.
QString bareFingerprint(const QString &fingerprint)
{
    QString bare;
    for (const QChar c : fingerprint) {
        if (c != u':' && !c.isSpace())
            bare.append(c.toUpper());
    }
    return bare;
}

qint64 sizeOf(const StagedFile &file)
{
    struct stat status {};
    return ::stat(file.pathData(), &status) == 0 ? qint64(status.st_size) : 0;
}

} // namespace

ScriptUpload::ScriptUpload(const UploadSettings &settings, const PublishOptions &options, Reporter *reporter,
                           Interruption *interruption, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_reporter(reporter)
    , m_interruption(interruption)
    , m_run(std::make_unique<UploadRun>(settings))
{
    FtpClient *client = m_run->client();
    UploadSession *session = m_run->session();
    connect(client, &FtpClient::tlsStarted, this, [this](const QString &version) { m_tlsVersion = version; });
    connect(client, &FtpClient::loggedIn, this, &ScriptUpload::onLoggedIn);
    connect(session, &UploadSession::sendingStarted, this, [this] {
        m_meter.reset();
        m_clock.start();
        m_meter.sample(0, 0);
        if (m_reporter->drawsBar()) {
            drawBar();
            m_barTimer.start();
        }
    });
    connect(session, &UploadSession::fileStarted, this, &ScriptUpload::onFileStarted);
    connect(session, &UploadSession::fileSent, this, &ScriptUpload::onFileSent);
    connect(session, &UploadSession::filesPassedOver, this, &ScriptUpload::onPassedOver);
    connect(session, &UploadSession::failed, this, [this](const Error &error) { onFailed(error.message); });
    connect(session, &UploadSession::retrying, this, [this](const Error &why, int attempt, int of, int waitSeconds) {
        // Both mask the password.
        m_reporter->say(UploadSession::retryText(why, attempt, of, waitSeconds) + QStringLiteral(": ") + why.message);
        m_reporter->event(QStringLiteral("retrying"), {{QStringLiteral("attempt"), attempt},
                                                       {QStringLiteral("of"), of},
                                                       {QStringLiteral("wait"), waitSeconds},
                                                       {QStringLiteral("reason"), why.message}});
    });
    connect(session, &UploadSession::certificateUntrusted, this, &ScriptUpload::onCertificateUntrusted);
    connect(session, &UploadSession::tlsNotOffered, this, &ScriptUpload::onTlsNotOffered);
    connect(session, &UploadSession::finished, this, [this] { end(exitstatus::Done); });
    connect(m_interruption, &Interruption::interrupted, this, &ScriptUpload::onInterrupted);
    m_barTimer.setInterval(BarIntervalMs);
    connect(&m_barTimer, &QTimer::timeout, this, &ScriptUpload::drawBar);
}

ScriptUpload::~ScriptUpload() = default;

int ScriptUpload::send(const FilesToSend &files)
{
    m_files = files.files;
    m_leftOut = files.leftOut;
    m_sent = QBitArray(int(m_files.size()));
    for (const StagedFile &file : std::as_const(m_files))
        m_totalBytes += sizeOf(file);
    for (const CopyFailure &left : std::as_const(m_leftOut)) {
        m_reporter->error(tr("%1: %2").arg(left.name, left.reason));
        m_reporter->event(QStringLiteral("not-sent"),
                          {{QStringLiteral("name"), left.name}, {QStringLiteral("reason"), left.reason}});
    }
    if (m_files.isEmpty()) {
        // As the Upload command with an empty list: no connection at all.
        if (m_leftOut.isEmpty())
            m_reporter->say(tr("The staging folder holds no files to send."));
        m_status = exitstatus::Done;
        return tellEnd();
    }
    m_run->setFiles(m_files);
    if (m_interruption->signalNumber() != 0)
        return m_interruption->exitStatus();
    if (const Status started = m_run->start(); !started) {
        m_reporter->error(started.error().message);
        m_status = exitstatus::Refused;
        return tellEnd();
    }
    if (m_status < 0)
        m_loop.exec();
    m_barTimer.stop();
    m_reporter->endBar();
    return tellEnd();
}

void ScriptUpload::onLoggedIn()
{
    const QString server = m_run->settings().hostBox;
    if (m_run->client()->usesTls()) {
        m_reporter->say(tr("Logged on to %1, encrypted with TLS %2").arg(server, m_tlsVersion));
    } else {
        m_reporter->say(
            tr("Logged on to %1 without encryption: what is sent can be read on the way").arg(server));
    }
    m_reporter->event(QStringLiteral("logged-on"), {{QStringLiteral("server"), server},
                                                    {QStringLiteral("encrypted"), m_run->client()->usesTls()},
                                                    {QStringLiteral("tls"), m_tlsVersion}});
}

void ScriptUpload::onFileStarted(int index, const QString &name)
{
    m_current = name;
    m_reporter->event(QStringLiteral("file-started"),
                      {{QStringLiteral("index"), index}, {QStringLiteral("name"), name}});
}

void ScriptUpload::onFileSent(int index, const QString &name, qint64 bytes)
{
    if (index >= 0 && index < m_sent.size())
        m_sent.setBit(index);
    m_reporter->line(tr("sent %1 (%2)").arg(name, byteText(bytes)));
    m_reporter->event(QStringLiteral("file-sent"), {{QStringLiteral("index"), index},
                                                    {QStringLiteral("name"), name},
                                                    {QStringLiteral("bytes"), bytes}});
}

void ScriptUpload::onPassedOver(int count, qint64 bytes)
{
    m_skippedBytes += bytes;
    m_reporter->line(count == 1 ? tr("skipped 1 unchanged file (%1)").arg(byteText(bytes))
                                : tr("skipped %1 unchanged files (%2)").arg(count).arg(byteText(bytes)));
    m_reporter->event(QStringLiteral("skipped"), {{QStringLiteral("count"), count}, {QStringLiteral("bytes"), bytes}});
}

void ScriptUpload::onFailed(const QString &description)
{
    if (m_status >= 0)
        return;
    // The error box's Cancel: there is no one to say Retry.
    m_reporter->error(description);
    m_reporter->event(QStringLiteral("failed"), {{QStringLiteral("message"), description}});
    end(exitstatus::NotAll);
}

void ScriptUpload::onCertificateUntrusted()
{
    if (m_status >= 0)
        return;
    const FtpClient::UntrustedCertificate untrusted = m_run->client()->untrustedCertificate();
    const QString server = TrustedCertificates::keyFor(untrusted.host, untrusted.port);
    const QString fingerprint = sha256Fingerprint(untrusted.certificate);
    if (!m_options.trustFingerprint.isEmpty()
        && bareFingerprint(m_options.trustFingerprint) == bareFingerprint(fingerprint)) {
        // As the dialog's Trust with Always trust ticked.
        if (const Status trusted = m_run->trustCertificate(true); !trusted) {
            m_reporter->error(trusted.error().message);
            end(exitstatus::Refused);
            return;
        }
        m_reporter->say(tr("Trusting the certificate of %1 (SHA-256 %2) from now on").arg(server, fingerprint));
        m_reporter->event(QStringLiteral("certificate-trusted"),
                          {{QStringLiteral("server"), server}, {QStringLiteral("fingerprint"), fingerprint}});
        QMetaObject::invokeMethod(this, [this] { m_run->logOnAgain(); }, Qt::QueuedConnection);
        return;
    }
    QStringList reasons;
    for (const QSslError &error : untrusted.errors)
        reasons.append(error.errorString());
    QString text;
    if (untrusted.previousFingerprint) {
        text = tr("The certificate of %1 has changed since you trusted it (%2): it was SHA-256 %3, it is now "
                  "SHA-256 %4; if you trust the new one, run again with --trust-certificate %4")
                   .arg(server, reasons.join(tr("; ")), *untrusted.previousFingerprint, fingerprint);
    } else {
        text = tr("The certificate of %1 is not trusted (%2); its SHA-256 fingerprint is %3; if you trust it, "
                  "run again with --trust-certificate %3")
                   .arg(server, reasons.join(tr("; ")), fingerprint);
    }
    if (!m_options.trustFingerprint.isEmpty())
        text = tr("--trust-certificate %1 is not the certificate %2 shows. %3")
                   .arg(m_options.trustFingerprint, server, text);
    m_reporter->error(text);
    QJsonObject fields{{QStringLiteral("server"), server},
                       {QStringLiteral("fingerprint"), fingerprint},
                       {QStringLiteral("reasons"), QJsonArray::fromStringList(reasons)}};
    if (untrusted.previousFingerprint)
        fields.insert(QStringLiteral("previousFingerprint"), *untrusted.previousFingerprint);
    m_reporter->event(QStringLiteral("certificate-refused"), fields);
    end(exitstatus::Refused);
}

void ScriptUpload::onTlsNotOffered()
{
    if (m_status >= 0)
        return;
    const QString server = m_run->client()->serverWithoutTls();
    if (m_options.allowPlain) {
        // For this upload only, as the dialog's Go on without always.
        if (const Status allowed = m_run->client()->allowPlainFtp(false); !allowed) {
            m_reporter->error(allowed.error().message);
            end(exitstatus::Refused);
            return;
        }
        m_reporter->say(tr("%1 offers no TLS: going on without encryption, as --allow-plain says").arg(server));
        QMetaObject::invokeMethod(this, [this] { m_run->logOnAgain(); }, Qt::QueuedConnection);
        return;
    }
    m_reporter->error(tr("The server %1 offers no TLS, so what is sent could be read on the way; nothing was sent. "
                         "To send without encryption, run again with --allow-plain, or give the host as ftp://%1 "
                         "under Setup > GeoCities Server")
                          .arg(server));
    m_reporter->event(QStringLiteral("plain-ftp-refused"), {{QStringLiteral("server"), server}});
    end(exitstatus::Refused);
}

void ScriptUpload::onInterrupted()
{
    end(m_interruption->exitStatus());
}

void ScriptUpload::drawBar()
{
    const qint64 sent = m_run->pool()->bytesAcknowledged();
    m_meter.sample(m_clock.elapsed(), sent);
    const UploadSession *session = m_run->session();
    const int done = session->filesSent() + session->filesSkipped();
    const qint64 total = qMax<qint64>(0, m_totalBytes - m_skippedBytes);
    const double part = total > 0 ? double(sent) / double(total) : double(done) / double(qMax(1, session->fileCount()));
    const int filled = qBound(0, int(part * BarWidth), BarWidth);
    m_reporter->bar(QStringLiteral("[%1%2] ").arg(QString(filled, u'#'), QString(BarWidth - filled, u'-'))
                    + tr("%1/%2 files, %3").arg(done).arg(session->fileCount())
                          .arg(performanceText(m_meter.rate(), sent, total))
                    + (m_current.isEmpty() ? QString() : QStringLiteral("  ") + m_current));
}

void ScriptUpload::end(int status)
{
    if (m_status >= 0)
        return;
    m_status = status;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_run->session()->isOver())
                m_run->stop();
            m_loop.quit();
        },
        Qt::QueuedConnection);
}

int ScriptUpload::tellEnd()
{
    const UploadOutcome outcome = m_run->outcome();
    // The log's last line, as the window writes it.
    m_run->finish();

    // As the window says it: anonymous upload servers seldom let a client
    // delete a file, so a copy cut off stays until it is sent again.
    const QStringList unfinished = m_run->unfinishedFiles();
    for (const QString &name : unfinished) {
        m_reporter->error(tr("The upload ended while \"%1\" was being sent. The server may now hold that file cut "
                             "short under its own name; upload it again to replace it.")
                              .arg(name));
        m_reporter->event(QStringLiteral("cut-short"), {{QStringLiteral("name"), name}});
    }

    const QList<int> &passedOver = m_run->session()->filesPassedOverIndices();
    QBitArray accounted = m_sent;
    for (const int index : passedOver) {
        if (index >= 0 && index < accounted.size())
            accounted.setBit(index);
    }
    QStringList notSent;
    for (int i = 0; i < int(m_files.size()); ++i) {
        if (!accounted.testBit(i))
            notSent.append(displayName(m_files.at(i).stagedName()));
    }
    // A refusal said already that nothing was sent.
    if (!notSent.isEmpty() && m_status != exitstatus::Refused) {
        const qsizetype listed = qMin<qsizetype>(notSent.size(), MostNamesListed);
        QString text = notSent.size() == 1 ? tr("Not sent: %1").arg(notSent.first())
                                           : tr("%1 files were not sent: %2")
                                                 .arg(notSent.size())
                                                 .arg(notSent.mid(0, listed).join(tr(", ")));
        if (notSent.size() > listed)
            text += tr(" and %1 more").arg(notSent.size() - listed);
        m_reporter->error(text);
        for (const QString &name : std::as_const(notSent))
            m_reporter->event(QStringLiteral("not-sent"), {{QStringLiteral("name"), name}});
    }

    if (!m_run->deletedCopies().isEmpty()) {
        const qsizetype count = m_run->deletedCopies().size();
        m_reporter->say(count == 1 ? tr("Delete After Upload deleted 1 staged copy")
                                   : tr("Delete After Upload deleted %1 staged copies").arg(count));
        for (const QString &name : m_run->deletedCopies())
            m_reporter->event(QStringLiteral("deleted"), {{QStringLiteral("name"), name}});
    }
    for (const CopyFailure &failure : m_run->deleteFailures())
        m_reporter->error(tr("Delete After Upload could not delete %1: %2").arg(failure.name, failure.reason));

    const int failed = int(notSent.size() + m_leftOut.size());
    m_reporter->say(tr("%1 sent, %2 skipped unchanged, %3 failed, %4 in %5")
                        .arg(outcome.sent)
                        .arg(outcome.unchanged)
                        .arg(failed)
                        .arg(byteText(outcome.bytes), durationText(outcome.elapsedMs)));
    m_reporter->event(QStringLiteral("upload-done"), {{QStringLiteral("sent"), outcome.sent},
                                                      {QStringLiteral("skipped"), outcome.unchanged},
                                                      {QStringLiteral("failed"), failed},
                                                      {QStringLiteral("bytes"), outcome.bytes},
                                                      {QStringLiteral("ms"), outcome.elapsedMs}});
    if (m_status == exitstatus::Done && failed > 0)
        return exitstatus::NotAll;
    return m_status;
}

} // namespace vurn
