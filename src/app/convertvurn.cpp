// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/convertvurn.h"

#include "ui_convertvurn.h"

#include "app/helpkey.h"
#include "app/nagscreen.h"
#include "convert/convert.h"
#include "core/currentfileset.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/stagedcopies.h"
#include "filesets/filesetcommands.h"
#include "history/transferlog.h"
#include "history/transferlogwindow.h"
#include "history/uploadrecord.h"
#include "info/about.h"
#include "info/webcommands.h"
#include "setup/dirs.h"
#include "setup/geocitiessetup.h"
#include "setup/userinfo.h"
#include "ui/arrowselection.h"
#include "ui/artwork.h"
#include "ui/desktopnotifier.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"
#include "upload/upload.h"
#include "upload/uploadcommand.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QSignalBlocker>
#include <QToolButton>
#include <QToolBar>

namespace vurn {

namespace {

// The toolbar's pictures are drawn ahead at this size.
constexpr int ToolbarIconPixels = 16;

} // namespace

ConvertVurn::ConvertVurn(QWidget *parent)
    : QMainWindow(parent),
      m_splashPicture(std::async(std::launch::async, splashPicture)),
      m_ui(std::make_unique<Ui::ConvertVurn>()),
      m_ilButtonBar(toolbarImages(ToolbarIconPixels)),
      m_currentFileSet(new CurrentFileSet(this))
{
    m_ui->setupUi(this);
    m_ui->centralWidget->setFixedSize(pixels(6240), pixels(5310));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(sizeHint());

    m_toggles = {
        {m_ui->mnuDelete, settings::DeleteBeforeConvert, QStringLiteral("tbDeleteBeforeConvert")},
        {m_ui->mnuDeleteAfterUpload, settings::DeleteAfterUpload, QStringLiteral("tbDeleteAfterUpload")},
        {m_ui->mnuAutoRename, settings::AutoRename, QStringLiteral("tbAutoRename")},
        {m_ui->mnuAutoUpload, settings::AutoUpload, QStringLiteral("tbAutoUpload")},
        // Menu only: the toolbar keeps its own set of buttons.
        {m_ui->mnuSkipUnchanged, settings::SkipUnchanged, QString()},
        {m_ui->mnuSeveralConnections, settings::SeveralConnections, QString()},
    };
    // Stored on toggled, not on triggered: the accessibility interface's
    // Toggle flips the toolbar button, which sets the action's state without
    // triggering it. Start-up sets the marks with the signals blocked.
    for (const Toggle &toggle : std::as_const(m_toggles))
        connect(toggle.action, &QAction::toggled, this, [this, toggle](bool on) { storeToggle(toggle, on); });

    connect(m_ui->mnuExit, &QAction::triggered, this, &ConvertVurn::exitProgram);
    connect(m_ui->btnConvert, &QPushButton::clicked, this, &ConvertVurn::convertFiles);
    connect(m_ui->mnuConvert, &QAction::triggered, this, &ConvertVurn::convertFiles);
    connect(m_ui->cmdUpload, &QPushButton::clicked, this, &ConvertVurn::uploadFiles);
    connect(m_ui->mnuUpload, &QAction::triggered, this, &ConvertVurn::uploadFiles);
    connect(m_ui->mnuOpen, &QAction::triggered, this,
            [this] { openFileSet(m_ui->FileSource, m_currentFileSet, this); });
    connect(m_ui->mnuSave, &QAction::triggered, this,
            [this] { saveFileSet(m_ui->FileSource, m_currentFileSet, this); });
    connect(m_ui->mnuSaveAs, &QAction::triggered, this,
            [this] { saveFileSetAs(m_ui->FileSource, m_currentFileSet, this); });
    connect(m_ui->mnuSaveWizard, &QAction::triggered, this,
            [this] { showSaveWizard(m_ui->FileSource, m_currentFileSet, this); });
    connect(m_currentFileSet, &CurrentFileSet::nameChanged, this, &ConvertVurn::showCaption);
    connect(m_ui->mnuChkVer, &QAction::triggered, this, [this] { checkVersion(this); });
    connect(m_ui->mnuUpgrade, &QAction::triggered, this, [this] { upgrade(this); });
    connect(m_ui->mnuHelpContents, &QAction::triggered, this, [this] { helpContents(this); });
    connect(m_ui->mnuAbout, &QAction::triggered, this, &ConvertVurn::showAbout);
    connect(m_ui->mnuTransferLog, &QAction::triggered, this, &ConvertVurn::showTransferLog);
    connect(m_ui->mnuUser, &QAction::triggered, this, &ConvertVurn::showUserInfo);
    connect(m_ui->mnuDir, &QAction::triggered, this, &ConvertVurn::showDirs);
    connect(m_ui->mnuGeoCities, &QAction::triggered, this, &ConvertVurn::showGeoCitiesSetup);
    connect(m_ui->cmdSelectAllSource, &QPushButton::clicked, m_ui->FileSource, &FileList::selectAll);
    connect(m_ui->cmdResetSource, &QPushButton::clicked, m_ui->FileSource, &FileList::resetSelection);
    connect(m_ui->btnSelectAllDest, &QPushButton::clicked, m_ui->FileDestination, &FileList::selectAll);
    connect(m_ui->btnResetDest, &QPushButton::clicked, m_ui->FileDestination, &FileList::resetSelection);
    installArrowSelection(m_ui->FileSource);
    installArrowSelection(m_ui->FileDestination);
    // F1 in any window of the program, the modal ones over this one too.
    new HelpKey([](QWidget *window) { helpContents(window); }, this);

    buildToolbar();
}

void ConvertVurn::buildToolbar()
{
    m_toolbar = new QToolBar(m_ui->centralWidget);
    m_toolbar->setObjectName(QStringLiteral("tbvurnToolbar"));
    m_toolbar->setGeometry(0, 0, pixels(6240), pixels(390));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(ToolbarIconPixels, ToolbarIconPixels));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setFocusPolicy(Qt::NoFocus);
    // The buttons and gaps fit the window's width because the program's
    // style packs toolbars tight (ui/programstyle.h).

    // One action per command: the toolbar shows the menu's own actions, so a
    // toggle flipped anywhere shows its state everywhere. The keys name the
    // buttons; the tooltips name them for screen readers too.
    struct Button {
        const char *key; // nullptr for a separator
        int image;
        const char *tooltip;
        QAction *action;
    };
    const Button buttons[] = {
        {"tbOpen", 1, QT_TR_NOOP("Open"), m_ui->mnuOpen},
        {nullptr, 0, nullptr, nullptr},
        {"tbSave", 2, QT_TR_NOOP("Save"), m_ui->mnuSave},
        {"tbSaveAs", 3, QT_TR_NOOP("Save As"), m_ui->mnuSaveAs},
        {"tbSaveWizard", 4, QT_TR_NOOP("Save Wizard"), m_ui->mnuSaveWizard},
        {nullptr, 0, nullptr, nullptr},
        {"tbConvert", 5, QT_TR_NOOP("Convert"), m_ui->mnuConvert},
        {"tbUpload", 6, QT_TR_NOOP("Upload"), m_ui->mnuUpload},
        {nullptr, 0, nullptr, nullptr},
        {"tbDeleteBeforeConvert", 7, QT_TR_NOOP("Delete Before Convert"), m_ui->mnuDelete},
        {"tbDeleteAfterUpload", 8, QT_TR_NOOP("Delete After Upload"), m_ui->mnuDeleteAfterUpload},
        {"tbAutoRename", 9, QT_TR_NOOP("Autorename HTM"), m_ui->mnuAutoRename},
        {"tbAutoUpload", 10, QT_TR_NOOP("Auto Upload"), m_ui->mnuAutoUpload},
        {nullptr, 0, nullptr, nullptr},
        {"tbUserInfo", 11, QT_TR_NOOP("User Info"), m_ui->mnuUser},
        {"tbDirectories", 12, QT_TR_NOOP("Directories"), m_ui->mnuDir},
        {"tbGeoCities", 13, QT_TR_NOOP("GeoCities Server"), m_ui->mnuGeoCities},
        {nullptr, 0, nullptr, nullptr},
        {nullptr, 0, nullptr, nullptr},
        {nullptr, 0, nullptr, nullptr},
        {"tbExit", 15, QT_TR_NOOP("Exit vurn"), m_ui->mnuExit},
        {"tbAbout", 14, QT_TR_NOOP("Display Help"), m_ui->mnuHelpContents},
    };
    for (const Button &b : buttons) {
        if (!b.key) {
            m_toolbar->addSeparator();
            continue;
        }
        const QString tooltip = tr(b.tooltip);
        QAction *action = b.action;
        action->setIcon(m_ilButtonBar.at(b.image - 1));
        action->setIconVisibleInMenu(false);
        // The button's text, never shown beside the icon, is what a screen
        // reader announces.
        action->setIconText(tooltip);
        action->setToolTip(tooltip);
        m_toolbar->addAction(action);
        QWidget *button = m_toolbar->widgetForAction(action);
        button->setObjectName(QString::fromLatin1(b.key));
        button->setAccessibleName(tooltip);
        m_dispatch.append({QString::fromLatin1(b.key), action});
    }
}

void ConvertVurn::dispatchToolbarKey(const QString &key)
{
    for (const auto &[candidate, action] : std::as_const(m_dispatch)) {
        if (candidate == key) {
            action->trigger();
            return;
        }
    }
}

ConvertVurn::~ConvertVurn()
{
    // The record writes the rows still on their way before it goes.
    m_uploadRecord.reset();
    if (m_splash)
        delete m_splash.data();
}

FileList *ConvertVurn::sourceList() const
{
    return m_ui->FileSource;
}

FileList *ConvertVurn::destinationList() const
{
    return m_ui->FileDestination;
}

bool ConvertVurn::startUp()
{
    screenCentre(); // measured now, before the first window is placed

    m_splash = new NagScreen(m_splashPicture.valid() ? m_splashPicture.get() : splashPicture());
    m_splash->show();
    m_splash->repaint();
    m_splash->activateWindow();
    m_splash->setFocus();

    CentreForm(this, 0);
    seedCategoryLists();

    // Said once, before the member dialog asks for the password again.
    if (const Status password = SettingsStore::checkStoredPassword(); !password) {
        MessageBox::error(this, tr("The stored password could not be opened: %1.\nPlease enter it again in the "
                                   "member information.")
                                    .arg(password.error().message));
    }

    readMemberInformation();
    while (memberInformationMissing()) {
        if (!showUserInfo() && !storeStillUsable())
            return false;
        readMemberInformation();
    }

    m_sourceText = settings::readOr(settings::SourceFolder, defaults::NeedSetup);
    m_destinationText = settings::readOr(settings::DestinationFolder, defaults::NeedSetup);
    while (m_sourceText == defaults::NeedSetup || m_destinationText == defaults::NeedSetup) {
        if (!showDirs() && !storeStillUsable())
            return false;
        m_sourceText = settings::readOr(settings::SourceFolder, defaults::NeedSetupDirs);
        m_destinationText = settings::readOr(settings::DestinationFolder, defaults::NeedSetupDirs);
    }

    loadToggles();
    SyncToolbarButtons();

    if (!pointListAt(m_ui->FileSource, &m_sourceText) || !pointListAt(m_ui->FileDestination, &m_destinationText))
        return false;
    // Told now, before an upload would refuse it.
    if (const Status folders = checkStagingFolderForUpload(m_ui->FileSource->folder(), m_ui->FileDestination->folder(),
                                                           m_ui->mnuDeleteAfterUpload->isChecked());
        !folders)
        MessageBox::error(this, folders.error().message);

    m_currentFileSet->setName(QStringLiteral("Untitled")); // the caption follows
    m_currentFileSet->setStorageFolder(settings::read(settings::FileSetStorage));

    // Opened once the window is first drawn (see event()), in the
    // background, so that the first upload finds the record read and ready;
    // an upload asked for before then opens it itself.
    m_historyAfterPaint = true;

    if (m_splash)
        m_splash->repaint();
    m_sourceText.clear();
    m_destinationText.clear();
    return true;
}

bool ConvertVurn::storeStillUsable()
{
    // Start-up asks again after every Cancel, which is a trap when nothing
    // can be saved: then leaving the dialog ends the program, after saying
    // which file is in the way and why.
    const Status writable = SettingsStore::checkWritable();
    if (writable)
        return true;
    MessageBox::error(this, writable.error().message + u'\n'
                                + tr("vurn cannot keep its settings and ends now. Once the file can be written, "
                                     "start vurn again."));
    return false;
}

void ConvertVurn::seedCategoryLists()
{
    // A list stored empty counts as absent and is seeded again. A store that
    // refuses one list refuses the others for the same reason: one message.
    for (const PatternListSetting &category : settings::Categories) {
        if (!settings::readText(category).isEmpty())
            continue;
        if (!MessageBox::report(this, settings::seed(category)))
            return;
    }
}

void ConvertVurn::readMemberInformation()
{
    m_member.name = settings::readOr(settings::MemberName, defaults::NeedSetup);
    m_member.password = settings::readOr(settings::MemberPassword, defaults::NeedSetup);
    m_member.emailAddress = settings::readOr(settings::EmailAddress, defaults::NeedSetup);
}

bool ConvertVurn::memberInformationMissing() const
{
    return m_member.name == defaults::NeedSetup || m_member.password == defaults::NeedSetup
           || m_member.emailAddress == defaults::NeedSetup;
}

void ConvertVurn::loadToggles()
{
    // Setting a mark from the store is no flip: nothing is written back.
    for (const Toggle &toggle : std::as_const(m_toggles)) {
        const QSignalBlocker quiet(toggle.action);
        toggle.action->setChecked(settings::read(toggle.setting));
    }
}

bool ConvertVurn::pointListAt(FileList *list, QString *folderText)
{
    // The step is run again after every recovery, so the directories dialog
    // comes back after each Cancel until the list accepts its folder.
    while (!list->setFolder(*folderText)) {
        if (!recover())
            return false;
    }
    return true;
}

bool ConvertVurn::recover()
{
    if (!showDirs() && !storeStillUsable())
        return false;
    m_sourceText = settings::readOr(settings::SourceFolder, defaults::NeedSetupDirs);
    m_destinationText = settings::readOr(settings::DestinationFolder, defaults::NeedSetupDirs);
    return true;
}

void ConvertVurn::storeToggle(const Toggle &toggle, bool on)
{
    // If the new state cannot be stored the mark goes back, so the mark and
    // the store always agree.
    const Status stored = settings::write(toggle.setting, on);
    if (!stored) {
        {
            const QSignalBlocker quiet(toggle.action);
            toggle.action->setChecked(!on);
        }
        MessageBox::report(this, stored);
    }
    SyncToolbarButtons();
}

void ConvertVurn::SyncToolbarButtons()
{
    // The buttons show the menu's own actions and so follow their marks by
    // themselves; this keeps them in step should a button ever be set apart.
    for (const Toggle &toggle : std::as_const(m_toggles)) {
        if (auto *button = qobject_cast<QAbstractButton *>(m_toolbar->widgetForAction(toggle.action))) {
            const QSignalBlocker quiet(button);
            button->setChecked(toggle.action->isChecked());
        }
    }
}

void ConvertVurn::showCaption(const QString &fileSetName)
{
    setWindowTitle(QStringLiteral("vurn - ") + fileSetName);
}

bool ConvertVurn::showUserInfo()
{
    UserInfo dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (const std::optional<Member> saved = dialog.savedMember())
        m_member = *saved;
    return true;
}

bool ConvertVurn::showDirs()
{
    Dirs dialog(m_ui->FileSource, m_ui->FileDestination, this);
    return dialog.exec() == QDialog::Accepted;
}

void ConvertVurn::showGeoCitiesSetup()
{
    GeoCitiesSetup dialog(this);
    dialog.exec();
}

void ConvertVurn::convertFiles()
{
    ConvertRequest request;
    request.window = this;
    request.source = m_ui->FileSource;
    request.destination = m_ui->FileDestination;
    request.progress = m_ui->FileCopyProgress;
    request.member = m_member;
    request.deleteBeforeConvert = m_ui->mnuDelete->isChecked();
    request.autoRenameHtm = m_ui->mnuAutoRename->isChecked();
    request.autoUpload = m_ui->mnuAutoUpload->isChecked();
    request.openUpload = [this] { openUploadWindow(); };
    Convert(request);
}

void ConvertVurn::keepUploadHistory()
{
    // One record, log and notifier for the whole run: the record finishes
    // its pending rows only when it goes.
    if (m_uploadRecord)
        return;
    m_uploadRecord = std::make_unique<UploadRecord>(RecordStore::defaultPath());
    connect(m_uploadRecord.get(), &UploadRecord::notice, this, &ConvertVurn::tellAboutUploads);
    m_transferLog = new TransferLog(TransferLog::defaultPath(), TransferLog::RotateBytes, this);
    connect(m_transferLog, &TransferLog::failed, this, &ConvertVurn::tellAboutUploads);
    m_notifier = new DesktopNotifier(this);
}

UploadRequest ConvertVurn::uploadRequest()
{
    keepUploadHistory();
    UploadRequest request;
    request.destination = m_ui->FileDestination;
    request.member = m_member;
    request.fileSetName = m_currentFileSet->name();
    request.sourceFolder = m_ui->FileSource->folder();
    request.deleteAfterUpload = m_ui->mnuDeleteAfterUpload->isChecked();
    request.skipUnchanged = m_ui->mnuSkipUnchanged->isChecked();
    request.severalConnections = m_ui->mnuSeveralConnections->isChecked();
    request.record = m_uploadRecord.get();
    request.log = m_transferLog;
    request.notifier = m_notifier;
    request.trustedThisRun = m_trustedThisRun;
    return request;
}

void ConvertVurn::openUploadWindow()
{
    beforeUpload();
    runUpload(uploadRequest(), this);
    afterUpload();
}

void ConvertVurn::uploadFiles()
{
    beforeUpload();
    uploadCommand(uploadRequest(), this);
    afterUpload();
}

void ConvertVurn::beforeUpload()
{
    m_uploading = true;
}

void ConvertVurn::afterUpload()
{
    m_uploading = false;
    for (const QString &message : std::exchange(m_uploadNotices, {}))
        MessageBox::show(this, message, tr("vurn"), QMessageBox::Ok, QMessageBox::Warning);
}

void ConvertVurn::tellAboutUploads(const QString &message)
{
    if (m_uploading) {
        if (!m_uploadNotices.contains(message))
            m_uploadNotices.append(message);
        return;
    }
    MessageBox::show(this, message, tr("vurn"), QMessageBox::Ok, QMessageBox::Warning);
}

void ConvertVurn::showTransferLog()
{
    if (!m_transferLogWindow) {
        m_transferLogWindow = new TransferLogWindow(TransferLog::defaultPath(), this);
        m_transferLogWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_transferLogWindow->show();
    m_transferLogWindow->raise();
    m_transferLogWindow->activateWindow();
}

bool ConvertVurn::openFileSetFile(const QString &filePath)
{
    return vurn::openFileSetFile(filePath, m_ui->FileSource, m_currentFileSet, this);
}

void ConvertVurn::showAbout()
{
    About about(this);
    about.exec();
}

void ConvertVurn::exitProgram()
{
    close();
}

bool ConvertVurn::event(QEvent *event)
{
    // Queued, so that it runs once this paint is on the screen: opening the
    // record and the log starts their threads and the desktop notifier
    // connects to the session bus, none of which the first sight of the
    // window needs.
    if (event->type() == QEvent::Paint && std::exchange(m_historyAfterPaint, false))
        QMetaObject::invokeMethod(this, &ConvertVurn::keepUploadHistory, Qt::QueuedConnection);
    return QMainWindow::event(event);
}

void ConvertVurn::changeEvent(QEvent *event)
{
    // While the splash is up it stays in front: whenever this window becomes
    // active the splash takes the focus back.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_splash && m_splash->isVisible()) {
        m_splash->raise();
        m_splash->activateWindow();
    }
    QMainWindow::changeEvent(event);
}

void ConvertVurn::closeEvent(QCloseEvent *event)
{
    // Every other window of the program, shown or hidden, goes with this one.
    event->accept();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != this)
            window->close();
    }
    QCoreApplication::quit();
}

} // namespace vurn
