// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/modalscript.h"
#include "support/storedsettings.h"
#include "support/testmain.h"
#include "support/tmpfsmount.h"

#include "app/application.h"
#include "app/convertvurn.h"
#include "app/nagscreen.h"
#include "app/translation.h"
#include "core/currentfileset.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ui/filelist.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using namespace vurn;
using vurn::test::ModalScript;
using vurn::test::TmpfsMount;

namespace {

// Opens the settings file with a QSettings of its own instead of asking SettingsStore, so each key
// comes back with its group in front, as in "WizardExtensions/Packed".
QStringList storedKeys()
{
    QSettings ini(SettingsStore::filePath(), QSettings::IniFormat);
    return ini.allKeys();
}

// Tests further down compare against these literals: the password "secret" read back through the
// window, and the name "member" that the dialog shows again after the key is damaged. Change them
// together.
[[nodiscard]] bool storeMember()
{
    // The qualification is needed: an unqualified call would find the function being defined here,
    // which takes no arguments, and would not compile.
    return vurn::test::storeMember("member", "secret", "me@example.org");
}

// Builds a step for a ModalScript rather than acting at once; the work happens when the script
// hands over the open dialog.
ModalScript::Step fillUserInfo(const QString &name, const QString &password, const QString &email)
{
    // Captures by copy because the step runs later, inside startUp(), when the temporary strings
    // passed as arguments are long gone.
    return [=](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("ctrlUserName")->setText(name);
        dialog->findChild<QLineEdit *>("ctrlUserPassword")->setText(password);
        dialog->findChild<QLineEdit *>("ctrlEmailAddress")->setText(email);
        // Save comes last, since the click acts on what the three fields hold at that moment.
        dialog->findChild<QPushButton *>("btnSave")->click();
    };
}

// findChild() gives null when no action has this object name, and callers use the result directly,
// so a name passed here must match the one set in the window.
QAction *action(ConvertVurn &window, const char *name)
{
    return window.findChild<QAction *>(QString::fromLatin1(name));
}

// What the main window showed once the program, started with a FileSet file,
// had opened it or said why not.
struct StartedWith {
    int status = -1;
    QString caption;
    QString fileSetName;
    QStringList selected;
    QList<MessageBox::Shown> messages;
    bool settled = false;
};

StartedWith runWithFileSet(const QString &fileSet)
{
    StartedWith seen;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ConvertVurn *window = nullptr;
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            if (auto *main = qobject_cast<ConvertVurn *>(candidate))
                window = main;
        }
        if (!window || !window->isVisible())
            return;
        seen.settled = window->windowTitle() != u"vurn - Untitled" || !MessageBox::shown().isEmpty();
        if (!seen.settled && clock.elapsed() < 30000)
            return;
        poll.stop();
        seen.caption = window->windowTitle();
        seen.fileSetName = window->currentFileSet()->name();
        for (const int row : window->sourceList()->selectedRows())
            seen.selected.append(window->sourceList()->entryText(row));
        seen.messages = MessageBox::shown();
        // Closing the main window ends the program's event loop.
        window->close();
    });
    poll.start();
    seen.status = runApplication(fileSet);
    return seen;
}

} // namespace

class TestStartUp : public QObject
{
    Q_OBJECT
private:
    // One temporary folder serves the whole run, so files left in it by one test are still there
    // for the next; it goes when the test object is destroyed.
    QTemporaryDir m_folders;
    QString m_source;
    QString m_destination;

    // Stores everything start-up would otherwise ask for, so that a test can reach the main window
    // without scripting a dialog. The folders are not stored when storing the member fails.
    [[nodiscard]] bool storeCompleteSettings() const
    {
        return storeMember() && vurn::test::storeFolders(m_source, m_destination);
    }

private slots:
    // Qt Test runs this before every test function, and again before each row of a data-driven
    // one.
    void init()
    {
        // Each test starts from an empty store. The result is ignored because there may be no file
        // to remove.
        QFile::remove(SettingsStore::filePath());
        // The recorded messages are shared by all tests, and some tests count them, so those of
        // the test before must go.
        MessageBox::clear();
        m_source = m_folders.filePath("source");
        m_destination = m_folders.filePath("staging");
        QDir().mkpath(m_source);
        QDir().mkpath(m_destination);
        // Three empty files in the source folder and none in the staging folder: the tests of
        // entries and of "select all" count on exactly this.
        for (const char *name : {"Index.HTM", "logo.gif", "notes.txt"}) {
            QFile f(m_source + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    // Each of the two dialogs is cancelled once and answered the second time, which shows that
    // start-up asks again until it has what it needs.
    void firstRunWithAnEmptyStore()
    {
        // Declared before the script because the step fills it by reference while startUp() is
        // running.
        QStringList keysWhenFirstAsked;
        ModalScript script;
        script
            .then("UserInfo",
                  [&](QWidget *dialog) {
                      // Taken while the first dialog is still open, so it holds what start-up
                      // wrote by itself, before any answer was saved.
                      keysWhenFirstAsked = storedKeys();
                      QCOMPARE(dialog->findChild<QLineEdit *>("ctrlUserName")->text(), QString());
                      dialog->findChild<QPushButton *>("btnCancel")->click();
                  })
            .then("UserInfo", fillUserInfo("member", "pw", "me@example.org"))
            .then("Dirs", ModalScript::click("btnCancel"))
            .then("Dirs", ModalScript::saveFolders(QDir::currentPath(), m_destination));

        ConvertVurn window;
        window.startUp();

        QCOMPARE(script.problems(), QStringList());
        QVERIFY(script.finished());
        // Start-up itself writes the three category lists and nothing else.
        keysWhenFirstAsked.sort();
        // The expected names are in alphabetical order to match the sorted list.
        QCOMPARE(keysWhenFirstAsked, QStringList({"WizardExtensions/Documents", "WizardExtensions/Graphics",
                                                  "WizardExtensions/Packed"}));
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Graphics), QString("*.gif;*.jpg;"));
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Documents), QString("*.htm;*.html;"));
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Packed), QString("*.zip;*.lha;*.exe;"));

        QCOMPARE(window.windowTitle(), QString("vurn - Untitled"));
        for (const char *toggle : {"mnuDelete", "mnuDeleteAfterUpload", "mnuAutoRename", "mnuAutoUpload"})
            QVERIFY2(!action(window, toggle)->isChecked(), toggle);
        // On unless stored off, and start-up stores nothing for it.
        QVERIFY(action(window, "mnuSeveralConnections")->isChecked());
        // The directories dialog offered the folders the lists showed, and Save
        // stored them and pointed the lists at them.
        QCOMPARE(window.sourceList()->folder(), QDir::currentPath());
        QCOMPARE(SettingsStore::read(keys::Dirs, keys::Source), QDir::currentPath());
        QCOMPARE(SettingsStore::read(keys::Dirs, keys::Destination), m_destination);
        QCOMPARE(window.destinationList()->folder(), m_destination);
        QCOMPARE(window.member().name, QString("member"));
        QCOMPARE(window.member().emailAddress, QString("me@example.org"));
        // Nothing is stored for the folder of the file sets, so the current directory is expected;
        // the next check makes sure that this default was not written to the store.
        QCOMPARE(window.currentFileSet()->storageFolder(), QDir::currentPath());
        QVERIFY(!SettingsStore::contains(keys::Dirs, keys::FileSetStorage));
    }

    void completeSettingsOpenNoDialog()
    {
        QVERIFY(storeCompleteSettings());
        // The toggles are stored as text, and these four values try how it is read: " 1" with its
        // leading space is on, "abc" is not a number and counts as off, "-1" is not zero and
        // counts as on, and " 0" switches off the one toggle that is on by default. AutoUpLoad is
        // left absent and stays off.
        QVERIFY(SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::DeleteAfterUpload, "abc"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoRename, "-1"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::SeveralConnections, " 0"));
        QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Graphics, "*.png;"));
        QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Documents, ""));
        // No step is queued, so any dialog that opened would be listed in seen(), which has to
        // stay empty.
        ModalScript script;

        ConvertVurn window;
        window.startUp();

        QCOMPARE(script.seen(), QStringList());
        QVERIFY(action(window, "mnuDelete")->isChecked());
        QVERIFY(!action(window, "mnuDeleteAfterUpload")->isChecked());
        QVERIFY(action(window, "mnuAutoRename")->isChecked());
        QVERIFY(!action(window, "mnuAutoUpload")->isChecked());
        QVERIFY(!action(window, "mnuSeveralConnections")->isChecked());
        QCOMPARE(window.sourceList()->folder(), m_source);
        // All three files are listed, although notes.txt matches none of the stored categories.
        QCOMPARE(window.sourceList()->entries(), QStringList({"Index.HTM", "logo.gif", "notes.txt"}));
        QCOMPARE(window.destinationList()->folder(), m_destination);
        QCOMPARE(window.member().password, QString("secret"));
        // A list that is not empty is kept; one stored empty is seeded again.
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Graphics), QString("*.png;"));
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Documents), QString("*.htm;*.html;"));
        QVERIFY(window.splash() && window.splash()->isVisible());
    }

    // The second column is the number of member dialogs expected: an empty name is accepted as it
    // is, while "NeedSetup" makes start-up ask once.
    void memberValuesPresentOrAbsent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("empty counts as present") << "" << 0;
        QTest::newRow("the sentinel counts as absent") << "NeedSetup" << 1;
    }
    void memberValuesPresentOrAbsent()
    {
        QFETCH(QString, name);
        QFETCH(int, dialogs);
        QVERIFY(storeMember());
        // Overwrites only the name and so must follow storeMember(); password and address stay
        // valid, which leaves the name as the sole reason for a dialog.
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, name));
        QVERIFY(vurn::test::storeFolders(m_source, m_destination));
        ModalScript script;
        // The row that expects no dialog leaves the script empty.
        if (dialogs)
            script.then("UserInfo", fillUserInfo("new", "pw", "e@example.org"));
        ConvertVurn window;
        window.startUp();
        QCOMPARE(script.seen().size(), dialogs);
        QCOMPARE(script.problems(), QStringList());
        // In the row without a dialog the empty name must come through unchanged.
        QCOMPARE(window.member().name, dialogs ? QString("new") : name);
    }

    void deletedSourceFolderBringsTheDirectoriesBack()
    {
        QVERIFY(storeMember());
        // This path is never created, so the store names a source folder that does not exist,
        // while the destination is valid.
        QVERIFY(SettingsStore::write(keys::Dirs, keys::Source, m_folders.filePath("deleted")));
        QVERIFY(SettingsStore::write(keys::Dirs, keys::Destination, m_destination));
        // Stored as on, so that the step can tell from the check mark whether the toggles were
        // loaded before the dialog opened.
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1"));
        bool togglesLoadedFirst = false;
        // The step needs the window, but the script is written before the window exists. The
        // pointer is captured by reference and set before startUp() can run the step.
        ConvertVurn *window = nullptr;
        ModalScript script;
        script
            .then("Dirs",
                  [&](QWidget *dialog) {
                      // The recovery comes after the server and toggle steps.
                      togglesLoadedFirst = action(*window, "mnuAutoUpload")->isChecked();
                      dialog->findChild<QPushButton *>("btnCancel")->click();
                  })
            .then("Dirs", ModalScript::saveFolders(QDir::currentPath(), m_destination));
        ConvertVurn w;
        window = &w;
        w.startUp();
        QCOMPARE(script.problems(), QStringList());
        // Twice the same dialog: cancelling the first brought it back, and the member dialog never
        // appeared.
        QCOMPARE(script.seen(), QStringList({"Dirs", "Dirs"}));
        QVERIFY(togglesLoadedFirst);
        QCOMPARE(w.sourceList()->folder(), QDir::currentPath());
        QCOMPARE(SettingsStore::read(keys::Dirs, keys::Source), QDir::currentPath());
    }

    // Settings written by hand or by an older version may name one folder
    // for both lists: with Delete After Upload on, start-up says at once
    // what Upload would refuse, in Convert's words; without it, nothing.
    void stagingFolderThatIsTheSourceFolderIsToldAtStartUp_data()
    {
        QTest::addColumn<QString>("deleteAfterUpload");
        QTest::addColumn<bool>("told");
        QTest::newRow("Delete After Upload on") << " 1" << true;
        QTest::newRow("Delete After Upload off") << " 0" << false;
    }
    void stagingFolderThatIsTheSourceFolderIsToldAtStartUp()
    {
        QFETCH(QString, deleteAfterUpload);
        QFETCH(bool, told);
        QVERIFY(storeMember());
        QVERIFY(vurn::test::storeFolders(m_source, m_source + "/."));
        QVERIFY(SettingsStore::write(keys::Setup, keys::DeleteAfterUpload, deleteAfterUpload));
        ModalScript script;
        ConvertVurn window;
        QVERIFY(window.startUp());
        QCOMPARE(script.seen(), QStringList());
        QCOMPARE(window.destinationList()->folder(), m_source);
        if (!told) {
            QVERIFY(MessageBox::shown().isEmpty());
            return;
        }
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().constFirst().icon, QMessageBox::Critical);
        // Word for word what Convert says of the same folders.
        action(window, "mnuConvert")->trigger();
        QCOMPARE(MessageBox::shown().size(), 2);
        QCOMPARE(MessageBox::shown().constFirst().text, MessageBox::shown().at(1).text);
        QVERIFY2(MessageBox::shown().constFirst().text.startsWith("The destination folder is the source folder"),
                 qPrintable(MessageBox::shown().constFirst().text));
        // Nothing of the folder was touched.
        QCOMPARE(window.sourceList()->entries(), QStringList({"Index.HTM", "logo.gif", "notes.txt"}));
    }

    void splashClosesAfterThreeSecondsWhileADialogIsOpen()
    {
        // Stays false if the step leaves early, so that the check after startUp() fails in that
        // case too.
        bool closedWhileOpen = false;
        ConvertVurn *window = nullptr;
        ModalScript script;
        script
            .then("UserInfo",
                  [&](QWidget *dialog) {
                      QVERIFY(window->splash() && window->splash()->isVisible());
                      // Waiting here keeps the event loop turning inside the modal dialog, which
                      // lets the splash's timer fire. The three extra seconds leave room for a
                      // slow machine.
                      QTRY_VERIFY_WITH_TIMEOUT(!window->splash(), NagScreen::ShowMilliseconds + 3000);
                      // Read before the form is filled in, because Save closes the dialog.
                      closedWhileOpen = dialog->isVisible();
                      fillUserInfo("m", "p", "e")(dialog);
                  })
            .then("Dirs", ModalScript::saveFolders(QDir::currentPath(), m_destination));
        ConvertVurn w;
        window = &w;
        QElapsedTimer clock;
        clock.start();
        w.startUp();
        QVERIFY(closedWhileOpen);
        // startUp() cannot return before the step has seen the splash go, so a shorter time would
        // mean that it closed too early. The 100 ms allow for a timer that fires slightly ahead of
        // time.
        QVERIFY(clock.elapsed() >= NagScreen::ShowMilliseconds - 100);
        QCOMPARE(script.problems(), QStringList());
    }

    void splashStaysInFrontOfTheMainWindow()
    {
        QVERIFY(storeCompleteSettings());
        ConvertVurn window;
        window.startUp();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A QPointer becomes null when its object is deleted, so the later wait is for the splash
        // to be destroyed, not merely hidden.
        QPointer<NagScreen> splash = window.splash();
        QVERIFY(splash);
        // Activation goes through the window system and arrives later, so it is waited for, here
        // and below.
        QTRY_VERIFY(splash->isActiveWindow());
        // Activating the main window must not keep it in front: the splash is expected to take the
        // activation back.
        window.activateWindow();
        QTRY_VERIFY(splash->isActiveWindow());
        QTRY_VERIFY_WITH_TIMEOUT(!splash, NagScreen::ShowMilliseconds + 3000);
        // With the splash gone, the same call must now leave the main window active.
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
    }

    void togglesFromTheMenuAreStoredAtOnce()
    {
        QVERIFY(storeCompleteSettings());
        ConvertVurn window;
        window.startUp();
        // The toggles that start unchecked. mnuSeveralConnections is tested apart because it
        // starts checked, so its first trigger stores " 0" and not " 1".
        const std::pair<const char *, QLatin1StringView> toggles[] = {
            {"mnuDelete", keys::Deleteb4Convert},
            {"mnuDeleteAfterUpload", keys::DeleteAfterUpload},
            {"mnuAutoRename", keys::AutoRename},
            {"mnuAutoUpload", keys::AutoUpLoad},
            {"mnuSkipUnchanged", keys::SkipUnchanged},
        };
        for (const auto &[name, key] : toggles) {
            // Each action is triggered twice, first on and then off, and the store is read after
            // each without closing the window, so the value must be written at once.
            action(window, name)->trigger();
            QVERIFY(action(window, name)->isChecked());
            QCOMPARE(SettingsStore::read(keys::Setup, key), QString(" 1"));
            action(window, name)->trigger();
            QVERIFY(!action(window, name)->isChecked());
            QCOMPARE(SettingsStore::read(keys::Setup, key), QString(" 0"));
        }
        // The one toggle that is on when absent.
        action(window, "mnuSeveralConnections")->trigger();
        QVERIFY(!action(window, "mnuSeveralConnections")->isChecked());
        QCOMPARE(SettingsStore::read(keys::Setup, keys::SeveralConnections), QString(" 0"));
        action(window, "mnuSeveralConnections")->trigger();
        QVERIFY(action(window, "mnuSeveralConnections")->isChecked());
        QCOMPARE(SettingsStore::read(keys::Setup, keys::SeveralConnections), QString(" 1"));
    }

    void toggleThatCannotBeStoredKeepsMarkAndStoreAgreeing()
    {
        QVERIFY(storeCompleteSettings());
        ConvertVurn window;
        window.startUp();
        const QString folder = QFileInfo(SettingsStore::filePath()).absolutePath();
        // The settings folder is replaced by a plain file of the same name, so it cannot be
        // created again and the write must fail.
        QVERIFY(QDir(folder).removeRecursively());
        { QFile blocker(folder); QVERIFY(blocker.open(QIODevice::WriteOnly)); }
        action(window, "mnuAutoUpload")->trigger();
        // The trigger checked the action first; after the failed write it has to be unchecked
        // again, in line with the store, and the user is told once.
        QVERIFY(!action(window, "mnuAutoUpload")->isChecked());
        QCOMPARE(MessageBox::shown().size(), 1);
        // The blocking file must go, or later tests could not create the settings folder.
        QFile::remove(folder);
    }

    // With nothing that can be saved, the dialogs start-up insists on would
    // come back for ever; leaving one ends the program after saying why.
    void startUpCanBeLeftWhenNothingCanBeSaved_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("blockage");
        QTest::addColumn<bool>("closeBox");
        for (const char *dialog : {"UserInfo", "Dirs"}) {
            for (const char *blockage : {"read-only folder", "file for a folder", "not a settings file"}) {
                // Wrapped in QByteArray to compare the text; comparing two const char pointers
                // with == would compare addresses. With this pair left out there are ten rows: six
                // for the member dialog and four for the directories.
                if (QByteArray(dialog) == "Dirs" && QByteArray(blockage) == "file for a folder")
                    continue; // nothing stored could be read either: that is the member dialog's case
                for (const bool closeBox : {false, true}) {
                    QTest::addRow("%s, %s, %s", dialog, blockage, closeBox ? "close box" : "Cancel")
                        << dialog << blockage << closeBox;
                }
            }
        }
    }
    void startUpCanBeLeftWhenNothingCanBeSaved()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, blockage);
        QFETCH(bool, closeBox);
        const QString folder = QFileInfo(SettingsStore::filePath()).absolutePath();
        // Whatever earlier tests left is cleared, then the folder is made again because the mount
        // needs an existing directory.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        std::unique_ptr<TmpfsMount> mount;
        if (blockage == u"read-only folder") {
            // Mounted writable first, and before anything is stored: a mount hides what the folder
            // held, and the member information has to be written into it before it is made
            // read-only.
            mount = std::make_unique<TmpfsMount>(folder, "size=64k");
            REQUIRE_MOUNT(*mount);
        }
        if (dialog == u"Dirs") {
            // The member information is there to read; the folders are not.
            QVERIFY(storeMember());
            // The category lists are stored non-empty so that start-up has none to seed, and the
            // folders are all that is left to ask for.
            QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Graphics, "*.gif;"));
            QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Documents, "*.htm;"));
            QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Packed, "*.zip;"));
        }
        if (blockage == u"read-only folder") {
            QVERIFY(mount->makeReadOnly());
        } else if (blockage == u"not a settings file") {
            // vurn writes nothing over a file it cannot make sense of.
            QFile ini(SettingsStore::filePath());
            // Appending keeps the lines already stored, so in the directories rows the member
            // information stays in front of the unreadable line.
            QVERIFY(ini.open(QIODevice::Append));
            ini.write("\x01 not a settings line\n");
        } else {
            QDir(folder).removeRecursively();
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        ModalScript script;
        // A single step is queued: leaving the dialog once must be enough to end start-up, and
        // seen() is checked for exactly one dialog.
        script.then(dialog, [closeBox](QWidget *shown) {
            if (closeBox)
                shown->close();
            else
                shown->findChild<QPushButton *>("btnCancel")->click();
        });
        ConvertVurn window;
        const bool started = window.startUp();
        // The blockage is undone before the results are checked, since a failing check returns at
        // once and would leave the folder unusable for the tests that follow.
        if (mount)
            QVERIFY(mount->makeWritable());
        mount.reset();
        if (blockage == u"file for a folder")
            QFile::remove(folder);
        QFile::remove(SettingsStore::filePath());

        QVERIFY(!started);
        QCOMPARE(script.problems(), QStringList());
        QCOMPARE(script.seen(), QStringList{dialog});
        // Must precede constLast(), which may not be called on an empty list.
        QVERIFY(!MessageBox::shown().isEmpty());
        const QString last = MessageBox::shown().constLast().text;
        QVERIFY2(last.contains(SettingsStore::filePath()) && last.contains("Reason:") && last.contains("ends now"),
                 qPrintable(last));
        QCOMPARE(MessageBox::shown().constLast().icon, QMessageBox::Critical);
    }

    // A key file that cannot be trusted any more costs the stored password:
    // start-up says so once, before the member dialog asks for it again.
    void damagedKeyIsExplainedBeforeTheMemberDialog()
    {
        QVERIFY(storeCompleteSettings());
        // The key is kept under the data directory, apart from the settings file, so damaging it
        // leaves the member's name readable.
        const QString key = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/vurn/key";
        QVERIFY(QFile::exists(key));
        // One byte short of the 32 that the key file has again at the end of this test.
        QVERIFY(QFile::resize(key, 31));
        // -1 means that the step never ran, which differs from 0, a dialog opened without any
        // message before it.
        qsizetype messagesWhenAsked = -1;
        QString told;
        ModalScript script;
        script.then("UserInfo", [&](QWidget *dialog) {
            messagesWhenAsked = MessageBox::shown().size();
            // constFirst() needs a list that is not empty; with no message the text stays empty
            // and the checks below fail instead.
            if (messagesWhenAsked > 0)
                told = MessageBox::shown().constFirst().text;
            // The name is offered again, but the password field is empty because the stored
            // password could not be opened.
            QCOMPARE(dialog->findChild<QLineEdit *>("ctrlUserName")->text(), QString("member"));
            QCOMPARE(dialog->findChild<QLineEdit *>("ctrlUserPassword")->text(), QString());
            fillUserInfo("member", "new secret", "me@example.org")(dialog);
        });
        ConvertVurn window;
        QVERIFY(window.startUp());
        QCOMPARE(script.problems(), QStringList());
        QVERIFY(script.finished());
        QCOMPARE(messagesWhenAsked, 1);
        // The count is still one after start-up, so nothing more was shown once the dialog had
        // been answered.
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY2(told.contains("stored password could not be opened") && told.contains("moved to"), qPrintable(told));
        QCOMPARE(window.member().password, QString("new secret"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString("new secret"));
        QCOMPARE(QFileInfo(key).size(), 32);
    }

    void selectAllAndResetOfBothLists()
    {
        QVERIFY(storeCompleteSettings());
        ConvertVurn window;
        window.startUp();
        window.findChild<QPushButton *>("cmdSelectAllSource")->click();
        // The three files made by init().
        QCOMPARE(window.sourceList()->selectedCount(), 3);
        window.findChild<QPushButton *>("cmdResetSource")->click();
        QCOMPARE(window.sourceList()->selectedCount(), 0);
        // The staging folder is empty: nothing to select or reset.
        window.findChild<QPushButton *>("btnSelectAllDest")->click();
        QCOMPARE(window.destinationList()->selectedCount(), 0);
        window.findChild<QPushButton *>("btnResetDest")->click();
        QCOMPARE(window.destinationList()->count(), 0);
    }

    void captionFollowsTheCurrentFileSet()
    {
        QVERIFY(storeCompleteSettings());
        ConvertVurn window;
        window.startUp();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QString("vurn - Untitled"));
        // One file is selected before saving, so the new set is not empty.
        window.sourceList()->setSelected(0, true);
        ModalScript script;
        script.then("FileManager", [](QWidget *manager) {
            manager->findChild<QLineEdit *>("txtNFSFName")->setText("Holiday pictures");
            manager->findChild<QPushButton *>("btnOpenSave")->click();
        });
        // Returns only after the file manager has closed, so its answer has to be queued
        // beforehand.
        action(window, "mnuSaveAs")->trigger();
        QCOMPARE(script.seen(), QStringList{"FileManager"});
        QVERIFY2(script.problems().isEmpty(), qPrintable(script.problems().join('\n')));
        QCOMPARE(window.windowTitle(), QString("vurn - Holiday pictures"));
        // The name typed by the user gets the extension .vurn and lands in the storage folder of
        // the file sets.
        QVERIFY(QFileInfo::exists(window.currentFileSet()->storageFolder() + "/Holiday pictures.vurn"));
    }

    // The splash speaks the user's language when there is a translation for
    // it, and shows its texts as written when there is none.
    void translationOfTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("translated") << "de_DE" << true << "Konvertierungsprogramm";
        QTest::newRow("no translation") << "fr_FR" << false << "Converter Utility";
    }
    void translationOfTheUsersLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(bool, found);
        QFETCH(QString, subtitle);
        // Installed before the splash is built, because the splash looks up its texts at that
        // point. The result is kept in a variable for the rest of the test and is null when no
        // translation matches the locale.
        const auto translation =
            installTranslation(QLocale(locale), {QStringLiteral(VURN_TEST_BINARY_DIR "/translations")});
        QCOMPARE(translation != nullptr, found);
        NagScreen splash;
        QCOMPARE(splash.findChild<QLabel *>("lblSubtitle")->text(), subtitle);
    }

    // The program started with a FileSet file (the desktop opening one, or
    // "vurn set.vurn") opens it once start-up is done, as the Open command
    // opens a listed FileSet; one it cannot open gets Open's message, and
    // the program goes on as if started without it.
    void startsWithAFileSetFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file there; "folder": a folder
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // %1 is the file
        QTest::newRow("FileSet") << QByteArray("Pictures\r\nlogo.gif\r\nnotes.txt\r\n")
                                 << QStringList{"logo.gif", "notes.txt"} << "Pictures" << QString();
        QTest::newRow("names a file the folder lacks")
            << QByteArray("Pages\r\nIndex.HTM\r\ngone.html\r\nindex.htm\r\n") << QStringList{"Index.HTM"}
            << "Pages" << QString();
        QTest::newRow("no entries") << QByteArray("Nothing\r\n") << QStringList() << "Nothing" << QString();
        QTest::newRow("missing") << QByteArray() << QStringList() << "Untitled"
                                 << "The FileSet file \"%1\" could not be read: No such file or directory.";
        QTest::newRow("a folder") << QByteArray("folder") << QStringList() << "Untitled"
                                  << "The FileSet file \"%1\" could not be read: it is a folder.";
        QTest::newRow("a name no FileSet can have")
            << QByteArray("old/new\r\nlogo.gif\r\n") << QStringList() << "Untitled"
            << "The FileSet name \"old/new\" holds a \"/\", which would put its file outside the FileSet folder. "
               "Choose a name without \"/\".";
    }

    void startsWithAFileSetFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, selected);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QVERIFY(storeCompleteSettings());
        // Outside the FileSet folder, as a file from anywhere on the desktop.
        const QString file = m_folders.filePath("elsewhere/set.vurn");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile::remove(file);
        QDir(file).removeRecursively();
        if (content == "folder") {
            QVERIFY(QDir().mkpath(file));
        } else if (!content.isNull()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }

        const StartedWith seen = runWithFileSet(file);
        QVERIFY(seen.settled);
        QCOMPARE(seen.status, 0);
        QCOMPARE(seen.selected, selected);
        QCOMPARE(seen.fileSetName, name);
        QCOMPARE(seen.caption, "vurn - " + name);
        if (message.isEmpty()) {
            QCOMPARE(seen.messages.size(), 0);
            return;
        }
        QCOMPARE(seen.messages.size(), 1);
        QCOMPARE(seen.messages.first().text, message.contains("%1") ? message.arg(file) : message);
        QCOMPARE(seen.messages.first().title, QString("vurn Open Error"));
        QCOMPARE(seen.messages.first().icon, QMessageBox::Critical);
    }

    void exitClosesEveryWindow()
    {
        QVERIFY(storeCompleteSettings());
        ConvertVurn window;
        window.startUp();
        window.show();
        QPointer<NagScreen> splash = window.splash();
        QVERIFY(splash && splash->isVisible());
        // The main window is hidden as soon as the action returns, while the splash may be deleted
        // only when the event loop runs, hence the wait for it.
        action(window, "mnuExit")->trigger();
        QVERIFY(!window.isVisible());
        QTRY_VERIFY(!splash);
    }
};

VURN_TEST_MAIN(TestStartUp)
#include "tst_startup.moc"
