#include "app/convertvurn.h"

#include "ui_convertvurn.h"

#include "app/nagscreen.h"
#include "convert/convert.h"
#include "core/appstate.h"
#include "core/currentfileset.h"
#include "ui/artwork.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/valueforms.h"
#include "filesets/filesetcommands.h"
#include "info/about.h"
#include "info/webcommands.h"
#include "setup/dirs.h"
#include "setup/geocitiessetup.h"
#include "setup/userinfo.h"
#include "upload/upload.h"
#include "upload/uploadcommand.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QToolBar>

namespace vurn {

ConvertVurn::ConvertVurn(QWidget *parent)
    : QMainWindow(parent), m_ui(new Ui::ConvertVurn), m_currentFileSet(new CurrentFileSet(this))
{
    m_ui->setupUi(this);
    m_ui->centralWidget->setFixedSize(pixels(6240), pixels(5310));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(sizeHint());

    m_toggles = {
        {m_ui->mnuDelete, keys::Deleteb4Convert, QStringLiteral("tbDeleteBeforeConvert")},
        {m_ui->mnuDeleteAfterUpload, keys::DeleteAfterUpload, QStringLiteral("tbDeleteAfterUpload")},
        {m_ui->mnuAutoRename, keys::AutoRename, QStringLiteral("tbAutoRename")},
        {m_ui->mnuAutoUpload, keys::AutoUpLoad, QStringLiteral("tbAutoUpload")},
    };
    for (const Toggle &toggle : std::as_const(m_toggles))
        connect(toggle.action, &QAction::triggered, this, [this, toggle] { flipToggle(toggle); });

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
    connect(m_ui->mnuUser, &QAction::triggered, this, &ConvertVurn::showUserInfo);
    connect(m_ui->mnuDir, &QAction::triggered, this, &ConvertVurn::showDirs);
    connect(m_ui->mnuGeoCities, &QAction::triggered, this, &ConvertVurn::showGeoCitiesSetup);
    connect(m_ui->cmdSelectAllSource, &QPushButton::clicked, m_ui->FileSource, &FileList::selectAll);
    connect(m_ui->cmdResetSource, &QPushButton::clicked, m_ui->FileSource, &FileList::resetSelection);
    connect(m_ui->btnSelectAllDest, &QPushButton::clicked, m_ui->FileDestination, &FileList::selectAll);
    connect(m_ui->btnResetDest, &QPushButton::clicked, m_ui->FileDestination, &FileList::resetSelection);

    buildToolbar();
}

void ConvertVurn::buildToolbar()
{
    for (int index = 1; index <= ToolbarImageCount; ++index)
        m_ilButtonBar.append(toolbarImage(index));

    m_toolbar = new QToolBar(m_ui->centralWidget);
    m_toolbar->setObjectName(QStringLiteral("tbvurnToolbar"));
    m_toolbar->setGeometry(0, 0, pixels(6240), pixels(390));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setFocusPolicy(Qt::NoFocus);
    // Seventeen buttons and seven gaps have to fit the window's width.
    m_toolbar->setStyleSheet(QStringLiteral("QToolBar { spacing: 0px; padding: 0px; }"
                                            "QToolButton { padding: 1px; margin: 0px; }"
                                            "QToolBar::separator { width: 6px; }"));

    struct Button {
        const char *key; // nullptr for a separator
        int image;
        const char *tooltip;
    };
    static const Button buttons[] = {
        {"tbOpen", 1, "Open"},
        {nullptr, 0, nullptr},
        {"tbSave", 2, "Save"},
        {"tbSaveAs", 3, "Save As"},
        {"tbSaveWizard", 4, "Save Wizard"},
        {nullptr, 0, nullptr},
        {"tbConvert", 5, "Convert"},
        {"tbUpload", 6, "Upload"},
        {nullptr, 0, nullptr},
        {"tbDeleteBeforeConvert", 7, "Delete Before Convert"},
        {"tbDeleteAfterUpload", 8, "Delete After Upload"},
        {"tbAutoRename", 9, "Autorename HTM"},
        {"tbAutoUpload", 10, "Auto Upload"},
        {nullptr, 0, nullptr},
        {"tbUserInfo", 11, "User Info"},
        {"tbDirectories", 12, "Directories"},
        {"tbGeoCities", 13, "GeoCities Server"},
        {nullptr, 0, nullptr},
        {nullptr, 0, nullptr},
        {nullptr, 0, nullptr},
        {"tbExit", 15, "Exit vurn"},
        {"tbAbout", 14, "Display Help"},
    };
    for (const Button &b : buttons) {
        if (!b.key) {
            m_toolbar->addSeparator();
            continue;
        }
        QAction *action = m_toolbar->addAction(m_ilButtonBar.at(b.image - 1), QString());
        action->setObjectName(QString::fromLatin1(b.key));
        action->setToolTip(QString::fromLatin1(b.tooltip));
        // The toggles' buttons show their state as pressed; only
        // SyncToolbarButtons sets it (a click runs the toggle, which syncs).
        if (std::any_of(m_toggles.cbegin(), m_toggles.cend(),
                        [&](const Toggle &t) { return t.toolbarKey == action->objectName(); }))
            action->setCheckable(true);
    }

    // A toggle's button does what its menu entry does: invert the check
    // mark, store it, sync the buttons.
    auto toggle = [this](int i) {
        return [this, i] {
            QAction *mark = m_toggles[i].action;
            mark->setChecked(!mark->isChecked());
            flipToggle(m_toggles[i]);
        };
    };
    m_dispatch = {
        {QStringLiteral("tbOpen"), [this] { openFileSet(m_ui->FileSource, m_currentFileSet, this); }},
        {QStringLiteral("tbSave"), [this] { saveFileSet(m_ui->FileSource, m_currentFileSet, this); }},
        {QStringLiteral("tbSaveAs"), [this] { saveFileSetAs(m_ui->FileSource, m_currentFileSet, this); }},
        {QStringLiteral("tbSaveWizard"), [this] { showSaveWizard(m_ui->FileSource, m_currentFileSet, this); }},
        {QStringLiteral("tbConvert"), [this] { convertFiles(); }},
        {QStringLiteral("tbUpload"), [this] { uploadFiles(); }},
        {QStringLiteral("tbUserInfo"), [this] { showUserInfo(); }},
        {QStringLiteral("tbDirectories"), [this] { showDirs(); }},
        {QStringLiteral("tbGeoCities"), [this] { showGeoCitiesSetup(); }},
        {QStringLiteral("tbDeleteBeforeConvert"), toggle(0)},
        {QStringLiteral("tbDeleteAfterUpload"), toggle(1)},
        {QStringLiteral("tbAutoRename"), toggle(2)},
        {QStringLiteral("tbAutoUpload"), toggle(3)},
        {QStringLiteral("tbExit"), [this] { exitProgram(); }},
        {QStringLiteral("tbAbout"), [this] { helpContents(this); }},
    };
    connect(m_toolbar, &QToolBar::actionTriggered, this,
            [this](QAction *action) { dispatchToolbarKey(action->objectName()); });
}

void ConvertVurn::dispatchToolbarKey(const QString &key)
{
    for (const auto &[candidate, command] : std::as_const(m_dispatch)) {
        if (candidate == key) {
            command();
            return;
        }
    }
}

ConvertVurn::~ConvertVurn()
{
    if (m_splash)
        delete m_splash.data();
    delete m_ui;
}

FileList *ConvertVurn::sourceList() const
{
    return m_ui->FileSource;
}

FileList *ConvertVurn::destinationList() const
{
    return m_ui->FileDestination;
}

void ConvertVurn::startUp()
{
    screenCentre(); // measured now, before the first window is placed

    m_splash = new NagScreen;
    m_splash->show();
    m_splash->repaint();
    m_splash->activateWindow();
    m_splash->setFocus();

    CentreForm(this, 0);
    seedCategoryLists();

    readMemberInformation();
    while (memberInformationMissing()) {
        showUserInfo();
        readMemberInformation();
    }

    m_sourceText = SettingsStore::read(keys::Dirs, keys::Source, defaults::NeedSetup);
    m_destinationText = SettingsStore::read(keys::Dirs, keys::Destination, defaults::NeedSetup);
    while (m_sourceText == defaults::NeedSetup || m_destinationText == defaults::NeedSetup) {
        showDirs();
        m_sourceText = SettingsStore::read(keys::Dirs, keys::Source, defaults::NeedSetupDirs);
        m_destinationText = SettingsStore::read(keys::Dirs, keys::Destination, defaults::NeedSetupDirs);
    }

    loadToggles();
    SyncToolbarButtons();

    pointListAt(m_ui->FileSource, &m_sourceText);
    pointListAt(m_ui->FileDestination, &m_destinationText);

    m_currentFileSet->setName(QStringLiteral("Untitled")); // the caption follows
    m_currentFileSet->setStorageFolder(SettingsStore::read(keys::Dirs, keys::FileSetStorage, QDir::currentPath()));

    if (m_splash)
        m_splash->repaint();
    m_sourceText.clear();
    m_destinationText.clear();
}

void ConvertVurn::seedCategoryLists()
{
    const std::pair<QLatin1StringView, QLatin1StringView> categories[] = {
        {keys::Graphics, defaults::GraphicsPatterns},
        {keys::Documents, defaults::DocumentsPatterns},
        {keys::Packed, defaults::PackedPatterns},
    };
    // A list stored empty counts as absent and is seeded again.
    for (const auto &[key, builtIn] : categories) {
        if (SettingsStore::read(keys::WizardExtensions, key).isEmpty()) {
            if (const Status seeded = SettingsStore::write(keys::WizardExtensions, key, builtIn); !seeded)
                MessageBox::error(this, seeded.error().message);
        }
    }
}

void ConvertVurn::readMemberInformation()
{
    m_member.name = SettingsStore::read(keys::UserInfo, keys::Name, defaults::NeedSetup);
    m_member.password = SettingsStore::read(keys::UserInfo, keys::Password, defaults::NeedSetup);
    m_member.emailAddress = SettingsStore::read(keys::UserInfo, keys::EmailAddress, defaults::NeedSetup);
}

bool ConvertVurn::memberInformationMissing() const
{
    return m_member.name == defaults::NeedSetup || m_member.password == defaults::NeedSetup
           || m_member.emailAddress == defaults::NeedSetup;
}

void ConvertVurn::loadToggles()
{
    for (const Toggle &toggle : std::as_const(m_toggles))
        toggle.action->setChecked(decodeToggle(SettingsStore::read(keys::Setup, toggle.key)));
}

void ConvertVurn::pointListAt(FileList *list, QString *folderText)
{
    // The step is run again after every recovery, so the directories dialog
    // comes back after each Cancel until the list accepts its folder.
    while (!list->setFolder(*folderText))
        recover();
}

void ConvertVurn::recover()
{
    showDirs();
    m_sourceText = SettingsStore::read(keys::Dirs, keys::Source, defaults::NeedSetupDirs);
    m_destinationText = SettingsStore::read(keys::Dirs, keys::Destination, defaults::NeedSetupDirs);
}

void ConvertVurn::flipToggle(const Toggle &toggle)
{
    // The action has already inverted its check mark. If the new state cannot
    // be stored the mark goes back, so the mark and the store always agree.
    if (const Status stored = SettingsStore::write(keys::Setup, toggle.key, encodeToggle(toggle.action->isChecked()));
        !stored) {
        MessageBox::error(this, stored.error().message);
        toggle.action->setChecked(!toggle.action->isChecked());
    }
    SyncToolbarButtons();
}

void ConvertVurn::SyncToolbarButtons()
{
    for (const Toggle &toggle : std::as_const(m_toggles)) {
        if (QAction *button = findChild<QAction *>(toggle.toolbarKey))
            button->setChecked(toggle.action->isChecked());
    }
}

void ConvertVurn::showCaption(const QString &fileSetName)
{
    setWindowTitle(QStringLiteral("vurn - ") + fileSetName);
}

void ConvertVurn::showUserInfo()
{
    UserInfo dialog(this);
    dialog.exec();
    if (const std::optional<Member> saved = dialog.savedMember())
        m_member = *saved;
}

void ConvertVurn::showDirs()
{
    Dirs dialog(m_ui->FileSource, m_ui->FileDestination, this);
    dialog.exec();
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

void ConvertVurn::handOverToUpload()
{
    AppState &shared = appState();
    shared.memberName = m_member.name;
    shared.memberPassword = m_member.password;
    shared.emailAddress = m_member.emailAddress;
    shared.currentFileSetName = m_currentFileSet->name();
}

void ConvertVurn::openUploadWindow()
{
    handOverToUpload();
    appState().selectedCount = m_ui->FileDestination->selectedCount();
    Upload window(m_ui->FileDestination, m_ui->mnuDeleteAfterUpload->isChecked(), this);
    window.exec();
}

void ConvertVurn::uploadFiles()
{
    handOverToUpload();
    uploadCommand(m_ui->FileDestination, m_ui->mnuDeleteAfterUpload->isChecked(), this);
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
