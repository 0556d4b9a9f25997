// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/upload.h"

#include "ui_upload.h"

#include "core/filenames.h"
#include "core/jobthread.h"
#include "core/settings.h"
#include "ftp/ftpclient.h"
#include "history/transferlog.h"
#include "setup/serversettings.h"
#include "ui/desktopnotifier.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"
#include "upload/certificatedialog.h"
#include "upload/connectionpool.h"
#include "upload/filestosend.h"
#include "upload/plainftpdialog.h"
#include "upload/trustedcertificatesettings.h"
#include "upload/uploadrun.h"
#include "upload/uploadsession.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStatusBar>

#include <climits>
#include <utility>
#include <cmath>

#include <sys/stat.h>

namespace vurn {

namespace {

constexpr int LastStep = 4;
// A few times a second at most, whatever the session reports: painting the
// window costs more than the protocol's work while an upload waits on the
// network (a progress bar of the desktop's style takes about half a
// millisecond). A step, a reply or a file that starts is drawn within
// DrawIntervalMs; bytes that move alone, once a second, as the rate shown is
// an average of seconds anyway: measured against a server held to 1 MB/s,
// twice a second cost the whole program 3.5 ms of processor time a second,
// once 2.8 ms.
constexpr int ProgressIntervalMs = 1000;
// While the bytes stand still the rate shown falls over the meter's window:
// it is drawn this often until it is nothing, then not at all until they
// move again. As often as bytes that move, so that it never draws between
// two of their drawings.
constexpr int FallingRateMs = ProgressIntervalMs;
// How long before the progress that reports them bytes may have begun to
// move again: a connection reads what its peer acknowledged four times a
// second.
constexpr int MovedWithinMs = 250;
constexpr int PerformanceScale = 1000;
constexpr int MaxReportLines = 20;

// A status panel: its text is kept whole (and shown whole as its tool tip)
// but drawn cut short with "..." where the panel is too narrow for it, as a
// server's reply may well be.
class PanelLabel : public QLabel
{
public:
    explicit PanelLabel(const QString &name, QWidget *parent)
        : QLabel(parent)
    {
        setObjectName(name);
        setTextFormat(Qt::PlainText);
        // The bar shares its width equally, whatever the texts.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect room = contentsRect();
        const QString line = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(Qt::AlignLeft | Qt::AlignVCenter), palette(), isEnabled(),
                              line, foregroundRole());
    }
};

// A status text as the panel shows it, on one line: of a server reply of
// several lines its last one first, which carries the code and the outcome
// (a greeting or a log-on often opens with lines of welcome), then the rest.
QString statusLine(const QString &text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() > 1)
        lines.prepend(lines.takeLast());
    return lines.join(u' ');
}

// QProgressBar counts in int; larger files are shown in coarser steps.
int shiftFor(qint64 total)
{
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    return shift;
}

// The selected entries of the destination list, as the upload sends them.
FilesToSend selectedFilesToSend(const FileList &destination)
{
    const QList<int> rows = destination.selectedRows();
    QList<StagingEntry> entries;
    entries.reserve(rows.size());
    for (const int row : rows)
        entries.append({destination.rawEntryView(row), destination.isLinkEntry(row)});
    return filesToSend(destination.folder(), entries);
}

// The upload as the window's opener asks for it, with the server settings.
UploadSettings uploadSettings(const UploadRequest &request)
{
    UploadSettings settings;
    settings.member = request.member;
    settings.hostBox = serverHost();
    settings.directory = serverDirectory();
    settings.sourceFolder = request.sourceFolder;
    settings.stagingFolder = request.destination->folder();
    settings.deleteAfterUpload = request.deleteAfterUpload;
    settings.skipUnchanged = request.skipUnchanged;
    settings.connections = request.severalConnections ? ConnectionPool::MostConnections : 1;
    settings.retries = settings::read(settings::Retries);
    settings.record = request.record;
    settings.log = request.log;
    settings.trustedThisRun = request.trustedThisRun;
    return settings;
}

// Shows a value and a text on a bar, painted once where anything changed
// and with whatever else is drawn in the same pass: left alone, a bar
// repaints itself at once whenever its value moves, with the text it has at
// that moment.
void showOnBar(QProgressBar *bar, int maximum, int value, const QString &text)
{
    if (bar->minimum() == 0 && bar->maximum() == maximum && bar->value() == value && bar->format() == text
        && bar->isTextVisible())
        return;
    bar->setUpdatesEnabled(false);
    bar->setFormat(text);
    bar->setTextVisible(true);
    bar->setRange(0, maximum);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

QString deletionReport(const QList<CopyFailure> &failures, const QString &secret)
{
    const qsizetype count = failures.size();
    QString text = count == 1 ? Upload::tr("Delete After Upload could not delete one file:")
                              : Upload::tr("Delete After Upload could not delete %1 files:").arg(count);
    text += u"\n\n";
    const qsizetype listed = qMin<qsizetype>(count, MaxReportLines);
    for (qsizetype i = 0; i < listed; ++i)
        text += Upload::tr("%1: %2").arg(maskSecret(failures.at(i).name, secret),
                                         maskSecret(failures.at(i).reason, secret))
                + u'\n';
    if (count > listed)
        text += Upload::tr("...and %1 more.").arg(count - listed) + u'\n';
    text.chop(1);
    return text;
}

} // namespace

Upload::Upload(const UploadRequest &request, QWidget *parent)
    // No window menu, no close, minimize or maximize button.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::MSWindowsFixedSizeDialogHint)
    , m_ui(std::make_unique<Ui::Upload>())
    , m_destination(request.destination)
    , m_member(request.member)
    , m_selectedCount(request.destination->selectedCount())
    , m_request(request)
    , m_run(new UploadRun(uploadSettings(request), this))
    , m_client(m_run->client())
    , m_session(m_run->session())
    , m_pool(m_run->pool())
    , m_timeConnect(new QTimer(this))
{
    m_ui->setupUi(this);
    setFixedSize(size());
    setUpLabels();
    setUpStatusBar();
    setUpTimers();
    connectSession();
    CentreForm(this, 0);
    setWindowTitle(tr("vurn Upload - ") + request.fileSetName);
    prepareSession();
    lblStepChange();
    m_timeConnect->start();
}

void Upload::setUpLabels()
{
    // Set here because a form cannot hold a fractional point size.
    QFont title(QStringLiteral("Arial"));
    title.setPointSizeF(27.75);
    title.setBold(true);
    title.setItalic(true);
    m_ui->lblTitle->setFont(title);
    // The file name in the desktop's terminal face: no such font exists here,
    // so the system's fixed-pitch one stands in.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(9);
    m_ui->lblCurrentFile->setFont(fixed);
    for (QLabel *label : {m_ui->lblStep0, m_ui->lblStep1, m_ui->lblStep2, m_ui->lblStep3, m_ui->lblStep4,
                          m_ui->lblTitle, m_ui->lblRelease, m_ui->lblCurrentFileCaption,
                          m_ui->lblUploadingProgress, m_ui->lblCurrFileProgress, m_ui->lblPerformance})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_ui->lblCurrentFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // A screen reader names each bar by its label; two labels read "Current
    // File:", so the bars carry names of their own.
    m_ui->FileUploadProgress->setAccessibleName(tr("Uploading Progress"));
    m_ui->CurrFileProgress->setAccessibleName(tr("Current file progress"));
    m_ui->Performance->setAccessibleName(tr("Performance"));
    m_ui->lblUploadingProgress->setBuddy(m_ui->FileUploadProgress);
    m_ui->lblCurrFileProgress->setBuddy(m_ui->CurrFileProgress);
    m_ui->lblPerformance->setBuddy(m_ui->Performance);
}

void Upload::setUpStatusBar()
{
    m_info = new PanelLabel(QStringLiteral("Info"), m_ui->infoConnection);
    m_replyString = new PanelLabel(QStringLiteral("ReplyString"), m_ui->infoConnection);
    m_ui->infoConnection->addWidget(m_info, 1);
    m_ui->infoConnection->addWidget(m_replyString, 1);
    // Beside the panels, whether what is sent can be read on the way.
    m_encryption = new QLabel(m_ui->infoConnection);
    m_encryption->setObjectName(QStringLiteral("Encryption"));
    m_encryption->setTextFormat(Qt::PlainText);
    m_encryption->setAccessibleName(tr("Encryption"));
    m_ui->infoConnection->addPermanentWidget(m_encryption);
}

void Upload::setUpTimers()
{
    m_timeConnect->setObjectName(QStringLiteral("timeConnect"));
    // The session starts as soon as the window has been shown and painted;
    // the timer only lets the window's first paint come first.
    m_timeConnect->setInterval(0);
    m_timeConnect->setSingleShot(true);
    m_performanceTimer.setSingleShot(true);
    m_performanceTimer.setInterval(FallingRateMs);
    m_drawTimer.setSingleShot(true);
    connect(&m_drawTimer, &QTimer::timeout, this, &Upload::draw);

    connect(m_timeConnect, &QTimer::timeout, this, &Upload::startWhenPainted);
    connect(&m_performanceTimer, &QTimer::timeout, this, &Upload::draw);
}

void Upload::connectSession()
{
    m_client->setObjectName(QStringLiteral("ftpGeoCities"));
    connect(m_ui->btnStop, &QPushButton::clicked, this, &Upload::stopSession);
    connect(m_client, &FtpClient::stateChanged, this, &Upload::showState);
    connect(m_client, &FtpClient::loggedIn, this, &Upload::showAuthenticated);
    connect(m_client, &FtpClient::probeAnswered, this, [this] { showReply(&m_probeShown); });
    connect(m_client, &FtpClient::directoryChanged, this, [this] { showReply(&m_directoryShown); });
    connect(m_session, &UploadSession::retrying, this, &Upload::showRetry);
    connect(m_session, &UploadSession::fileSent, this, [this] {
        // A try that worked: the panel says what goes on again.
        if (std::exchange(m_retryShown, false) && !m_retryCountdown.isActive())
            setPanel(&m_shown.info, tr("Uploading..."));
    });
    m_retryCountdown.setInterval(1000);
    connect(&m_retryCountdown, &QTimer::timeout, this, &Upload::showRetryCountdown);
    connect(m_pool, &ConnectionPool::progressChanged, this, &Upload::showFileProgress);

    connect(m_session, &UploadSession::infoText, this,
            [this](const QString &text) { setPanel(&m_shown.info, text); });
    connect(m_session, &UploadSession::replyText, this,
            [this](const QString &text) { setPanel(&m_shown.reply, text); });
    connect(m_session, &UploadSession::sendingStarted, this, &Upload::startSending);
    connect(m_session, &UploadSession::fileStarted, this, &Upload::startFile);
    connect(m_session, &UploadSession::filesPassedOver, this, &Upload::countSkipped);
    connect(m_run, &UploadRun::loggedOff, this, &Upload::cleanUp);
    connect(m_run, &UploadRun::stagedCopiesDeleted, m_destination, &FileList::refresh);
    connect(m_session, &UploadSession::failed, this, [this](const Error &error) { showError(error.message); });
    connect(m_session, &UploadSession::certificateUntrusted, this, &Upload::askAboutCertificate);
    connect(m_session, &UploadSession::tlsNotOffered, this, &Upload::askAboutPlainFtp);
    connect(m_client, &FtpClient::tlsStarted, this, [this](const QString &version, const QString &cipher) {
        showEncryption(tr("Encrypted: TLS %1").arg(version), tr("TLS %1, cipher %2").arg(version, cipher));
    });
    connect(m_session, &UploadSession::finished, this, [this] {
        // The last step and the server's goodbye reach the screen before
        // the window goes.
        paintNow();
        reportCleanUp();
        closeWindow();
    });
}

void Upload::prepareSession()
{
    // The files are those selected now; the record looks them up while the
    // window is drawn and the session logs on.
    FilesToSend toSend = selectedFilesToSend(*m_destination);
    m_leftOut = std::move(toSend.leftOut);
    m_selectedCount = int(toSend.files.size());
    m_run->setFiles(toSend.files);
    m_started = QBitArray(m_session->fileCount());
    measureUpload();
}

Upload::~Upload()
{
    // The connections are dropped here, before any control they report to
    // is gone.
    m_timeConnect->stop();
    m_performanceTimer.stop();
    m_drawTimer.stop();
    // The measuring thread ends here, before the window it reports to.
    *m_measureCancelled = true;
    m_measurer.reset();
    delete m_run;
}

void Upload::setSeveralConnections(bool on)
{
    m_pool->setMaxConnections(on ? ConnectionPool::MostConnections : 1);
}

void Upload::lblStepChange()
{
    if (m_uploadStep >= LastStep)
        return;
    QLabel *const labels[] = {m_ui->lblStep0, m_ui->lblStep1, m_ui->lblStep2, m_ui->lblStep3, m_ui->lblStep4};
    ++m_uploadStep;
    const auto setBold = [](QLabel *label, bool bold) {
        QFont font = label->font();
        font.setBold(bold);
        label->setFont(font);
    };
    if (m_uploadStep > 0) {
        QLabel *previous = labels[m_uploadStep - 1];
        setBold(previous, false);
        previous->setText(QStringLiteral("  ") + previous->text().mid(2));
    }
    QLabel *current = labels[m_uploadStep];
    setBold(current, true);
    current->setText(QStringLiteral(" \u2022") + current->text().mid(2));
}

void Upload::reject()
{
}

void Upload::closeEvent(QCloseEvent *event)
{
    // Without a close button a close can still come from the desktop (a key
    // of the window manager); it counts as Stop.
    event->ignore();
    if (!m_closing)
        stopSession();
}

void Upload::startWhenPainted()
{
    if (m_painted)
        startSession();
    else
        m_startOnPaint = true;
}

void Upload::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    m_painted = true;
    if (m_startOnPaint) {
        m_startOnPaint = false;
        // After this paint has reached the screen.
        QMetaObject::invokeMethod(this, &Upload::startSession, Qt::QueuedConnection);
    }
}

void Upload::startSession()
{
    m_timeConnect->stop();
    if (m_closing || m_session->phase() != UploadSession::Phase::Ready)
        return;
    // Settings written by hand or by an older version may still hold it.
    if (const Status started = m_run->start(); !started) {
        MessageBox::error(this, started.error().message);
        stopSession();
    }
}

void Upload::stopSession()
{
    m_timeConnect->stop();
    m_startOnPaint = false;
    m_measuring = false;
    m_performanceTimer.stop();
    m_drawTimer.stop();
    m_retryCountdown.stop();
    m_run->stop();
    closeWindow();
}

void Upload::closeWindow()
{
    if (m_closing)
        return;
    m_closing = true;
    m_pendingErrors.clear();
    // An error box still open belongs to the session that has ended.
    for (QMessageBox *box : findChildren<QMessageBox *>())
        box->reject();
    for (CertificateDialog *dialog : findChildren<CertificateDialog *>())
        dialog->reject();
    for (PlainFtpDialog *dialog : findChildren<PlainFtpDialog *>())
        dialog->reject();
    QStringList unfinished = m_run->unfinishedFiles();
    reportEnd();
    done(m_session->phase() == UploadSession::Phase::Finished ? QDialog::Accepted : QDialog::Rejected);
    if (!m_leftOut.isEmpty())
        MessageBox::show(parentWidget(), masked(leftOutNotice(m_leftOut)), tr("vurn"), QMessageBox::Ok,
                         QMessageBox::Warning);
    for (QString &name : unfinished)
        name = masked(name);
    // Anonymous upload servers seldom let a client delete or rename a file,
    // so the cut-off copy stays until the file is sent again.
    if (unfinished.size() == 1) {
        MessageBox::show(parentWidget(),
                         tr("The upload ended while \"%1\" was being sent. The server may now hold that file "
                            "cut short under its own name; upload it again to replace it.")
                             .arg(unfinished.first()),
                         tr("vurn"), QMessageBox::Ok, QMessageBox::Warning);
    } else if (unfinished.size() > 1) {
        QStringList quoted;
        for (const QString &name : std::as_const(unfinished))
            quoted << QStringLiteral("\"%1\"").arg(name);
        MessageBox::show(parentWidget(),
                         tr("The upload ended while %1 were being sent. The server may now hold these files "
                            "cut short under their own names; upload them again to replace them.")
                             .arg(quoted.join(tr(", "))),
                         tr("vurn"), QMessageBox::Ok, QMessageBox::Warning);
    }
    offerTheRest();
}

void Upload::offerTheRest()
{
    // After a failure only: a user who pressed Stop meant it.
    if (m_session->phase() == UploadSession::Phase::Finished || m_session->lastFailure().isEmpty())
        return;
    const QList<int> unsent = m_session->unsentFiles();
    if (unsent.isEmpty())
        return;
    QList<QByteArrayView> names;
    names.reserve(unsent.size());
    for (const int index : unsent)
        names.append(m_session->files().at(index).stagedName());
    // Selected whatever the answer: Upload sends them later as well.
    m_destination->selectRows(m_destination->rowsNamed(names), true);
    const QString text = unsent.size() == 1
                             ? tr("One file was not sent. It is selected in the staging list.")
                             : tr("%1 files were not sent. They are selected in the staging list.").arg(unsent.size());
    // Enter sends the rest, Esc closes; a box answered by nobody closes.
    const MessageBox::Button answer =
        MessageBox::show(parentWidget(), text, tr("vurn"), QMessageBox::Retry | QMessageBox::No, QMessageBox::Question,
                         {{QMessageBox::Retry, tr("Upload the rest")}, {QMessageBox::No, tr("Close")}});
    m_uploadTheRest = answer == QMessageBox::Retry;
}

void Upload::showRetry(const Error &why, int attempt, int of, int waitSeconds)
{
    m_retry.why = why;
    m_retry.attempt = attempt;
    m_retry.of = of;
    m_retry.waitMs = waitSeconds * 1000;
    m_retry.clock.start();
    m_retryShown = true;
    // The refusal or the reason in the other panel, as the error box would.
    setPanel(&m_shown.reply, why.message);
    if (waitSeconds > 0)
        m_retryCountdown.start();
    else
        m_retryCountdown.stop();
    showRetryCountdown();
}

void Upload::showRetryCountdown()
{
    const qint64 leftMs = qMax<qint64>(0, m_retry.waitMs - m_retry.clock.elapsed());
    const int seconds = int((leftMs + 999) / 1000);
    if (seconds <= 0)
        m_retryCountdown.stop();
    setPanel(&m_shown.info, UploadSession::retryText(m_retry.why, m_retry.attempt, m_retry.of, seconds));
}

void Upload::showState(FtpClient::State state)
{
    QString text;
    switch (state) {
    case FtpClient::State::Connecting:
        text = tr("Connecting...");
        break;
    case FtpClient::State::Resolving:
        text = tr("Resolving host name");
        break;
    case FtpClient::State::Contacted:
        text = tr("Host contacted, waitting for reply");
        break;
    case FtpClient::State::Authenticating:
        text = tr("Connected. Authenticating");
        break;
    default:
        return;
    }
    // The try that was waited for has begun.
    m_retryCountdown.stop();
    setPanel(&m_shown.info, text);
}

void Upload::showAuthenticated()
{
    if (!m_client->usesTls())
        showEncryption(tr("Not encrypted"), tr("The connection is not encrypted: what is sent can be read on the way"));
    if (!std::exchange(m_loggedInShown, true))
        lblStepChange();
    setPanel(&m_shown.info, tr("Authenticatied. Starting Upload proccess..."));
    setPanel(&m_shown.reply, m_client->replyText());
}

void Upload::showReply(bool *stepShown)
{
    if (!std::exchange(*stepShown, true))
        lblStepChange();
    setPanel(&m_shown.reply, m_client->replyText());
}

void Upload::showError(const QString &description)
{
    if (m_closing)
        return;
    // One box at a time: what fails while it is open is shown after it.
    m_pendingErrors.append(description);
    if (m_errorShown)
        return;
    // The refusal's own words, where the server gave any.
    setPanel(&m_shown.reply, m_client->replyText());
    const QPointer<Upload> self(this);
    m_errorShown = true;
    while (self && !m_closing && !m_pendingErrors.isEmpty()) {
        const QString next = m_pendingErrors.takeFirst();
        // The user reads the box with the server's last words in view.
        draw();
        const MessageBox::Button answer =
            MessageBox::show(this, tr("Connection Error") + QStringLiteral("\r\n") + masked(next), tr("vurn"),
                             QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Critical);
        if (!self || m_closing)
            return;
        if (answer != QMessageBox::Retry) {
            stopSession();
            return;
        }
        MessageBox::show(this, tr("Function no yet defined..."), tr("vurn"), QMessageBox::Ok | QMessageBox::Cancel,
                         QMessageBox::Critical);
    }
    if (self)
        m_errorShown = false;
}

void Upload::askAboutCertificate()
{
    if (m_closing)
        return;
    const CertificateProblem problem = m_client->untrustedCertificate();
    draw();
    const QPointer<Upload> self(this);
    const CertificateDialog::Answer answer = CertificateDialog::ask(problem, this);
    if (!self || m_closing)
        return;
    if (answer == CertificateDialog::Answer::Refuse) {
        // As the error dialog's Cancel: the session ends, nothing was sent
        // and nothing is deleted.
        stopSession();
        return;
    }
    if (const Status trusted = m_run->trustCertificate(answer == CertificateDialog::Answer::TrustAlways);
        !trusted) {
        showError(trusted.error().message);
        return;
    }
    m_session->logOnAgain();
}

void Upload::askAboutPlainFtp()
{
    if (m_closing)
        return;
    draw();
    const QPointer<Upload> self(this);
    const PlainFtpDialog::Choice choice = PlainFtpDialog::ask(m_client->serverWithoutTls(), this);
    if (!self || m_closing)
        return;
    if (choice == PlainFtpDialog::Choice::Cancel) {
        // As the certificate dialog's Cancel: nothing was sent, nothing is
        // deleted.
        stopSession();
        return;
    }
    // A choice that cannot be kept still holds for this upload.
    if (const Status allowed = m_client->allowPlainFtp(choice == PlainFtpDialog::Choice::AlwaysGoOn); !allowed) {
        MessageBox::error(this, allowed.error().message);
        if (!self || m_closing)
            return;
    }
    m_session->logOnAgain();
}

void Upload::showEncryption(const QString &text, const QString &detail)
{
    m_encryption->setText(text);
    m_encryption->setToolTip(detail);
    m_encryption->setAccessibleDescription(detail);
}

void Upload::startSending(int)
{
    // A range of 0 to 0 would show as a busy bar that never ends.
    m_ui->FileUploadProgress->setRange(0, qMax(1, m_selectedCount));
    m_meter.reset();
    m_clock.start();
    m_meter.sample(0, 0);
    m_measuredBytes = 0;
    m_rateAtRest = false;
    m_measuring = true;
    drawSoon();
}

void Upload::startFile(int index, const QString &name)
{
    // The file that started last, on whichever connection.
    m_shown.currentFile = masked(name);
    // One more as each file starts, on any connection; a file that goes
    // again after a connection failed under it counts once.
    if (index >= 0 && index < m_started.size() && !m_started.testBit(index)) {
        m_started.setBit(index);
        ++m_shown.filesCounted;
    }
    drawSoon();
}

void Upload::countSkipped(int count, qint64 bytes)
{
    // In the file count; the bytes to send and the rate are those of the
    // files sent.
    m_shown.filesCounted += count;
    m_skippedBytes += bytes;
    drawSoon();
}

void Upload::measureUpload()
{
    // A stat() per file: for thousands of them, not on this thread.
    m_measureCancelled = std::make_shared<std::atomic<bool>>(false);
    m_measurer = std::make_unique<JobThread>(QStringLiteral("vurn upload size"));
    m_measurer->hand([this, files = m_session->files(), cancelled = m_measureCancelled] {
        qint64 total = 0;
        for (const StagedFile &file : files) {
            if (cancelled->load(std::memory_order_relaxed))
                return;
            struct stat status {};
            if (::stat(file.pathData(), &status) == 0)
                total += qint64(status.st_size);
        }
        // The window is gone only after this thread has ended.
        QMetaObject::invokeMethod(
            this,
            [this, total] {
                m_uploadBytes = total;
                if (m_measuring)
                    drawSoon();
            },
            Qt::QueuedConnection);
    });
    m_measurer->handOver();
}

void Upload::reportEnd()
{
    const std::optional<Notification> notification = m_run->finish();
    if (notification && m_request.notifier)
        m_request.notifier->notify(*notification);
}

void Upload::showFileProgress()
{
    // Between two files the bar goes on showing the last one whole.
    if (m_pool->filesInFlight() == 0)
        return;
    // On several connections: the files under way, together.
    m_shown.fileSent = m_pool->inFlightAcknowledged();
    m_shown.fileTotal = m_pool->inFlightTotal();
    drawSoon(ProgressIntervalMs);
}

void Upload::showPerformance()
{
    const qint64 sent = m_pool->bytesAcknowledged();
    const qint64 now = m_clock.elapsed();
    const bool moved = sent != m_measuredBytes;
    // The meter was not read while nothing moved: what moves now moved
    // since the progress that asked for this drawing, which comes within a
    // poll of the bytes moving, not since before the standstill.
    if (m_rateAtRest && moved)
        m_meter.standStillUntil(now - MovedWithinMs);
    m_meter.sample(now, sent);
    m_measuredBytes = sent;
    m_rateAtRest = !moved && m_meter.atRest();
    if (!m_rateAtRest)
        m_performanceTimer.start();
    QProgressBar *bar = m_ui->Performance;
    const double highest = m_meter.highest();
    const QString text =
        performanceText(m_meter.rate(), sent, m_uploadBytes < 0 ? -1 : qMax<qint64>(0, m_uploadBytes - m_skippedBytes));
    if (bar->toolTip() != text)
        bar->setToolTip(text);
    showOnBar(bar, PerformanceScale, highest > 0 ? int(std::lround(m_meter.rate() / highest * PerformanceScale)) : 0,
              text);
}

void Upload::cleanUp()
{
    lblStepChange();
    // Seen before Delete After Upload, which may take a while: every byte is
    // in, and the bar says so with the rate it ended at.
    paintNow();
    m_measuring = false;
    m_performanceTimer.stop();
}

void Upload::reportCleanUp()
{
    if (!m_run->deleteFailures().isEmpty())
        MessageBox::error(this, deletionReport(m_run->deleteFailures(), m_member.password));
}

void Upload::setPanel(QString *panel, const QString &text)
{
    // A reply may repeat a staged name.
    *panel = masked(text);
    drawSoon();
}

QString Upload::masked(const QString &text) const
{
    return maskSecret(text, m_member.password);
}

void Upload::drawSoon(int withinMs)
{
    // Never at once, even when it is due: from the event loop, what a
    // signal of the session changes, and what the signals after it in the
    // same turn change, are drawn together.
    const int remaining = m_drawn.isValid() ? int(qMax<qint64>(0, withinMs - m_drawn.elapsed())) : 0;
    if (!m_drawTimer.isActive() || m_drawTimer.remainingTime() > remaining)
        m_drawTimer.start(remaining);
}

void Upload::draw()
{
    m_drawTimer.stop();
    m_performanceTimer.stop();
    m_drawn.start();
    for (const auto &[panel, text] : {std::pair{m_info, &m_shown.info}, std::pair{m_replyString, &m_shown.reply}}) {
        if (panel->toolTip() != *text) {
            panel->setText(statusLine(*text));
            panel->setToolTip(*text);
        }
    }
    QLabel *label = m_ui->lblCurrentFile;
    if (label->toolTip() != m_shown.currentFile) {
        label->setToolTip(m_shown.currentFile);
        label->setText(
            label->fontMetrics().elidedText(m_shown.currentFile, Qt::ElideMiddle, label->contentsRect().width()));
    }
    m_ui->FileUploadProgress->setValue(qMin(m_shown.filesCounted, m_ui->FileUploadProgress->maximum()));
    if (m_measuring)
        showPerformance();

    if (m_shown.fileTotal < 0)
        return;
    const QString text = tr("%1 of %2").arg(byteText(m_shown.fileSent), byteText(m_shown.fileTotal));
    if (m_shown.fileTotal == 0) {
        // An empty file is whole at once.
        showOnBar(m_ui->CurrFileProgress, 1, 1, text);
        return;
    }
    const int shift = shiftFor(m_shown.fileTotal);
    showOnBar(m_ui->CurrFileProgress, int(m_shown.fileTotal >> shift), int(m_shown.fileSent >> shift), text);
}

void Upload::paintNow()
{
    draw();
    repaint();
}

} // namespace vurn
