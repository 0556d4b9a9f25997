// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/storedsettings.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "app/nagscreen.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "info/webcommands.h"
#include "ui/artwork.h"
#include "ui/desktopopener.h"
#include "ui/filelist.h"

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <memory>

using namespace vurn;
using vurn::test::writeFile;

namespace {

// Closes every modal dialog that opens, keeping its caption.
struct DialogCloser {
    // Captions in the order the dialogs came up. Tests check the count as well as the text, so an
    // unexpected extra dialog fails them.
    QStringList seen;
    QTimer poll;
    DialogCloser()
    {
        // A modal dialog blocks the code that opened it but runs its own event loop, and the timer
        // fires inside that loop. This is how a dialog can be closed while the test is still
        // waiting in the call that opened it.
        QObject::connect(&poll, &QTimer::timeout, [this] {
            // The cast gives null both when nothing modal is up and when the modal widget is not a
            // QDialog, so such ticks do nothing.
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                seen << dialog->windowTitle();
                // Rejecting ends the dialog as Cancel would, and the blocked caller then goes on.
                dialog->reject();
            }
        });
        // Polling starts in the constructor, so a closer must exist before the command that opens
        // a dialog. Made afterwards, it would come too late, as the test would already be blocked.
        poll.start(5);
    }
};

} // namespace

// Drives the main window through its toolbar, menus, shortcuts and accessibility interface, and
// checks that all of them reach the same commands and the same stored state. QtTest runs init and
// cleanup around every test function and every data row, so each starts with a new window, a new
// directory tree and known settings. Tests that expect a modal dialog put a DialogCloser in place
// first; message boxes and opened addresses are recorded instead and compared afterwards.
class TestToolbar : public QObject
{
    Q_OBJECT
private:
    // Declared before the window so that it is destroyed after it: the folders outlast the window
    // that works on them.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ConvertVurn> m_window;
    // Addresses the program asked to open, in order, as caught by the opener that init installs.
    QList<QUrl> m_opened;

    // Looked up at each call rather than kept, because the window is replaced between tests and
    // once within a test.
    QToolBar *toolbar() { return m_window->findChild<QToolBar *>("tbvurnToolbar"); }

    // A button shows the image of its index in the image list at the
    // toolbar's size: something to see, drawn from its own file.
    [[nodiscard]] static bool hasImage(const QIcon &icon, int image)
    {
        // Both sides of the later comparison are brought to the same pixel format, so that only
        // the picture decides. An icon may give a smaller pixmap than asked for, which the size
        // check turns down.
        const QImage shown = icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
        if (shown.isNull() || shown.size() != QSize(16, 16))
            return false;
        // One pixel with alpha above 128 is enough and ends both loops. Without this check two
        // fully transparent images would compare equal and pass.
        bool inked = false;
        for (int y = 0; y < shown.height() && !inked; ++y) {
            for (int x = 0; x < shown.width() && !inked; ++x)
                inked = qAlpha(shown.pixel(x, y)) > 128;
        }
        return inked && shown == toolbarImage(image).pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // The toolbar keys name the buttons; each button shows its menu entry's
    // own action.
    QToolButton *buttonWidget(const QString &key) { return toolbar()->findChild<QToolButton *>(key); }
    QAction *button(const QString &key)
    {
        // An unknown key gives null, which click reports as false and other tests check with
        // QVERIFY.
        QToolButton *widget = buttonWidget(key);
        return widget ? widget->defaultAction() : nullptr;
    }
    QAction *menuEntry(const char *name) { return m_window->findChild<QAction *>(QString::fromLatin1(name)); }
    [[nodiscard]] bool click(const QString &key)
    {
        // Goes from key to button to action and back to the widget the toolbar holds for that
        // action, so a button merely named right but not placed by its action is not enough. True
        // means the button was found and clicked, not that its command succeeded.
        QAction *a = button(key);
        auto *widget = a ? qobject_cast<QToolButton *>(toolbar()->widgetForAction(a)) : nullptr;
        if (!widget)
            return false;
        widget->click();
        return true;
    }

private slots:
    void init()
    {
        // The record of message boxes is shared by all tests, so counts such as "exactly one" need
        // a clean start.
        MessageBox::clear();
        m_opened.clear();
        // Answers true, as if the address had been opened, so no browser or viewer starts during
        // the tests.
        setOpenerForTests([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
        m_root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_root->filePath("source"));
        QDir().mkpath(m_root->filePath("staging"));
        QVERIFY(writeFile(m_root->filePath("source/a.htm")));
        // The settings have to be stored before the window is made and started, because start-up
        // reads them. The member name and password return in the names of staged files, as in
        // a.htm.member.pw.
        QVERIFY(vurn::test::storeMember("member", "pw", "me@example.org"));
        QVERIFY(vurn::test::storeFolders(m_root->filePath("source"), m_root->filePath("staging")));
        // Puts all four toggles to off, so a mark stored by an earlier test does not carry over.
        // The leading space is how the program itself writes these values.
        for (auto key : {keys::Deleteb4Convert, keys::DeleteAfterUpload, keys::AutoRename, keys::AutoUpLoad})
            QVERIFY(SettingsStore::write(keys::Setup, key, " 0"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        m_window->splash()->close();
        m_window->show();
        // Later checks of visibility and keyboard input need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The window goes first, while the recording opener is still in place.
        m_window.reset();
        setOpenerForTests({});
    }

    void buttonsInOrder()
    {
        struct Expected {
            QString key;
            QString tooltip;
            int image = 0;
        };
        // An empty key stands for a separator: 22 entries, 7 of them separators and 15 buttons.
        // The image number is not the position, as Exit comes before Display Help but has image 15
        // against 14.
        const QList<Expected> expected = {
            {"tbOpen", "Open", 1}, {"", ""}, {"tbSave", "Save", 2}, {"tbSaveAs", "Save As", 3},
            {"tbSaveWizard", "Save Wizard", 4}, {"", ""}, {"tbConvert", "Convert", 5}, {"tbUpload", "Upload", 6},
            {"", ""}, {"tbDeleteBeforeConvert", "Delete Before Convert", 7},
            {"tbDeleteAfterUpload", "Delete After Upload", 8}, {"tbAutoRename", "Autorename HTM", 9},
            {"tbAutoUpload", "Auto Upload", 10}, {"", ""}, {"tbUserInfo", "User Info", 11},
            {"tbDirectories", "Directories", 12}, {"tbGeoCities", "GeoCities Server", 13}, {"", ""}, {"", ""},
            {"", ""}, {"tbExit", "Exit vurn", 15}, {"tbAbout", "Display Help", 14},
        };
        const QList<QAction *> actions = toolbar()->actions();
        // A failed comparison leaves the test function, so the loop below never indexes past the
        // shorter list.
        QCOMPARE(actions.size(), expected.size());
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions[i]->isSeparator(), expected[i].key.isEmpty());
            if (!actions[i]->isSeparator()) {
                auto *widget = qobject_cast<QToolButton *>(toolbar()->widgetForAction(actions[i]));
                QVERIFY2(widget, qPrintable(expected[i].key));
                QCOMPARE(widget->objectName(), expected[i].key);
                QCOMPARE(widget->toolTip(), expected[i].tooltip);
                // With only an icon on the button, the tooltip and the accessible name are the
                // only words a user gets.
                QCOMPARE(widget->toolButtonStyle(), Qt::ToolButtonIconOnly);
                QVERIFY2(hasImage(actions[i]->icon(), expected[i].image), qPrintable(expected[i].key));
                // A screen reader names the button as its tooltip does.
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
                QVERIFY(accessible);
                QCOMPARE(accessible->text(QAccessible::Name), expected[i].tooltip);
                // Every button fits the window: none hides behind the
                // toolbar's overflow arrow.
                QVERIFY2(widget->isVisible(), qPrintable(expected[i].key));
            }
        }
        // The menus show no toolbar images.
        for (QAction *entry : m_window->menuBar()->findChildren<QAction *>())
            QVERIFY2(entry->icon().isNull() || !entry->isIconVisibleInMenu(), qPrintable(entry->objectName()));
        // The same action serves a button whose tooltip reads "Autorename HTM", so the menu's own
        // wording, with H as its access key, must survive the sharing.
        QCOMPARE(menuEntry("mnuAutoRename")->text(), QString("Auto Rename &HTM"));
    }

    void everyKeyRunsItsCommand_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("open") << "tbOpen" << QStringList({"Open"});
        // A new window has no file name yet, so Save has to ask for one and ends in the Save As
        // dialog.
        QTest::newRow("save untitled") << "tbSave" << QStringList({"Save As"});
        QTest::newRow("save as") << "tbSaveAs" << QStringList({"Save As"});
        QTest::newRow("wizard") << "tbSaveWizard" << QStringList({"vurn Save Wizard"});
        QTest::newRow("user info") << "tbUserInfo" << QStringList({"Geocities User Info"});
        QTest::newRow("directories") << "tbDirectories" << QStringList({"vurn Directories"});
        QTest::newRow("server") << "tbGeoCities" << QStringList({"Geocities FTP Setup"});
    }
    void everyKeyRunsItsCommand()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, dialogs);
        DialogCloser closer;
        const QStringList &seen = closer.seen;
        // Returns only after the closer has rejected the dialog, so the captions are complete by
        // the next line.
        QVERIFY(click(key));
        QCOMPARE(seen.size(), dialogs.size());
        // Only the beginning is compared, which leaves room for further text in a caption.
        for (int i = 0; i < dialogs.size(); ++i)
            QVERIFY2(seen[i].startsWith(dialogs[i]), qPrintable(seen[i]));
    }

    void convertAndUploadButtons()
    {
        QVERIFY(click("tbConvert"));
        // Checked straight after the click, so converting must be finished when the click returns.
        // The source a.htm gains the stored member name and password as suffixes.
        QVERIFY(QFile::exists(m_root->filePath("staging/a.htm.member.pw")));
        // The staged copy is listed but not selected: Upload asks first.
        MessageBox::setNextAnswer(QMessageBox::No);
        QVERIFY(click("tbUpload"));
        // Counted since init, so this also shows that Convert raised no message box.
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown()[0].text, QString("No files were selected, do wish to select them all?"));
    }

    void separatorsAndUnknownKeysDoNothing()
    {
        // Contents of the settings file once start-up is over; a file that can't be opened counts
        // as empty. Latin-1 maps each byte to one character, so the later comparison is exact to
        // the byte.
        const QString before = QString::fromLatin1([] {
            QFile f(SettingsStore::filePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }());
        for (QAction *a : toolbar()->actions()) {
            if (a->isSeparator())
                a->trigger();
        }
        // Start-up set the marks from the store without writing them back.
        m_window->dispatchToolbarKey(QString());
        // Differs from a real key only in case, and the next one only by extra letters after
        // tbAbout. Keys must match exactly, not loosely or by their beginning.
        m_window->dispatchToolbarKey("tbopen");
        m_window->dispatchToolbarKey("tbAboutBox");
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(MessageBox::shown().size(), 0);
        QCOMPARE(m_opened.size(), 0);
        QFile f(SettingsStore::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(f.readAll()), before);
        QVERIFY(m_window->isVisible());
    }

    void displayHelpRunsHelpNotTheAboutBox()
    {
        // The manual where the built program finds it, not where the test runs.
        setHelpFileCandidatesForTests(helpFileCandidates(QFileInfo(QStringLiteral(VURN_PROGRAM)).path()));
        DialogCloser closer;
        const QStringList &seen = closer.seen;
        // Were an About box to open, the closer would record its caption and the empty list
        // expected below would not match.
        QVERIFY(click("tbAbout"));
        menuEntry("mnuHelpContents")->trigger();
        QCOMPARE(seen, QStringList());
        // One from the button and one from the menu entry; both must lead to the same address.
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened[0], m_opened[1]);
        QVERIFY(m_opened[0].isLocalFile());
        QVERIFY(m_opened[0].toLocalFile().endsWith("index.html"));
        // The list is held outside the window, so a new window would not reset it.
        setHelpFileCandidatesForTests({});
    }

    void toggleButtonsFollowTheCheckMarks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry");
        QTest::newRow("delete before") << "tbDeleteBeforeConvert" << "mnuDelete";
        QTest::newRow("delete after") << "tbDeleteAfterUpload" << "mnuDeleteAfterUpload";
        QTest::newRow("rename") << "tbAutoRename" << "mnuAutoRename";
        QTest::newRow("upload") << "tbAutoUpload" << "mnuAutoUpload";
    }
    void toggleButtonsFollowTheCheckMarks()
    {
        QFETCH(QString, key);
        QFETCH(QString, entry);
        QAction *mark = menuEntry(entry.toLatin1().constData());
        // A failed comparison in here leaves only the lambda; the test is marked as failed but the
        // remaining steps still run.
        const auto agree = [&](bool on) {
            QCOMPARE(mark->isChecked(), on);
            QCOMPARE(button(key)->isChecked(), on);
        };
        // Off because init stored zeros. The steps then go on by button, off by menu, on by menu
        // and off by button, so each side sets and clears the mark once.
        agree(false);
        QVERIFY(click(key));
        agree(true);
        mark->trigger();
        agree(false);
        mark->trigger();
        agree(true);
        QVERIFY(click(key));
        agree(false);
    }

    void everyButtonIsItsMenuEntrysAction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry");
        const std::pair<const char *, const char *> pairs[] = {
            {"tbOpen", "mnuOpen"}, {"tbSave", "mnuSave"}, {"tbSaveAs", "mnuSaveAs"},
            {"tbSaveWizard", "mnuSaveWizard"}, {"tbConvert", "mnuConvert"}, {"tbUpload", "mnuUpload"},
            {"tbDeleteBeforeConvert", "mnuDelete"}, {"tbDeleteAfterUpload", "mnuDeleteAfterUpload"},
            {"tbAutoRename", "mnuAutoRename"}, {"tbAutoUpload", "mnuAutoUpload"}, {"tbUserInfo", "mnuUser"},
            {"tbDirectories", "mnuDir"}, {"tbGeoCities", "mnuGeoCities"}, {"tbExit", "mnuExit"},
            {"tbAbout", "mnuHelpContents"},
        };
        for (const auto &[key, entry] : pairs)
            QTest::newRow(key) << QString::fromLatin1(key) << QString::fromLatin1(entry);
    }
    void everyButtonIsItsMenuEntrysAction()
    {
        QFETCH(QString, key);
        QFETCH(QString, entry);
        // Checked first because two missing actions would both be null and compare equal.
        QVERIFY(button(key));
        QCOMPARE(button(key), menuEntry(entry.toLatin1().constData()));
    }

    // A screen reader's Toggle flips the button without triggering its
    // action: the state must still be stored and shown in the menu.
    void toggleThroughTheAccessibilityInterface_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("setting");
        QTest::newRow("delete before") << "tbDeleteBeforeConvert" << "mnuDelete" << "Deleteb4Convert";
        QTest::newRow("delete after") << "tbDeleteAfterUpload" << "mnuDeleteAfterUpload" << "DeleteAfterUpload";
        QTest::newRow("rename") << "tbAutoRename" << "mnuAutoRename" << "AutoRename";
        QTest::newRow("upload") << "tbAutoUpload" << "mnuAutoUpload" << "AutoUpLoad";
    }
    void toggleThroughTheAccessibilityInterface()
    {
        QFETCH(QString, key);
        QFETCH(QString, entry);
        QFETCH(QString, setting);
        // The string view used for reading does not own its characters, so this array has to live
        // until the last read.
        const QByteArray settingKey = setting.toLatin1();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(buttonWidget(key));
        QVERIFY(accessible && accessible->actionInterface());
        // Toggle is a separate action from press, and pressing would take the ordinary click path
        // that other tests cover.
        QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(menuEntry(entry.toLatin1().constData())->isChecked());
        QVERIFY(buttonWidget(key)->isChecked());
        // Read from the store itself, since a right-looking check mark would not prove that the
        // change was saved.
        QCOMPARE(SettingsStore::read(keys::Setup, QLatin1StringView(settingKey)), QString(" 1"));
        QVERIFY(accessible->state().checked);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!menuEntry(entry.toLatin1().constData())->isChecked());
        QCOMPARE(SettingsStore::read(keys::Setup, QLatin1StringView(settingKey)), QString(" 0"));
    }

    void storedTogglesPressTheirButtonsAtStart()
    {
        // Settings are read at start-up, so the old window is removed, the store changed and a new
        // window started.
        m_window.reset();
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1"));
        // A value other than 0 or 1 still counts as on. It also gives a write-back away: the
        // program would store " 1", and the last check would no longer find "2".
        QVERIFY(SettingsStore::write(keys::Setup, keys::Deleteb4Convert, "2"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        QVERIFY(button("tbAutoUpload")->isChecked());
        QVERIFY(button("tbDeleteBeforeConvert")->isChecked());
        QVERIFY(!button("tbAutoRename")->isChecked());
        QVERIFY(!button("tbDeleteAfterUpload")->isChecked());
        // The action and the button each hold a checked state, so the widget is checked as well as
        // its action.
        QVERIFY(buttonWidget("tbAutoUpload")->isChecked());
        QVERIFY(!buttonWidget("tbAutoRename")->isChecked());
        // Setting the marks from the store is no flip: nothing is written back.
        QCOMPARE(SettingsStore::read(keys::Setup, keys::Deleteb4Convert), QString("2"));
    }

    void shortcuts_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Ctrl+O") << QKeySequence("Ctrl+O") << "Open";
        QTest::newRow("Ctrl+S") << QKeySequence("Ctrl+S") << "Save As";
        QTest::newRow("Ctrl+A") << QKeySequence("Ctrl+A") << "Save As";
        QTest::newRow("Ctrl+W") << QKeySequence("Ctrl+W") << "vurn Save Wizard";
    }
    void shortcuts()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, dialog);
        DialogCloser closer;
        const QStringList &seen = closer.seen;
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // A list normally takes Ctrl+A as "select all", so the focus is put where that could get
        // in the way of the shortcut.
        m_window->sourceList()->setFocus();
        QTest::keySequence(m_window->sourceList(), keys);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].startsWith(dialog), qPrintable(seen[0]));
        // Ctrl+A opened Save As: it did not select every entry of the list.
        QCOMPARE(m_window->sourceList()->selectedCount(), 0);
    }

    void ctrlUUploadsAndCtrlXEnds()
    {
        QVERIFY(writeFile(m_root->filePath("staging/x.member.pw")));
        // The file was written after the window had started, so the list has to be read again to
        // show it.
        m_window->destinationList()->refresh();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        MessageBox::setNextAnswer(QMessageBox::No);
        QTest::keySequence(m_window.get(), QKeySequence("Ctrl+U"));
        QCOMPARE(MessageBox::shown().size(), 1);
        QTest::keySequence(m_window.get(), QKeySequence("Ctrl+X"));
        // Ctrl+X only has to close the window here; the object itself stays until cleanup.
        QVERIFY(!m_window->isVisible());
    }
};

// The test class is declared in a .cpp file, so its generated moc code is included below; QtTest
// finds the test slots through it.
VURN_TEST_MAIN(TestToolbar)
#include "tst_toolbar.moc"
