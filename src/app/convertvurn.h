// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QIcon>
#include <QPointer>
#include <QStringList>

#include "app/nagscreen.h"
#include "core/member.h"
#include "core/settings.h"
#include "upload/trustedcertificatesettings.h"

#include <functional>
#include <future>
#include <memory>

class QAction;
class QToolBar;

namespace vurn {

class CurrentFileSet;
class DesktopNotifier;
class FileList;
class TransferLog;
class TransferLogWindow;
class UploadRecord;
struct UploadRequest;

namespace Ui {
class ConvertVurn;
}

// The main window: the two file lists everything works on, the option
// toggles, and the start-up sequence that runs before it is first shown.
class ConvertVurn final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConvertVurn)
public:
    explicit ConvertVurn(QWidget *parent = nullptr);
    ~ConvertVurn() override;

    // The load step: splash, member information, folders, toggles, lists.
    // Returns true when the window is ready to be shown, false when the user
    // left a setup dialog that start-up insists on while the settings cannot
    // be saved: the program then ends.
    bool startUp();

    FileList *sourceList() const;
    FileList *destinationList() const;
    NagScreen *splash() const { return m_splash; }
    // The FileSet the caption names, and the member values read at start-up
    // or saved since.
    CurrentFileSet *currentFileSet() const { return m_currentFileSet; }
    const Member &member() const { return m_member; }

    void SyncToolbarButtons();
    // Runs the command of a toolbar button by the button's key; an unknown
    // key, such as a separator's empty one, does nothing.
    void dispatchToolbarKey(const QString &key);

    // The setup dialogs, each opened modally and destroyed when it closes.
    // True when the dialog was left by Save.
    bool showUserInfo();
    bool showDirs();
    void showGeoCitiesSetup();

    // Stages the selected source files (Convert).
    void convertFiles();
    // Sends the selected staged files (Upload).
    void uploadFiles();
    void showAbout();
    // Opens a FileSet file as the Open command opens a listed one (the
    // program's argument); false, after Open's message, when it cannot.
    bool openFileSetFile(const QString &filePath);
    // The transfer log's window, not modal, at most one.
    void showTransferLog();

    void exitProgram();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Toggle {
        QAction *action;
        ToggleSetting setting;
        QString toolbarKey;
    };

    void buildToolbar();
    void storeToggle(const Toggle &toggle, bool on);
    bool storeStillUsable();
    void loadToggles();
    void seedCategoryLists();
    void readMemberInformation();
    bool memberInformationMissing() const;
    // Points a list at a folder text; while the folder cannot be used the
    // directories dialog comes back and both texts are read again.
    bool pointListAt(FileList *list, QString *folderText);
    bool recover();
    void showCaption(const QString &fileSetName);
    // What the upload window is given: the member values, the FileSet name
    // and the toggle as they are now.
    void keepUploadHistory();
    UploadRequest uploadRequest();
    void openUploadWindow();
    // What every upload is handed: the toggles, and the record, log and
    // notifier kept for the whole run (made at the first upload).
    void beforeUpload();
    void afterUpload();
    // What the record and the log have to say is shown once no upload window
    // is open.
    void tellAboutUploads(const QString &message);

    // Drawn on a thread of its own while the window is built: the splash is
    // the first thing start-up shows.
    std::future<QImage> m_splashPicture;
    const std::unique_ptr<Ui::ConvertVurn> m_ui;
    QPointer<NagScreen> m_splash;
    QList<Toggle> m_toggles;
    QToolBar *m_toolbar = nullptr;
    QList<QIcon> m_ilButtonBar; // the toolbar's images, by index 1 to 15
    QList<std::pair<QString, QAction *>> m_dispatch; // toolbar key, the command's action
    QString m_sourceText;
    QString m_destinationText;
    Member m_member;
    CurrentFileSet *m_currentFileSet;
    QPointer<TransferLogWindow> m_transferLogWindow;
    std::unique_ptr<UploadRecord> m_uploadRecord;
    TransferLog *m_transferLog = nullptr;
    DesktopNotifier *m_notifier = nullptr;
    // Certificates trusted until the program ends, for every upload of it.
    TrustedThisRun m_trustedThisRun;
    bool m_uploading = false;
    bool m_historyAfterPaint = false;
    QStringList m_uploadNotices;
};

} // namespace vurn
