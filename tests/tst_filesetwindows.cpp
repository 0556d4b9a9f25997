// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "support/clipcheck.h"
#include "support/modalscript.h"

#include "core/currentfileset.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "filesets/definefiletypes.h"
#include "filesets/filemanager.h"
#include "filesets/filesetcommands.h"
#include "filesets/filesetfile.h"
#include "filesets/savewizard.h"
#include "ui/beep.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include <cstdio>

#include <sys/stat.h>

using namespace vurn;
using vurn::test::ModalScript;

namespace {

// Returns true when the file opened and took every byte. Opening with WriteOnly truncates, so an
// existing file is replaced, and an empty array still creates an empty file (0 bytes written
// equals size 0). The file is closed when the function returns, so other code can read it straight
// away.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The marker "<missing>" stands for a file that cannot be opened, while an empty file gives an
// empty array. Tests compare against the marker to prove that nothing was written, so no fixture
// may use it as its content.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// The bytes of a FileSet file: every line ends in CR LF.
QByteArray fileSetBytes(const QStringList &lines)
{
    // The first line is the FileSet's name and the others are its file names. For example, {"Web",
    // "a.htm"} becomes "Web\r\na.htm\r\n". An empty list gives no bytes at all, while {""} gives a
    // lone CR LF, which is a FileSet with an empty name.
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

// Texts come in the order of selectedRows(), not in the order in which rows were selected, so the
// expected lists in the tests are written in list order.
QStringList selectedTexts(const FileList &list)
{
    QStringList texts;
    for (const int row : list.selectedRows())
        texts.append(list.entryText(row));
    return texts;
}

// Collects all entries from top to bottom, empty ones and duplicates included, so a comparison
// checks order and count as well as the texts.
QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Finds a control by its object name and its widget class, searching nested children too. It gives
// null when either differs, and the tests use the result without a check, so the object names are
// a contract between the windows and these tests: renaming a control means renaming it here as
// well.
template <typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QString::fromLatin1(name));
}

// Clicks the list entry with that text as a user would.
bool clickItem(QListWidget *list, const QString &text)
{
    // The exact match respects case. If several entries have the same text, the first of them is
    // clicked.
    const auto found = list->findItems(text, Qt::MatchExactly);
    // Failure is reported instead of asserted because some callers run inside a modal window's
    // handler, where they must close the window themselves before the test can go on.
    if (found.isEmpty())
        return false;
    // visualItemRect() below is in viewport coordinates, so the entry has to be scrolled into view
    // first, or the click would land outside the visible area.
    list->scrollToItem(found.first());
    // An item view takes its mouse events on its viewport, so the click goes there and not to the
    // list widget itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(found.first()).center());
    return true;
}

// The names of the controls that Tab visits, starting at the first.
QStringList focusChain(QWidget *window, QWidget *first, int steps)
{
    first->setFocus(Qt::TabFocusReason);
    QStringList names;
    // The focused control is noted before each Tab, so the first name is the starting control.
    // With steps equal to the length of an order that ends where it began, the last name proves
    // that the chain closes: seven names for six different controls. One more Tab follows the last
    // name and is not recorded.
    for (int i = 0; i < steps; ++i) {
        names.append(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                 : QStringLiteral("<none>"));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_Tab);
    }
    return names;
}

// Test tables cannot hold a window, since each one needs the FileList and CurrentFileSet that
// init() makes for the row. The rows therefore carry one of these values, and the test function
// builds the matching dialog.
enum class Window { ManagerOpen, ManagerSaveAs, Wizard, Editor };

} // namespace

// Columns of a test table are stored through Qt's meta-type system, so addColumn and QFETCH need
// the type known there. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Window)

class TestFileSetWindows : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole run and is removed with the test object. Cases share
    // it, so init() gives each case and data row its own subfolders.
    QTemporaryDir m_root;
    // Folder of the files that a FileSet can name. It is kept apart from m_store, so files written
    // by a save do not turn up among the source files, except where browse() makes the two the
    // same on purpose.
    QString m_sourceFolder;
    QString m_store;
    // The windows get plain pointers to this object and to m_current. Both stay owned here, so a
    // window has to be gone before cleanup() resets the list.
    std::unique_ptr<FileList> m_source;
    std::unique_ptr<CurrentFileSet> m_current;
    // Key and default patterns for DefineFileTypes. As members they outlive each editor built from
    // them. init() empties both, so a test that sets neither, such as tabOrder, opens the editor
    // with an empty key and no defaults.
    QString m_categoryKey;
    QString m_categoryDefaults;

    // A source folder holding exactly these files, listed by the source list.
    void useSourceFiles(const QStringList &names)
    {
        // A check that fails in a helper leaves the helper alone: the calling test is marked as
        // failed but runs on, so later failures in the same test may just follow from this one.
        for (const QString &name : names)
            QVERIFY2(writeBytes(m_sourceFolder + "/" + name, "x"), qPrintable(name));
        // init() listed the folder while it was still empty, so it has to be listed again once the
        // files exist. Files written after this call are not in the list.
        QVERIFY(m_source->setFolder(m_sourceFolder));
    }

    // Adds to the selection and clears nothing. saveAfterOpenRewritesTheFileSet relies on this
    // when it selects c.jpg on top of the a.htm that came from an opened FileSet.
    void selectSource(const QStringList &names)
    {
        for (const QString &name : names) {
            // indexOf() gives -1 for a name that is not listed. The check on the next line stops
            // that before it is used as a row.
            const int row = int(m_source->entries().indexOf(name));
            QVERIFY2(row >= 0, qPrintable(name));
            m_source->setSelected(row, true);
        }
    }

    // Builds the path below m_store, whatever storage folder m_current holds at the moment. Tests
    // that move the storage folder therefore call fileSetPath() with the new folder themselves.
    QString storePath(const QString &name) const { return fileSetPath(m_store, name); }

    // Takes the complete file name with its ending, separate from the name line, so that tests can
    // store files whose two names differ, such as "Copied.vurn" with the name line "Original".
    void storeFileSet(const QString &fileName, const QStringList &lines)
    {
        QVERIFY(writeBytes(m_store + "/" + fileName, fileSetBytes(lines)));
    }

private slots:
    // Qt Test calls this before each test function, and again for each row of its data table, so
    // nothing that a row changes here reaches the next one.
    void init()
    {
        QVERIFY(m_root.isValid());
        // Makes folder names unique for each function and row. For example, the row "a FIFO by
        // now" gives "openRefusesWhatIsNoFileSet-a_FIFO_by_now". A test without a table has no
        // data tag, and its name then just ends in "-".
        const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + "-"
                            + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        m_sourceFolder = m_root.filePath("source-" + tag);
        m_store = m_root.filePath("store-" + tag);
        QVERIFY(QDir().mkpath(m_sourceFolder));
        QVERIFY(QDir().mkpath(m_store));
        m_source = std::make_unique<FileList>();
        // Must follow mkpath above, since the list is expected to accept the folder. The list is
        // empty at this point; useSourceFiles() fills it.
        QVERIFY(m_source->setFolder(m_sourceFolder));
        m_current = std::make_unique<CurrentFileSet>();
        m_current->setStorageFolder(m_store);
        // "Untitled" is the name for which the save command opens Save As, as saveCommand checks.
        // A test that wants a direct save sets another name first.
        m_current->setName("Untitled");
        m_categoryKey.clear();
        m_categoryDefaults.clear();
        // Tests count the messages shown and look at the first one, so messages left by an earlier
        // case would falsify both.
        MessageBox::clear();
        // Each case starts from an empty settings store.
        QFile::remove(SettingsStore::filePath());
        // Proves that removing the file really emptied the store, and that no value from an
        // earlier case is still answered from memory.
        QVERIFY(!SettingsStore::contains(keys::WizardExtensions, keys::Graphics));
    }

    // Runs after each case, also after a failed one. By then the windows that were local to the
    // test function are destroyed, so the list they pointed to can go.
    void cleanup()
    {
        m_source.reset();
        // A modal window still open here would mean that a scripted step did not close its window,
        // and it would block the cases that follow.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void windowsShowTheirWholeTexts_data()
    {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QString>("caption");
        // QWidget::size() leaves out the window frame, so these are the sizes of the content area
        // and do not depend on the window manager.
        QTest::addColumn<QSize>("clientSize");
        QTest::newRow("FileManager Open") << Window::ManagerOpen << "Open" << QSize(388, 280);
        QTest::newRow("FileManager Save As") << Window::ManagerSaveAs << "Save As" << QSize(388, 280);
        QTest::newRow("SaveWizard") << Window::Wizard << "vurn Save Wizard" << QSize(418, 180);
        QTest::newRow("DefineFileTypes") << Window::Editor << "DefineFileTypes - Packed"
                                         << QSize(317, 176);
    }
    void windowsShowTheirWholeTexts()
    {
        QFETCH(Window, window);
        QFETCH(QString, caption);
        QFETCH(QSize, clientSize);
        useSourceFiles({"a.htm"});
        // Gives the manager's list an entry to draw, so the check for clipped texts covers a
        // filled list as well as the labels and buttons.
        storeFileSet("Web.vurn", {"Web", "a.htm"});
        // The editor puts the key into its caption, which is where "DefineFileTypes - Packed" in
        // the table comes from.
        m_categoryKey = "Packed";
        m_categoryDefaults = "*.zip;*.lha;*.exe;";

        std::unique_ptr<QDialog> dialog;
        switch (window) {
        case Window::ManagerOpen:
            dialog = std::make_unique<FileManager>(FileManager::Mode::Open, m_source.get(), m_current.get());
            break;
        case Window::ManagerSaveAs:
            dialog = std::make_unique<FileManager>(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
            break;
        case Window::Wizard:
            dialog = std::make_unique<SaveWizard>(m_source.get(), m_current->storageFolder());
            break;
        case Window::Editor:
            dialog = std::make_unique<DefineFileTypes>(m_categoryKey, m_categoryDefaults);
            break;
        }
        dialog->show();
        // The texts are measured on the real layout, so the window has to be on screen before
        // sizes and clipping are checked.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QCOMPARE(dialog->windowTitle(), caption);
        QCOMPARE(dialog->size(), clientSize);
        QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // Collects every clipped text before checking, so a failure prints them all at once and
        // not just the first.
        const QStringList clipped = vurn::test::clippedTexts(dialog.get());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    }

    void tabOrder_data()
    {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QStringList>("order");
        // Each order ends with the control it starts with, to prove that Tab wraps round. Here
        // opMerge is absent because it is disabled in Save As. In the Open row txtNFSFName is
        // absent for the same reason, and the chain starts at FileSetList.
        QTest::newRow("FileManager Save As")
            << Window::ManagerSaveAs
            << QStringList{"txtNFSFName", "FileSetList", "cmdCancel", "btnOpenSave", "btnBrowse",
                           "bntDelete", "txtNFSFName"};
        QTest::newRow("FileManager Open")
            << Window::ManagerOpen
            << QStringList{"FileSetList", "cmdCancel", "btnOpenSave", "btnBrowse", "opMerge",
                           "bntDelete", "FileSetList"};
        QTest::newRow("SaveWizard")
            << Window::Wizard
            << QStringList{"chkGraphics", "txtGraphics", "chkHyperText", "txtHyperText",
                           "chkPackedFiles", "txtPackedFiles", "btnSave", "btnCancel",
                           "btnDefineGraphics", "btnDefineHTM", "btnDefinePacked", "chkGraphics"};
        QTest::newRow("DefineFileTypes")
            << Window::Editor
            << QStringList{"txtNewFileType", "btnAdd", "btnRemove", "lstFileType", "btnSave",
                           "btnCancel", "txtNewFileType"};
    }
    void tabOrder()
    {
        QFETCH(Window, window);
        QFETCH(QStringList, order);
        std::unique_ptr<QDialog> dialog;
        switch (window) {
        case Window::ManagerOpen:
        case Window::ManagerSaveAs:
            dialog = std::make_unique<FileManager>(window == Window::ManagerOpen
                                                       ? FileManager::Mode::Open
                                                       : FileManager::Mode::SaveAs,
                                                   m_source.get(), m_current.get());
            break;
        case Window::Wizard:
            dialog = std::make_unique<SaveWizard>(m_source.get(), m_current->storageFolder());
            break;
        case Window::Editor:
            // Key and defaults are both empty here. The order of the controls does not depend on
            // what the editor lists.
            dialog = std::make_unique<DefineFileTypes>(m_categoryKey, m_categoryDefaults);
            break;
        }
        dialog->show();
        // Exposed is not enough here: QApplication::focusWidget() reports a control only while its
        // window is active, and focusChain() reads it at each step.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // In Open mode the name box takes no focus, and opMerge none in Save As.
        QWidget *first = dialog->findChild<QWidget *>(order.first());
        QVERIFY(first);
        QCOMPARE(focusChain(dialog.get(), first, int(order.size())), order);
    }

    void managerModes()
    {
        m_current->setName("Pages");
        // Both windows exist at once on the same list and current name, and neither is shown. What
        // is checked is the state that the constructor leaves.
        FileManager open(FileManager::Mode::Open, m_source.get(), m_current.get());
        FileManager saveAs(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        for (FileManager *manager : {&open, &saveAs}) {
            // Tells the two modes apart by address. Open turns the merge box on and the name box
            // off, Save As the other way round; all other expectations are common to both.
            const bool isOpen = manager == &open;
            QCOMPARE(child<QPushButton>(manager, "btnOpenSave")->text(),
                     isOpen ? QString("&Open") : QString("Save &As"));
            QVERIFY(child<QPushButton>(manager, "btnOpenSave")->isDefault());
            QCOMPARE(child<QCheckBox>(manager, "opMerge")->isEnabled(), isOpen);
            QVERIFY(!child<QCheckBox>(manager, "opMerge")->isChecked());
            QCOMPARE(child<QLineEdit>(manager, "txtNFSFName")->isEnabled(), !isOpen);
            QCOMPARE(child<QLineEdit>(manager, "txtNFSFName")->text(), QString("Pages"));
            QCOMPARE(child<QLabel>(manager, "lblFileSetList")->text(), QString("FileSet List:"));
            QCOMPARE(child<QLabel>(manager, "lblCurrentFileSet")->text(),
                     QString("Current FileSet:"));
            QCOMPARE(child<QListWidget>(manager, "FileSetList")->font().pointSizeF(), 9.0);
            // The manager itself is hidden, so isVisible() would be false for every control.
            // isVisibleTo() answers whether the list would appear once the manager is shown.
            QVERIFY(!child<QListWidget>(manager, "FileSetFileList")->isVisibleTo(manager));
        }
    }

    void listShowsEveryFileSetSorted()
    {
        // The fixtures cover what decides a listing. Two files with the same name line are both
        // listed, an empty name line counts, and so do hidden files and an ending in capitals.
        // Another ending, or a folder with the right ending, is left out.
        storeFileSet("b.vurn", {"beta", "x"});
        storeFileSet("A.vurn", {"Alpha"});
        storeFileSet("copy.vurn", {"Alpha"});
        storeFileSet(".vurn", {""});
        storeFileSet(".hidden.VURN", {"gamma"});
        storeFileSet("notes.txt", {"not a FileSet"});
        QVERIFY(QDir(m_store).mkdir("folder.vurn"));

        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        auto *list = child<QListWidget>(&manager, "FileSetList");
        // The entries are the name lines, not the file names, and are sorted by them:
        // ".hidden.VURN" shows as "gamma" and comes last.
        QCOMPARE(itemTexts(list), QStringList({"", "Alpha", "Alpha", "beta", "gamma"}));
        QVERIFY(list->selectedItems().isEmpty());
        // The second list holds the file names in their own order, so its rows do not line up with
        // the list above. Row 0 is ".hidden.VURN" here, but row 0 there is the empty name stored
        // in ".vurn". Code must not use a row of one as an index into the other.
        QCOMPARE(itemTexts(child<QListWidget>(&manager, "FileSetFileList")),
                 QStringList({".hidden.VURN", ".vurn", "A.vurn", "b.vurn", "copy.vurn"}));

        // Files written since are listed when the list is filled again.
        storeFileSet("c.vurn", {"Charlie"});
        QVERIFY(QFile::remove(m_store + "/b.vurn"));
        manager.DisplayFileSets();
        QCOMPARE(itemTexts(list), QStringList({"", "Alpha", "Alpha", "Charlie", "gamma"}));
    }

    void nameBoxFollowsTheList()
    {
        storeFileSet("One.vurn", {"One"});
        storeFileSet("Two.vurn", {"Two"});
        storeFileSet("Three.vurn", {"Three"});
        FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        manager.show();
        QVERIFY(QTest::qWaitForWindowActive(&manager));
        auto *list = child<QListWidget>(&manager, "FileSetList");
        auto *name = child<QLineEdit>(&manager, "txtNFSFName");
        QCOMPARE(name->text(), QString("Untitled"));

        QVERIFY(clickItem(list, "Three"));
        QCOMPARE(name->text(), QString("Three"));
        // The list is sorted to One, Three, Two. From Three, Down reaches Two, and two steps Up
        // from there reach One, so the box has to follow the keyboard as well as the mouse.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(name->text(), QString("Two"));
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(name->text(), QString("One"));

        // A click on the selected entry takes its name back after typing.
        name->setText("Other");
        QVERIFY(clickItem(list, "One"));
        QCOMPARE(name->text(), QString("One"));

        // Refilling the list selects nothing and leaves the box alone.
        name->setText("Typed");
        manager.DisplayFileSets();
        // The selection goes because the entries are new. The text in the box may be what a user
        // has typed, so a refill must not overwrite it.
        QVERIFY(list->selectedItems().isEmpty());
        QCOMPARE(name->text(), QString("Typed"));

        // Focus on the box selects all of its text, however it comes.
        for (const Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::OtherFocusReason}) {
            // Moves the focus away and clears the selection first. Otherwise the box might already
            // have the focus, setFocus() would change nothing, and an old selection could pass for
            // a new one.
            list->setFocus();
            name->deselect();
            name->setFocus(reason);
            QVERIFY(name->hasFocus());
            QCOMPARE(name->selectedText(), QString("Typed"));
            QCOMPARE(name->selectionStart(), 0);
        }
    }

    void open_data()
    {
        QTest::addColumn<QStringList>("sourceFiles");
        QTest::addColumn<QStringList>("selectedBefore");
        QTest::addColumn<QStringList>("fileSetLines");
        QTest::addColumn<bool>("merge");
        QTest::addColumn<QStringList>("selectedAfter");

        // The expected selections are written in this order, since selectedTexts() returns list
        // order.
        const QStringList files{"a.htm", "b.gif", "c.jpg", "d.zip", "e.txt"};
        QTest::newRow("replaces the selection")
            << files << QStringList{"a.htm", "e.txt"} << QStringList{"Set", "b.gif", "d.zip"}
            << false << QStringList{"b.gif", "d.zip"};
        // Same files and same FileSet as the row above, with merge on: a.htm and e.txt stay
        // selected beside b.gif and d.zip.
        QTest::newRow("merges into the selection")
            << files << QStringList{"a.htm", "e.txt"} << QStringList{"Set", "b.gif", "d.zip"}
            << true << QStringList{"a.htm", "b.gif", "d.zip", "e.txt"};
        QTest::newRow("missing names select nothing")
            << files << QStringList{} << QStringList{"Set", "gone.htm", "c.jpg", "older.gif"}
            << false << QStringList{"c.jpg"};
        // Needs a file system that tells case apart, because Page.htm and page.HTM must exist side
        // by side. Of the three names in the FileSet just "Page.htm" matches a file exactly. The
        // x.gif selected before is dropped, as merge is off.
        QTest::newRow("a name differing in case selects nothing")
            << QStringList{"Page.htm", "page.HTM", "x.gif"} << QStringList{"x.gif"}
            << QStringList{"Set", "page.htm", "PAGE.htm", "Page.htm"} << false
            << QStringList{"Page.htm"};
        QTest::newRow("only missing names clear the selection")
            << files << QStringList{"a.htm"} << QStringList{"Set", "zz"} << false << QStringList{};
        // No file names follow the name line, so with merge on there is nothing to add and a.htm
        // stays selected.
        QTest::newRow("a FileSet of the name line alone")
            << files << QStringList{"a.htm"} << QStringList{"Set"} << true
            << QStringList{"a.htm"};
        QTest::newRow("entries in any order, twice")
            << files << QStringList{} << QStringList{"Set", "e.txt", "a.htm", "e.txt"} << false
            << QStringList{"a.htm", "e.txt"};
    }
    void open()
    {
        QFETCH(QStringList, sourceFiles);
        QFETCH(QStringList, selectedBefore);
        QFETCH(QStringList, fileSetLines);
        QFETCH(bool, merge);
        QFETCH(QStringList, selectedAfter);
        useSourceFiles(sourceFiles);
        selectSource(selectedBefore);
        storeFileSet("Set.vurn", fileSetLines);
        // A second FileSet, sorted before "Set", makes sure that the entry clicked decides what is
        // opened, and not merely the first in the list.
        storeFileSet("Other.vurn", {"Other", sourceFiles.first()});

        // openFileSet() does not return until its window closes, so the steps have to be set up
        // beforehand. The script runs them when the modal window appears.
        ModalScript script;
        script.then("FileManager", [&](QWidget *manager) {
            auto *list = child<QListWidget>(manager, "FileSetList");
            // A missing entry closes the window by reject(), so that openFileSet() returns and the
            // checks below report the failure. A QVERIFY here would leave just this handler, with
            // the window still open.
            if (!clickItem(list, "Set"))
                return qobject_cast<QDialog *>(manager)->reject();
            child<QCheckBox>(manager, "opMerge")->setChecked(merge);
            child<QPushButton>(manager, "btnOpenSave")->click();
        });
        openFileSet(m_source.get(), m_current.get(), nullptr);
        // Confirms that the manager was the one window met, so the results below come from the
        // scripted click and not from an early return.
        QCOMPARE(script.seen(), QStringList{"FileManager"});
        QVERIFY2(script.problems().isEmpty(), qPrintable(script.problems().join('\n')));
        QCOMPARE(selectedTexts(*m_source), selectedAfter);
        // The current name is taken from the FileSet that was opened, which makes the next save go
        // to the same file.
        QCOMPARE(m_current->name(), QString("Set"));
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void openWithoutListSelection()
    {
        useSourceFiles({"a.htm", "b.gif"});
        selectSource({"b.gif"});
        storeFileSet("Set.vurn", {"Set", "a.htm"});
        m_current->setName("Earlier");
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        // A listed FileSet picked and then the list refilled: nothing is picked.
        QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), "Set"));
        manager.DisplayFileSets();
        // Nothing is picked now. The window is still expected to close without a message, the
        // source selection stays as it was, and the current name changes from "Earlier" to "Set",
        // the name picked last.
        child<QPushButton>(&manager, "btnOpenSave")->click();
        QVERIFY(!manager.isVisible());
        QCOMPARE(selectedTexts(*m_source), QStringList{"b.gif"});
        QCOMPARE(m_current->name(), QString("Set"));
    }

    void openByDoubleClick()
    {
        useSourceFiles({"a.htm", "b.gif"});
        storeFileSet("Set.vurn", {"Set", "b.gif"});
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&manager));
        auto *list = child<QListWidget>(&manager, "FileSetList");
        // The storage folder holds a single FileSet, so row 0 is "Set".
        const QPoint at = list->visualItemRect(list->item(0)).center();
        // A user's double click starts with a click that picks the entry. Sending that first gives
        // the list the same sequence of events before the window acts on the double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(!manager.isVisible());
        QCOMPARE(selectedTexts(*m_source), QStringList{"b.gif"});
        QCOMPARE(m_current->name(), QString("Set"));
    }

    // An entry opens and deletes the file it was listed from, also when its
    // name line differs from the file's name or its ending is in capitals.
    void listedFileOpensAndDeletes_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("nameLine");
        // The name "Original" would lead to Original.vurn, which does not exist. Opening and
        // deleting succeed just when the window remembers which file the entry came from.
        QTest::newRow("renamed by hand") << "Copied.vurn" << "Original";
        // Here the name line fits the file, but a path built with the usual ending, UPPER.vurn, is
        // another file where the file system tells case apart.
        QTest::newRow("ending in capitals") << "UPPER.VURN" << "UPPER";
        QTest::newRow("X.VURN") << "X.VURN" << "X";
    }
    void listedFileOpensAndDeletes()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, nameLine);
        useSourceFiles({"a.htm", "b.gif"});
        selectSource({"a.htm"});
        storeFileSet(fileName, {nameLine, "b.gif"});
        // A FileSet that must survive. Together with the a.htm it names, it would also reveal a
        // wrong file being opened, since a.htm is selected beforehand and b.gif is expected.
        storeFileSet("Other.vurn", {"Other", "a.htm"});
        {
            // The block ends this window's life before a second one lists the same folder, so the
            // delete below starts from a fresh listing.
            FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
            manager.show();
            QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), nameLine));
            child<QPushButton>(&manager, "btnOpenSave")->click();
            QVERIFY(MessageBox::shown().isEmpty());
            QVERIFY(!manager.isVisible());
        }
        QCOMPARE(selectedTexts(*m_source), QStringList{"b.gif"});
        // The name line becomes the current name, not the file's name: "Original" for Copied.vurn.
        QCOMPARE(m_current->name(), nameLine);

        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), nameLine));
        child<QPushButton>(&manager, "bntDelete")->click();
        QVERIFY(MessageBox::shown().isEmpty());
        // Hidden files are included, so a leftover under a hidden name would show up as well. The
        // list is expected to be refilled right after the delete.
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden), QStringList{"Other.vurn"});
        QCOMPARE(itemTexts(child<QListWidget>(&manager, "FileSetList")), QStringList{"Other"});
    }

    // A FIFO would hold a blocking open until a writer comes, and the random
    // device never ends: neither is listed, and the window opens at once.
    void storageHoldsNoFileSetsThatBlock()
    {
        useSourceFiles({"a.htm", "b.gif"});
        storeFileSet("Good.vurn", {"Good", "b.gif"});
        // mkfifo() takes the name in the file system's encoding, hence encodeName(). It returns 0
        // on success.
        QCOMPARE(::mkfifo(QFile::encodeName(m_store + "/Pipe.vurn").constData(), 0600), 0);
        // A link to the FIFO has to be recognised by what it points to. Looking at the link alone
        // would not reveal that opening it blocks.
        QVERIFY(QFile::link(m_store + "/Pipe.vurn", m_store + "/PipeLink.vurn"));
        QVERIFY(QFile::link("/dev/urandom", m_store + "/Random.vurn"));
        QVERIFY(QFile::link("/dev/zero", m_store + "/Zero.vurn"));
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        QCOMPARE(itemTexts(child<QListWidget>(&manager, "FileSetList")), QStringList{"Good"});
        QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), "Good"));
        child<QPushButton>(&manager, "btnOpenSave")->click();
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(selectedTexts(*m_source), QStringList{"b.gif"});
    }

    // A FileSet file that was swapped for something else after it was listed
    // is refused with a message, and so is one too large to be a FileSet;
    // the window stays, and nothing is selected from it.
    void openRefusesWhatIsNoFileSet_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("over 64 MiB") << "huge" << "more than any FileSet";
        QTest::newRow("a FIFO by now") << "fifo" << "not a regular file";
        // There is no fixed wording for a missing file. An empty reason is contained in any text,
        // so this row checks just that the message names the path.
        QTest::newRow("gone") << "gone" << "";
    }
    void openRefusesWhatIsNoFileSet()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        useSourceFiles({"a.htm", "b.gif"});
        selectSource({"a.htm"});
        const QString path = m_store + "/Set.vurn";
        storeFileSet("Set.vurn", {"Set", "b.gif"});
        // This is done before the listing. ReadWrite keeps the existing content, so the file still
        // begins with its valid name line and is listed as "Set". One byte above MaxFileSetSize is
        // the smallest size over the limit.
        if (kind == "huge") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(MaxFileSetSize + 1)); // sparse: no disk used
        }
        m_current->setName("Earlier");
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), "Set"));
        // The swap has to come after the click. The entry is then listed and picked while the path
        // already leads to something else, which is the state this test is about.
        if (kind == "fifo") {
            QVERIFY(QFile::remove(path));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "gone") {
            QVERIFY(QFile::remove(path));
        }
        child<QPushButton>(&manager, "btnOpenSave")->click();
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().title, QString("vurn Open Error"));
        const QString text = MessageBox::shown().first().text;
        QVERIFY2(text.contains(path) && text.contains(reason), qPrintable(text));
        // After a refusal nothing may have changed: the window is open for another choice, a.htm
        // is still selected, and the current name is still "Earlier".
        QVERIFY(manager.isVisible());
        QCOMPARE(selectedTexts(*m_source), QStringList{"a.htm"});
        QCOMPARE(m_current->name(), QString("Earlier"));
    }

    // Save never writes through a link that leads out of the storage folder;
    // one that stays inside is written through as before.
    void saveAndLinksInTheStorage_data()
    {
        QTest::addColumn<QString>("target"); // relative to the test's root
        QTest::addColumn<bool>("refused");
        QTest::newRow("outside") << "outside.txt" << true;
        QTest::newRow("outside, not there yet") << "missing.txt" << true;
        QTest::newRow("inside") << "inside" << false;
    }
    void saveAndLinksInTheStorage()
    {
        QFETCH(QString, target);
        QFETCH(bool, refused);
        useSourceFiles({"a.htm"});
        selectSource({"a.htm"});
        // The link target is a sibling of the storage folder, its path being the storage path plus
        // "-" and the row's word, for example "store-...-outside.txt". Its path starts with the
        // same characters as the storage folder, so comparing bare prefixes would wrongly take it
        // for a path inside.
        const QString outside = m_store + "-" + target;
        QString targetPath = outside;
        // In this row the link leads to Real.vurn in the same folder. For "missing.txt" nothing is
        // created, so that link points at a file that does not exist.
        if (target == "inside") {
            targetPath = m_store + "/Real.vurn";
            storeFileSet("Real.vurn", {"Real"});
        } else if (target == "outside.txt") {
            QVERIFY(writeBytes(outside, "precious"));
        }
        QVERIFY(QFile::link(targetPath, m_store + "/Web.vurn"));
        // With a name other than "Untitled" the save goes directly to Web.vurn, which is the link,
        // without opening a window.
        m_current->setName("Web");
        saveFileSet(m_source.get(), m_current.get(), nullptr);
        if (refused) {
            QCOMPARE(MessageBox::shown().size(), 1);
            QCOMPARE(MessageBox::shown().first().title, QString("vurn Save Error"));
            QVERIFY2(MessageBox::shown().first().text.contains("outside the FileSet folder"),
                     qPrintable(MessageBox::shown().first().text));
            // The existing target must keep its content. The missing one must still be missing,
            // because opening a dangling link for writing would create its target.
            QCOMPARE(readBytes(outside), target == "outside.txt" ? QByteArray("precious") : QByteArray("<missing>"));
            // The link itself must remain as well, and not be replaced by a regular file of that
            // name.
            QVERIFY(QFileInfo(m_store + "/Web.vurn").isSymLink());
        } else {
            QVERIFY(MessageBox::shown().isEmpty());
            // The content arrives in Real.vurn through the link, but its name line is now "Web",
            // the name it was saved under.
            QCOMPARE(readBytes(targetPath), fileSetBytes({"Web", "a.htm"}));
        }
    }

    // A name that is not UTF-8 is written as its bytes and opened by them.
    void latin1NameThroughAFileSet()
    {
        // The single byte E9 is the Latin-1 form of the accented letter and is not valid UTF-8 by
        // itself, so a QString made from it loses the byte.
        const QByteArray latin1 = "caf\xE9.htm";
        // QFile cannot name such a file; it is made by its bytes.
        const QByteArray rawPath = QFile::encodeName(m_sourceFolder) + "/" + latin1;
        FILE *file = std::fopen(rawPath.constData(), "wb");
        QVERIFY(file);
        std::fclose(file);
        // Adds a second file whose name is the valid UTF-8 form, C3 A9, of the same word. With
        // b.gif and the file made above, the list has three entries.
        useSourceFiles({"b.gif", QString::fromUtf8("caf\xC3\xA9.htm")});
        QCOMPARE(m_source->count(), 3);
        // The row is looked up by its raw bytes. Its text holds a replacement character, as
        // checked below, so the text cannot lead back to the file.
        const int row = m_source->rowNamed(latin1);
        QVERIFY(row >= 0);
        QVERIFY(m_source->entryText(row).contains(QChar::ReplacementCharacter));
        m_source->setSelected(row, true);
        m_current->setName("Old");
        saveFileSet(m_source.get(), m_current.get(), nullptr);
        QVERIFY(MessageBox::shown().isEmpty());
        // Byte E9 has to reach the file unchanged. Going through a QString and toUtf8() would
        // write the bytes of the replacement character, and the name could not be found again.
        QCOMPARE(readBytes(storePath("Old")), QByteArray("Old\r\n" + latin1 + "\r\n"));

        // Clears the selection made for the save, so the row selected below can come from the
        // opened FileSet alone.
        m_source->resetSelection();
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), "Old"));
        child<QPushButton>(&manager, "btnOpenSave")->click();
        // The Latin-1 file alone, not the UTF-8 name that reads the same.
        QCOMPARE(m_source->selectedRows(), QList<int>{row});
        QCOMPARE(m_source->rawEntry(row), latin1);
    }

    void makeSelectionAddsEveryMatch()
    {
        useSourceFiles({"a", "b", "c", "d", "e", "f"});
        selectSource({"f"});
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        // A file name has to match in case, so "B" selects nothing and f stays selected alone.
        manager.MakeSelection(QString("B"));
        QCOMPARE(selectedTexts(*m_source), QStringList{"f"});
        manager.MakeSelection(QString("b"));
        // The overload for lists adds each listed name in any order and passes over "zz", which
        // does not exist. Earlier selections stay, and an empty list changes nothing.
        manager.MakeSelection(QStringList{"d", "a", "c", "zz"});
        QCOMPARE(selectedTexts(*m_source), QStringList({"a", "b", "c", "d", "f"}));
        manager.MakeSelection(QStringList{});
        QCOMPARE(selectedTexts(*m_source), QStringList({"a", "b", "c", "d", "f"}));
    }

    void saveAs_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("answer"); // to the select-all question; 0: none asked
        QTest::addColumn<bool>("replacesEarlier");
        QTest::addColumn<QByteArray>("written"); // empty: nothing written
        QTest::addColumn<QString>("currentName");
        // The files are selected as c.jpg, a.htm but written as a.htm, c.jpg: the FileSet follows
        // the order of the list, not of the selection.
        QTest::newRow("selection")
            << QStringList{"c.jpg", "a.htm"} << 0 << false
            << QByteArray("Pages\r\na.htm\r\nc.jpg\r\n") << "Pages";
        QTest::newRow("nothing selected, Yes") << QStringList{} << int(QMessageBox::Yes) << false
                                               << QByteArray("Pages\r\na.htm\r\nb.gif\r\nc.jpg\r\n")
                                               << "Pages";
        // Answering No ends the save with nothing written, and the current name stays "Untitled"
        // although "Pages" was typed.
        QTest::newRow("nothing selected, No")
            << QStringList{} << int(QMessageBox::No) << false << QByteArray() << "Untitled";
        // The earlier entries a.htm and old.htm are gone afterwards. Saving over a FileSet
        // replaces it without a question and does not merge.
        QTest::newRow("replaces a listed FileSet")
            << QStringList{"b.gif"} << 0 << true << QByteArray("Pages\r\nb.gif\r\n") << "Pages";
    }
    void saveAs()
    {
        QFETCH(QStringList, selected);
        QFETCH(int, answer);
        QFETCH(bool, replacesEarlier);
        QFETCH(QByteArray, written);
        QFETCH(QString, currentName);
        useSourceFiles({"a.htm", "b.gif", "c.jpg"});
        selectSource(selected);
        if (replacesEarlier)
            storeFileSet("Pages.vurn", {"Pages", "a.htm", "old.htm"});
        // The answer has to be set before the call, because the question is asked while
        // saveFileSetAs() is still running.
        if (answer)
            MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));

        ModalScript script;
        script.then("FileManager", [](QWidget *manager) {
            child<QLineEdit>(manager, "txtNFSFName")->setText("Pages");
            child<QPushButton>(manager, "btnOpenSave")->click();
        });
        saveFileSetAs(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(script.seen(), QStringList{"FileManager"});

        // The select-all question is the one message allowed. With files selected there is none,
        // even when an existing FileSet is replaced.
        QCOMPARE(MessageBox::shown().size(), answer ? 1 : 0);
        if (answer) {
            const MessageBox::Shown &box = MessageBox::shown().first();
            QCOMPARE(box.text, QString("No files were selected, do wish to select them all?"));
            QCOMPARE(box.title, QString("vurn Save Error"));
            QCOMPARE(box.buttons, MessageBox::Buttons(QMessageBox::Yes | QMessageBox::No));
            QCOMPARE(box.icon, QMessageBox::Question);
        }
        QCOMPARE(readBytes(storePath("Pages")), written.isEmpty() ? QByteArray("<missing>") : written);
        QCOMPARE(m_current->name(), currentName);
    }

    void saveAsByEnterAndDoubleClick()
    {
        useSourceFiles({"a.htm", "b.gif"});
        storeFileSet("Listed.vurn", {"Listed", "old"});
        {
            // Enter in the name box runs Save As once: one question, one file.
            FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
            manager.show();
            QVERIFY(QTest::qWaitForWindowActive(&manager));
            auto *name = child<QLineEdit>(&manager, "txtNFSFName");
            name->setFocus();
            name->setText("Typed");
            // No file is selected at this point, so the save asks whether to take them all.
            MessageBox::setNextAnswer(QMessageBox::Yes);
            QTest::keyClick(name, Qt::Key_Return);
            QVERIFY(!manager.isVisible());
            // btnOpenSave is the window's default button, so Return in the box could reach the
            // save both through the box and through the button. A second message would show that
            // it ran twice.
            QCOMPARE(MessageBox::shown().size(), 1);
            QCOMPARE(readBytes(storePath("Typed")), QByteArray("Typed\r\na.htm\r\nb.gif\r\n"));
        }
        {
            // The Yes above has selected both files. Without the reset, a.htm would be written
            // into "Listed" too.
            m_source->resetSelection();
            selectSource({"b.gif"});
            FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
            manager.show();
            QVERIFY(QTest::qWaitForWindowExposed(&manager));
            auto *list = child<QListWidget>(&manager, "FileSetList");
            const QPoint at = list->visualItemRect(list->findItems("Listed", Qt::MatchExactly).first()).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            // In Save As a double click saves under the entry's name, so the old content of
            // Listed.vurn is replaced and the window closes.
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QVERIFY(!manager.isVisible());
            QCOMPARE(readBytes(storePath("Listed")), QByteArray("Listed\r\nb.gif\r\n"));
            QCOMPARE(m_current->name(), QString("Listed"));
        }
    }

    void escapeClosesNoWindow_data()
    {
        QTest::addColumn<Window>("window");
        QTest::newRow("FileManager") << Window::ManagerSaveAs;
        QTest::newRow("SaveWizard") << Window::Wizard;
        QTest::newRow("DefineFileTypes") << Window::Editor;
    }
    void escapeClosesNoWindow()
    {
        QFETCH(Window, window);
        m_categoryKey = "Graphics";
        std::unique_ptr<QDialog> dialog;
        if (window == Window::ManagerSaveAs)
            dialog = std::make_unique<FileManager>(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        else if (window == Window::Wizard)
            dialog = std::make_unique<SaveWizard>(m_source.get(), m_current->storageFolder());
        else
            dialog = std::make_unique<DefineFileTypes>(m_categoryKey, m_categoryDefaults);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QVERIFY(QApplication::focusWidget());
        // QDialog by itself rejects on Escape, so the window stays open just when its class
        // handles the key. The key goes to the focused control, from which it would travel up to
        // the dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        // The close box still closes it.
        QVERIFY(dialog->close());
        QVERIFY(!dialog->isVisible());
    }

    void enterKey_data()
    {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("files");      // in the storage folder afterwards
        QTest::addColumn<QStringList>("patterns");   // the editor's list afterwards
        const QStringList none;
        const QStringList saved{"Untitled.vurn"};
        const QStringList wizardFiles{"Graphic Files.vurn", "HyperText Files.vurn",
                                      "Packed Files.vurn"};
        // In the name box and in the list, Return acts as the default button: the selected a.gif
        // is saved under the current name "Untitled" and the window closes.
        QTest::newRow("manager name box") << Window::ManagerSaveAs << "txtNFSFName" << true << saved << none;
        QTest::newRow("manager list") << Window::ManagerSaveAs << "FileSetList" << true << saved << none;
        // A focused button takes Return for itself and not for the default button, so Cancel
        // closes the window without a save.
        QTest::newRow("manager Cancel") << Window::ManagerSaveAs << "cmdCancel" << true << none << none;
        // Delete gets the key, but no entry is picked, so nothing happens and the window stays.
        QTest::newRow("manager Delete") << Window::ManagerSaveAs << "bntDelete" << false << none << none;
        // The wizard reacts to Return just on its buttons. In a name box or on a check box it must
        // neither save nor close.
        QTest::newRow("wizard name box") << Window::Wizard << "txtGraphics" << false << none << none;
        QTest::newRow("wizard check box") << Window::Wizard << "chkHyperText" << false << none << none;
        QTest::newRow("wizard Save") << Window::Wizard << "btnSave" << true << wizardFiles << none;
        QTest::newRow("wizard Cancel") << Window::Wizard << "btnCancel" << true << none << none;
        // The test puts "png" into the type box beforehand, so "*.png" in the list shows that
        // Return ran Add. The same happens with the focus in the list.
        QTest::newRow("editor type box") << Window::Editor << "txtNewFileType" << false << none
                                         << QStringList{"*.gif", "*.png"};
        QTest::newRow("editor list") << Window::Editor << "lstFileType" << false << none
                                     << QStringList{"*.gif", "*.png"};
        // Row 0, "*.gif", is current, so Remove empties the list. The typed "png" must not be
        // added on the way.
        QTest::newRow("editor Remove") << Window::Editor << "btnRemove" << false << none
                                       << QStringList{};
        QTest::newRow("editor Cancel") << Window::Editor << "btnCancel" << true << none
                                       << QStringList{"*.gif"};
    }
    void enterKey()
    {
        QFETCH(Window, window);
        QFETCH(QString, focus);
        QFETCH(bool, closes);
        QFETCH(QStringList, files);
        QFETCH(QStringList, patterns);
        useSourceFiles({"a.gif"});
        selectSource({"a.gif"});
        // Stores one pattern, so the editor starts with exactly "*.gif" and not with its defaults.
        SettingsStore::write(keys::WizardExtensions, keys::Graphics, "*.gif;");
        m_categoryKey = "Graphics";
        std::unique_ptr<QDialog> dialog;
        if (window == Window::ManagerSaveAs)
            dialog = std::make_unique<FileManager>(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        else if (window == Window::Wizard)
            dialog = std::make_unique<SaveWizard>(m_source.get(), m_current->storageFolder());
        else
            dialog = std::make_unique<DefineFileTypes>(m_categoryKey, m_categoryDefaults);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // Prepares both a type to add and a row to remove. Whichever action Return sets off then
        // leaves its own mark in the list.
        if (window == Window::Editor) {
            child<QLineEdit>(dialog.get(), "txtNewFileType")->setText("png");
            child<QListWidget>(dialog.get(), "lstFileType")->setCurrentRow(0);
        }
        QWidget *target = dialog->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        QVERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);

        QCOMPARE(!dialog->isVisible(), closes);
        // entryList() sorts by name, and the expected lists are written in that order.
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden), files);
        QVERIFY(MessageBox::shown().isEmpty());
        if (window == Window::Editor)
            QCOMPARE(itemTexts(child<QListWidget>(dialog.get(), "lstFileType")), patterns);
    }

    void saveAsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("storage"); // below the test's store; "" for the store itself
        QTest::addColumn<QString>("sourceFile");
        QTest::addColumn<QString>("reason");
        QTest::newRow("name with a slash") << "a/b" << "" << "a.htm" << "\"/\"";
        // The string is put together from parts because a NUL inside a literal would end the text
        // there.
        QTest::newRow("name with NUL") << QString("a") + QChar(0) + "b" << "" << "a.htm" << "NUL";
        // A FileSet keeps one file name per line, so a name with a line break in it would come
        // back as two names. The save has to be refused before anything is written.
        QTest::newRow("file name with LF") << "Pages" << "" << "two\nlines" << "line break";
        QTest::newRow("file name with CR") << "Pages" << "" << "two\rlines" << "line break";
        QTest::newRow("storage removed") << "Pages" << "removed" << "a.htm" << "Pages.vurn";
        // The storage folder is set to the regular file plain.txt, so Pages.vurn cannot be created
        // below it.
        QTest::newRow("storage is a file") << "Pages" << "plain.txt" << "a.htm" << "Pages.vurn";
    }
    void saveAsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, storage);
        QFETCH(QString, sourceFile);
        QFETCH(QString, reason);
        useSourceFiles({sourceFile, "z.gif"});
        // With everything selected the select-all question is not asked, so the one message
        // expected below is the error.
        m_source->selectAll();
        storeFileSet("Pages.vurn", {"Pages", "earlier.htm"});
        QVERIFY(writeBytes(m_store + "/plain.txt", "text"));
        // Moves the storage folder after the fixtures were written. The earlier Pages.vurn stays
        // in m_store, where it is checked at the end.
        if (!storage.isEmpty())
            m_current->setStorageFolder(m_store + "/" + storage);
        m_current->setName("Earlier");

        FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        manager.show();
        child<QLineEdit>(&manager, "txtNFSFName")->setText(name);
        child<QPushButton>(&manager, "btnOpenSave")->click();

        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown box = MessageBox::shown().first();
        QCOMPARE(box.title, QString("vurn Save Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(reason), qPrintable(box.text));
        QVERIFY(manager.isVisible());
        QCOMPARE(m_current->name(), QString("Earlier"));
        // The FileSet that was there before must survive a refused save byte for byte, also in the
        // rows that save under its own name.
        QCOMPARE(readBytes(m_store + "/Pages.vurn"), fileSetBytes({"Pages", "earlier.htm"}));
        // Lists everything in the folder, hidden entries and folders too, so a temporary or
        // half-written file left by the failed save would be noticed.
        QCOMPARE(QDir(m_store).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"Pages.vurn", "plain.txt"}));
    }

    void removedStorageFolder()
    {
        useSourceFiles({"a.htm"});
        // This folder was not created. The window has to open with an empty list, and with nothing
        // picked, Delete does nothing and Open just closes the window, both without a message.
        m_current->setStorageFolder(m_store + "/gone");
        FileManager manager(FileManager::Mode::Open, m_source.get(), m_current.get());
        manager.show();
        QCOMPARE(child<QListWidget>(&manager, "FileSetList")->count(), 0);
        child<QPushButton>(&manager, "bntDelete")->click();
        child<QPushButton>(&manager, "btnOpenSave")->click();
        QVERIFY(!manager.isVisible());
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void deleteFileSets_data()
    {
        QTest::addColumn<QString>("clicked"); // "": no entry clicked
        QTest::addColumn<QString>("typed");   // "": the box keeps the clicked name
        QTest::addColumn<QStringList>("remaining");
        const QStringList all{"A.vurn", "B.vurn", "x.vurn"};
        QTest::newRow("the clicked FileSet") << "A" << "" << QStringList({"B.vurn", "x.vurn"});
        // Delete goes by the text in the box once an entry is picked: with A clicked and "B"
        // typed, B.vurn is removed and A.vurn stays.
        QTest::newRow("the typed name, not the clicked one")
            << "A" << "B" << QStringList({"A.vurn", "x.vurn"});
        QTest::newRow("a typed name that is no FileSet") << "A" << "C" << all;
        // Typing a valid name is not enough. Without a picked entry nothing is deleted, and the
        // next row shows that an entry with an empty name does not count as picked either.
        QTest::newRow("nothing clicked") << "" << "A" << all;
        QTest::newRow("an empty entry clicked") << "" << "A" << all;
        // "*" names the file "*.vurn", which does not exist. If it were expanded as a pattern, all
        // three files would go.
        QTest::newRow("wildcards taken literally") << "A" << "*" << all;
    }
    void deleteFileSets()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, typed);
        QFETCH(QStringList, remaining);
        storeFileSet("A.vurn", {"A"});
        storeFileSet("B.vurn", {"B"});
        // A file whose name line is empty, so it shows as an empty entry although the file itself
        // is called x.vurn.
        storeFileSet("x.vurn", {""});
        FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        manager.show();
        auto *list = child<QListWidget>(&manager, "FileSetList");
        auto *name = child<QLineEdit>(&manager, "txtNFSFName");
        // An empty "clicked" column means that no entry is clicked, so the row that clicks the
        // empty entry has to be recognised by its tag.
        if (QString(QTest::currentDataTag()) == "an empty entry clicked")
            QVERIFY(clickItem(list, ""));
        else if (!clicked.isEmpty())
            QVERIFY(clickItem(list, clicked));
        if (!typed.isEmpty())
            name->setText(typed);
        // Taken just before the delete, because the refill of the list that follows must leave the
        // box unchanged.
        const QString boxText = name->text();

        child<QPushButton>(&manager, "bntDelete")->click();
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden), remaining);
        QVERIFY(manager.isVisible());
        QCOMPARE(name->text(), boxText);
        QStringList shown;
        // Turns file names into the entries expected in the list. chopped(5) removes ".vurn", and
        // x.vurn shows as its empty name line. {"B.vurn", "x.vurn"} gives {"B", ""}, which needs
        // the sort below to become {"", "B"}, the order of the list.
        for (const QString &file : remaining)
            shown.append(file == "x.vurn" ? "" : file.chopped(5));
        std::sort(shown.begin(), shown.end());
        QCOMPARE(itemTexts(list), shown);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void deleteThatFails()
    {
        storeFileSet("A.vurn", {"A"});
        // A folder that is not empty cannot be removed as a file, which makes the delete fail
        // reliably, whatever rights the test runs with.
        QVERIFY(QDir(m_store).mkpath("Stuck.vurn/inside"));
        FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        manager.show();
        QVERIFY(clickItem(child<QListWidget>(&manager, "FileSetList"), "A"));
        // The click on A satisfies the need for a picked entry, and the typed name then directs
        // the delete to Stuck.vurn. A.vurn must not be removed in its place.
        child<QLineEdit>(&manager, "txtNFSFName")->setText("Stuck");
        child<QPushButton>(&manager, "bntDelete")->click();
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().title, QString("vurn Delete Error"));
        QVERIFY(MessageBox::shown().first().text.contains(storePath("Stuck")));
        QVERIFY(QFileInfo::exists(storePath("A")));
    }

    void browse_data()
    {
        QTest::addColumn<QString>("choice"); // "cancel", "same", or a folder below the root
        QTest::addColumn<bool>("moves");
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("the same folder") << "same" << false;
        QTest::newRow("another folder") << "other" << true;
        QTest::newRow("the source folder") << "source" << true;
        // The picker's answer is taken over without the folder having to exist. The list is then
        // empty, and the trouble appears when something is saved.
        QTest::newRow("a folder removed meanwhile") << "removed" << true;
    }
    void browse()
    {
        QFETCH(QString, choice);
        QFETCH(bool, moves);
        useSourceFiles({"a.htm"});
        storeFileSet("Here.vurn", {"Here"});
        const QString other = m_root.filePath(QString("other-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(writeBytes(other + "/There.vurn", fileSetBytes({"There"})));
        // Written after useSourceFiles() filled the list, so the source list still holds a.htm
        // alone. That is why the FileSet saved at the end names just a.htm, also when the source
        // folder becomes the storage folder.
        QVERIFY(writeBytes(m_sourceFolder + "/Source.vurn", fileSetBytes({"Source set"})));
        QString chosen;
        if (choice == "same")
            chosen = m_store;
        else if (choice == "other")
            chosen = other;
        else if (choice == "source")
            chosen = m_sourceFolder;
        else if (choice == "removed")
            chosen = m_root.filePath("never-made");
        // Puts the present folder into the settings, so that the check after Cancel finds a
        // definite value that must be unchanged.
        SettingsStore::write(keys::Dirs, keys::FileSetStorage, m_store);

        FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        QStringList asked;
        // Takes the place of the folder window, so browsing needs no second modal window. An empty
        // optional stands for Cancel. Each call is recorded with its start folder, and a wrong
        // parent adds an extra entry, which makes the comparison below fail.
        manager.setFolderPicker([&](const QString &start, QWidget *parent) -> std::optional<QString> {
            asked.append(start);
            if (parent != &manager)
                asked.append("wrong parent");
            if (choice == "cancel")
                return std::nullopt;
            return chosen;
        });
        manager.show();
        auto *list = child<QListWidget>(&manager, "FileSetList");
        QVERIFY(clickItem(list, "Here"));
        child<QPushButton>(&manager, "btnBrowse")->click();
        // The picker has to be asked exactly once and start in the storage folder that is in
        // force.
        QCOMPARE(asked, QStringList{m_store});
        QVERIFY(manager.isVisible());

        const QString storage = moves ? chosen : m_store;
        // The folder must change in both places, in m_current for this run and in the settings for
        // the next. On Cancel, both keep m_store.
        QCOMPARE(m_current->storageFolder(), storage);
        QCOMPARE(SettingsStore::read(keys::Dirs, keys::FileSetStorage), storage);
        const QStringList listed = choice == "other"    ? QStringList{"There"}
                                   : choice == "source"  ? QStringList{"Source set"}
                                   : choice == "removed" ? QStringList{}
                                                         : QStringList{"Here"};
        QCOMPARE(itemTexts(list), listed);
        // After a move the entries belong to another folder, so the pick of "Here" must not carry
        // over. Rows that do not move make no claim about the selection.
        if (moves)
            QVERIFY(list->selectedItems().isEmpty());

        // Save As writes into the storage folder now in force.
        child<QLineEdit>(&manager, "txtNFSFName")->setText("New");
        // No source file is selected, so each row meets the select-all question first.
        MessageBox::setNextAnswer(QMessageBox::Yes);
        child<QPushButton>(&manager, "btnOpenSave")->click();
        if (choice == "removed") {
            // The question counts as the first message and the failed write as the second. The
            // error has to name the path in the newly chosen folder.
            QCOMPARE(MessageBox::shown().size(), 2);
            QVERIFY(MessageBox::shown().last().text.contains(fileSetPath(chosen, "New")));
            QVERIFY(manager.isVisible());
        } else {
            QCOMPARE(readBytes(fileSetPath(storage, "New")), QByteArray("New\r\na.htm\r\n"));
            QVERIFY(!manager.isVisible());
        }
    }

    void browseWithTheFolderPicker_data()
    {
        QTest::addColumn<QString>("how"); // "cancel", "select", "open sub", "removed"
        QTest::addColumn<QString>("storage"); // below the root: the storage folder afterwards
        QTest::newRow("Cancel") << "cancel" << "store";
        QTest::newRow("Select where it opened") << "select" << "store";
        QTest::newRow("a subfolder opened and selected") << "open sub" << "store/sub";
        QTest::newRow("the storage folder removed") << "removed" << "";
    }
    void browseWithTheFolderPicker()
    {
        QFETCH(QString, how);
        QFETCH(QString, storage);
        // A root of its own, holding just the "store" folder, so the picker shows no folders that
        // other cases left in m_root.
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("store/sub")));
        QVERIFY(writeBytes(root.filePath("store/Here.vurn"), fileSetBytes({"Here"})));
        QVERIFY(writeBytes(root.filePath("store/sub/Below.vurn"), fileSetBytes({"Below"})));
        const QString start = root.filePath("store");
        m_current->setStorageFolder(start);
        SettingsStore::write(keys::Dirs, keys::FileSetStorage, start);
        FileManager manager(FileManager::Mode::SaveAs, m_source.get(), m_current.get());
        manager.show();
        // The folder is removed while the manager is open and still holds it as the storage
        // folder. Select is then pressed at once, and the result is expected to be the parent, the
        // root, as the nearest folder left.
        if (how == "removed")
            QVERIFY(QDir(start).removeRecursively());

        ModalScript script;
        script.then("BrowseDirs", [&](QWidget *picker) {
            // ModalScript::click() returns a step that presses the named button, so it is called
            // with the picker straight away.
            if (how == "cancel")
                return ModalScript::click("btnCancel")(picker);
            if (how == "open sub") {
                auto *folders = picker->findChild<QListWidget *>("dirBrowseDirs");
                // Matches by the end of the text, so it does not matter what the picker puts in
                // front of the folder's name.
                const auto found = folders->findItems("sub", Qt::MatchEndsWith);
                // Without the entry, Cancel closes the picker so that the click on btnBrowse can
                // return. The storage check below then fails with both paths.
                if (found.isEmpty())
                    return ModalScript::click("btnCancel")(picker);
                const QPoint at = folders->visualItemRect(found.first()).center();
                // The click picks the subfolder and the double click goes into it. Select, pressed
                // afterwards, then has to return store/sub.
                QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(folders->viewport(), Qt::LeftButton, {}, at);
            }
            ModalScript::click("btnSelect")(picker);
        });
        child<QPushButton>(&manager, "btnBrowse")->click();
        QCOMPARE(script.seen(), QStringList{"BrowseDirs"});
        QVERIFY2(script.problems().isEmpty(), qPrintable(script.problems().join('\n')));
        QVERIFY(manager.isVisible());

        // An empty column stands for the root itself, which is what remains above the removed
        // folder.
        const QString expected = storage.isEmpty() ? root.path() : root.filePath(storage);
        QCOMPARE(m_current->storageFolder(), expected);
        QCOMPARE(SettingsStore::read(keys::Dirs, keys::FileSetStorage), expected);
        const QStringList listed = storage == "store"       ? QStringList{"Here"}
                                   : storage == "store/sub" ? QStringList{"Below"}
                                                            : QStringList{};
        QCOMPARE(itemTexts(child<QListWidget>(&manager, "FileSetList")), listed);
    }

    void emptyNameSavesTheHiddenFileSet()
    {
        useSourceFiles({"a.htm"});
        selectSource({"a.htm"});
        ModalScript script;
        script.then("FileManager", [](QWidget *manager) {
            child<QLineEdit>(manager, "txtNFSFName")->clear();
            child<QPushButton>(manager, "btnOpenSave")->click();
        });
        saveFileSetAs(m_source.get(), m_current.get(), nullptr);
        // An empty name leaves just the ending, which makes the file hidden, and the name line is
        // a bare CR LF ahead of the file names.
        QCOMPARE(readBytes(m_store + "/.vurn"), QByteArray("\r\na.htm\r\n"));
        QCOMPARE(m_current->name(), QString());

        // It is listed, and opens like any other.
        m_source->resetSelection();
        // The same script is used again. It keeps the windows already seen, which is why two
        // entries are expected at the end.
        script.then("FileManager", [](QWidget *manager) {
            auto *list = child<QListWidget>(manager, "FileSetList");
            if (!clickItem(list, ""))
                return qobject_cast<QDialog *>(manager)->reject();
            child<QPushButton>(manager, "btnOpenSave")->click();
        });
        openFileSet(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(script.seen(), QStringList({"FileManager", "FileManager"}));
        QCOMPARE(selectedTexts(*m_source), QStringList{"a.htm"});
    }

    void saveCommand_data()
    {
        QTest::addColumn<QString>("currentName");
        QTest::addColumn<QStringList>("sourceFiles");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("answer"); // to the select-all question; 0: none asked
        QTest::addColumn<QStringList>("windows");
        QTest::addColumn<QByteArray>("written"); // the current name's file; empty: none
        const QStringList files{"a.htm", "b.gif"};
        QTest::newRow("Untitled opens Save As")
            << "Untitled" << files << QStringList{"a.htm"} << 0 << QStringList{"FileManager"}
            << QByteArray();
        // With no source files at all the command does nothing: no window, no question and no
        // file.
        QTest::newRow("Untitled with an empty source list")
            << "Untitled" << QStringList{} << QStringList{} << 0 << QStringList{} << QByteArray();
        QTest::newRow("another name writes the selection")
            << "Pages" << files << QStringList{"b.gif"} << 0 << QStringList{}
            << QByteArray("Pages\r\nb.gif\r\n");
        // The special name is compared with its case, so "untitled" is saved directly like any
        // other name.
        QTest::newRow("untitled is another name")
            << "untitled" << files << QStringList{"b.gif"} << 0 << QStringList{}
            << QByteArray("untitled\r\nb.gif\r\n");
        QTest::newRow("nothing selected, Yes")
            << "Pages" << files << QStringList{} << int(QMessageBox::Yes) << QStringList{}
            << QByteArray("Pages\r\na.htm\r\nb.gif\r\n");
        // After No the file still holds "earlier", the entry that the test stored before the save.
        QTest::newRow("nothing selected, No") << "Pages" << files << QStringList{}
                                              << int(QMessageBox::No) << QStringList{}
                                              << QByteArray("Pages\r\nearlier\r\n");
    }
    void saveCommand()
    {
        QFETCH(QString, currentName);
        QFETCH(QStringList, sourceFiles);
        QFETCH(QStringList, selected);
        QFETCH(int, answer);
        QFETCH(QStringList, windows);
        QFETCH(QByteArray, written);
        useSourceFiles(sourceFiles);
        selectSource(selected);
        storeFileSet("Pages.vurn", {"Pages", "earlier"});
        m_current->setName(currentName);
        if (answer)
            MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));

        QString caption;
        ModalScript script;
        // The step is registered for all rows but runs just where Save As opens. Cancel there
        // means that no row writes through the window. The caption proves that it is Save As and
        // not Open.
        script.then("FileManager", [&](QWidget *manager) {
            caption = manager->windowTitle();
            child<QPushButton>(manager, "cmdCancel")->click();
        });
        saveFileSet(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(script.seen(), windows);
        if (!windows.isEmpty())
            QCOMPARE(caption, QString("Save As"));
        QCOMPARE(MessageBox::shown().size(), answer ? 1 : 0);
        if (answer)
            QCOMPARE(MessageBox::shown().first().title, QString("vurn Save Error"));
        // Where a result is expected, the file of the current name is compared. In the remaining
        // rows the stored Pages.vurn must be as it was.
        if (!written.isEmpty())
            QCOMPARE(readBytes(storePath(currentName)), written);
        else
            QCOMPARE(readBytes(storePath("Pages")), QByteArray("Pages\r\nearlier\r\n"));
        QCOMPARE(m_current->name(), currentName);
        // Pages.vurn is there from the start. Saving as "untitled" adds a second file, while the
        // other rows rewrite it or write nothing.
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden).size(),
                 currentName == "untitled" ? 2 : 1);
    }

    void saveAfterOpenRewritesTheFileSet()
    {
        useSourceFiles({"a.htm", "b.gif", "c.jpg"});
        storeFileSet("Set.vurn", {"Set", "a.htm"});
        ModalScript script;
        script.then("FileManager", [](QWidget *manager) {
            if (!clickItem(child<QListWidget>(manager, "FileSetList"), "Set"))
                return qobject_cast<QDialog *>(manager)->reject();
            child<QPushButton>(manager, "btnOpenSave")->click();
        });
        openFileSet(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(m_current->name(), QString("Set"));
        // Adds c.jpg to the a.htm that opening selected, so the rewritten FileSet names both, in
        // list order.
        selectSource({"c.jpg"});
        saveFileSet(m_source.get(), m_current.get(), nullptr);
        // The manager appears once, for the opening. Save must not open it again, because the
        // current name is now "Set".
        QCOMPARE(script.seen(), QStringList{"FileManager"});
        QCOMPARE(readBytes(storePath("Set")), QByteArray("Set\r\na.htm\r\nc.jpg\r\n"));
    }

    void saveCommandThatFails()
    {
        useSourceFiles({"a.htm"});
        selectSource({"a.htm"});
        m_current->setName("Pages");
        // The folder does not exist, so the write fails. The message has to be an error that names
        // the full path, and the current name is kept.
        m_current->setStorageFolder(m_store + "/removed");
        saveFileSet(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
        QVERIFY(MessageBox::shown().first().text.contains(m_store + "/removed/Pages.vurn"));
        QCOMPARE(m_current->name(), QString("Pages"));
    }

    void wizard_data()
    {
        QTest::addColumn<QStringList>("patternLists"); // Graphics, Documents, Packed; "-": absent
        QTest::addColumn<QList<bool>>("ticked");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QMap<QString, QStringList>>("written"); // file -> entry lines

        // One entry for each category, in the order of the check boxes: Graphics, Documents,
        // Packed. The test pairs lists, ticks and names by index, so all three columns must keep
        // this order.
        const QStringList builtIn{"*.gif;*.jpg;", "*.htm;*.html;", "*.zip;*.lha;*.exe;"};
        const QStringList names{"Graphic Files", "HyperText Files", "Packed Files"};
        using Files = QMap<QString, QStringList>;
        // "b.GIF" is found by "*.gif", so patterns ignore case here, unlike names read from a
        // FileSet. "readme" fits no pattern and is in no FileSet, although it was selected before.
        QTest::newRow("three categories")
            << builtIn << QList<bool>{true, true, true} << names
            << Files{{"Graphic Files", {"b.GIF", "c.jpg", "new.gif"}},
                     {"HyperText Files", {"a.htm", "d.html"}},
                     {"Packed Files", {"e.zip", "f.exe"}}};
        // Graphics writes Same.vurn first and HyperText then replaces it. The result holds a.htm
        // and d.html alone, not a mix of both categories.
        QTest::newRow("two categories, one name: the later wins")
            << builtIn << QList<bool>{true, true, false}
            << QStringList{"Same", "Same", "Packed Files"}
            << Files{{"Same", {"a.htm", "d.html"}}};
        QTest::newRow("the last two with one name")
            << builtIn << QList<bool>{false, true, true} << QStringList{"x", "Same", "Same"}
            << Files{{"Same", {"e.zip", "f.exe"}}};
        // e.zip matches both Graphics and Packed and is expected in both FileSets: a file taken by
        // one category stays available to the next.
        QTest::newRow("a file in two categories")
            << QStringList{"*.gif;*.zip;", "*.htm;", "*.zip;"} << QList<bool>{true, true, true}
            << names
            << Files{{"Graphic Files", {"b.GIF", "e.zip", "new.gif"}},
                     {"HyperText Files", {"a.htm"}},
                     {"Packed Files", {"e.zip"}}};
        QTest::newRow("no category ticked")
            << builtIn << QList<bool>{false, false, false} << names << Files{};
        QTest::newRow("one category")
            << builtIn << QList<bool>{false, false, true} << names
            << Files{{"Packed Files", {"e.zip", "f.exe"}}};
        QTest::newRow("a list without its last semicolon")
            << QStringList{"*.gif;*.jpg", "*.htm", "*.zip;*.exe"} << QList<bool>{true, true, true}
            << names
            << Files{{"Graphic Files", {"b.GIF", "c.jpg", "new.gif"}},
                     {"HyperText Files", {"a.htm"}},
                     {"Packed Files", {"e.zip", "f.exe"}}};
        // A category without matches still writes its FileSet, with the name line alone. An absent
        // list counts as empty in the wizard, whereas the editor shows its defaults in that case.
        QTest::newRow("empty and absent lists match nothing")
            << QStringList{"", "-", ";"} << QList<bool>{true, true, true} << names
            << Files{{"Graphic Files", {}}, {"HyperText Files", {}}, {"Packed Files", {}}};
    }
    void wizard()
    {
        QFETCH(QStringList, patternLists);
        QFETCH(QList<bool>, ticked);
        QFETCH(QStringList, names);
        using Files = QMap<QString, QStringList>;
        // The alias is needed because QFETCH is a macro: the comma in QMap<QString, QStringList>
        // would split the type into two arguments.
        QFETCH(Files, written);
        useSourceFiles({"a.htm", "b.GIF", "c.jpg", "d.html", "e.zip", "f.exe", "readme"});
        selectSource({"a.htm", "readme"});
        // A file that came after the list was filled still counts.
        QVERIFY(writeBytes(m_sourceFolder + "/new.gif", "x"));
        const QLatin1StringView keys[] = {keys::Graphics, keys::Documents, keys::Packed};
        for (int i = 0; i < 3; ++i) {
            // "-" leaves the key out of the settings altogether, which is a different case from
            // storing an empty list.
            if (patternLists[i] != "-")
                SettingsStore::write(keys::WizardExtensions, keys[i], patternLists[i]);
        }
        m_current->setName("Current");

        ModalScript script;
        script.then("SaveWizard", [&](QWidget *wizard) {
            const char *boxes[] = {"chkGraphics", "chkHyperText", "chkPackedFiles"};
            const char *texts[] = {"txtGraphics", "txtHyperText", "txtPackedFiles"};
            for (int i = 0; i < 3; ++i) {
                child<QCheckBox>(wizard, boxes[i])->setChecked(ticked[i]);
                child<QLineEdit>(wizard, texts[i])->setText(names[i]);
            }
            child<QPushButton>(wizard, "btnSave")->click();
        });
        showSaveWizard(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(script.seen(), QStringList{"SaveWizard"});

        QStringList files;
        // QMap goes through its keys in sorted order, so the names gathered here can be compared
        // directly with the sorted folder listing below.
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            files.append(it.key() + ".vurn");
            QCOMPARE(readBytes(storePath(it.key())), fileSetBytes(QStringList{it.key()} + it.value()));
        }
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
        // With no category ticked the source list is left alone, so it keeps its selection and its
        // seven entries and does not know new.gif. Otherwise it was read again: eight entries, all
        // files shown, nothing selected.
        if (written.isEmpty()) {
            QCOMPARE(selectedTexts(*m_source), QStringList({"a.htm", "readme"}));
            QCOMPARE(m_source->count(), 7);
        } else {
            QCOMPARE(m_source->count(), 8);
            QCOMPARE(m_source->pattern(), QString("*.*"));
            QCOMPARE(m_source->selectedCount(), 0);
        }
        // The wizard writes FileSets of its own names and must not make any of them the current
        // one.
        QCOMPARE(m_current->name(), QString("Current"));
    }

    void wizardOpensFresh()
    {
        ModalScript script;
        QStringList seen;
        // Notes what the wizard shows, then unticks the boxes, edits a name and cancels. Running
        // the same handler on a second opening shows whether any of these changes survived.
        const auto look = [&](QWidget *wizard) {
            for (const char *name : {"txtGraphics", "txtHyperText", "txtPackedFiles"})
                seen.append(child<QLineEdit>(wizard, name)->text());
            for (const char *name : {"chkGraphics", "chkHyperText", "chkPackedFiles"}) {
                auto *box = child<QCheckBox>(wizard, name);
                // Joins the label and the state, so "Graphics+" means ticked and "Graphics-" not
                // ticked.
                seen.append(box->text() + (box->isChecked() ? "+" : "-"));
                box->setChecked(false);
            }
            child<QLineEdit>(wizard, "txtGraphics")->setText("Edited");
            child<QPushButton>(wizard, "btnCancel")->click();
        };
        script.then("SaveWizard", look).then("SaveWizard", look);
        showSaveWizard(m_source.get(), m_current.get(), nullptr);
        showSaveWizard(m_source.get(), m_current.get(), nullptr);
        const QStringList once{"Graphic Files", "HyperText Files", "Packed Files", "Graphics+",
                               "HyperText Pages+", "Packed Files+"};
        QCOMPARE(seen, once + once);
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    void wizardGoesOnAfterAFailedWrite()
    {
        useSourceFiles({"a.gif", "b.htm"});
        SettingsStore::write(keys::WizardExtensions, keys::Graphics, "*.gif;");
        SettingsStore::write(keys::WizardExtensions, keys::Documents, "*.htm;");
        SaveWizard wizard(m_source.get(), m_current->storageFolder());
        wizard.show();
        // The slash makes this name unusable, so the first category fails. HyperText comes after
        // it and must still be written. One message is expected, and the wizard closes in spite of
        // it.
        child<QLineEdit>(&wizard, "txtGraphics")->setText("bad/name");
        child<QCheckBox>(&wizard, "chkPackedFiles")->setChecked(false);
        child<QPushButton>(&wizard, "btnSave")->click();
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(MessageBox::shown().first().text.contains("bad/name"));
        QCOMPARE(readBytes(storePath("HyperText Files")), QByteArray("HyperText Files\r\nb.htm\r\n"));
        QVERIFY(!wizard.isVisible());
    }

    void defineButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("defaults");
        QTest::newRow("Graphics") << "btnDefineGraphics" << "Graphics" << QStringList{"*.gif", "*.jpg"};
        // The button and check box for this category use other words than the settings key, which
        // is "Documents". The test needs all three names to find its way.
        QTest::newRow("Documents") << "btnDefineHTM" << "Documents" << QStringList{"*.htm", "*.html"};
        QTest::newRow("Packed") << "btnDefinePacked" << "Packed"
                                << QStringList{"*.zip", "*.lha", "*.exe"};
    }
    void defineButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, key);
        QFETCH(QStringList, defaults);
        // d.png matches none of the default patterns. It can end up in a FileSet just through the
        // pattern that the editor adds.
        useSourceFiles({"a.gif", "b.htm", "c.zip", "d.png"});
        QString caption;
        QStringList shown;
        ModalScript script;
        // The wizard becomes the active modal window again once the editor has
        // closed, and the script meets it a second time.
        script
            .then("SaveWizard",
                  [&](QWidget *wizard) {
                      child<QPushButton>(wizard, button.toLatin1().constData())->click();
                  })
            .then("DefineFileTypes",
                  [&](QWidget *editor) {
                      caption = editor->windowTitle();
                      shown = itemTexts(child<QListWidget>(editor, "lstFileType"));
                      // The type is typed without "*." in front; Add puts that before it, which
                      // gives "*.png".
                      QTest::keyClicks(child<QLineEdit>(editor, "txtNewFileType"), "png");
                      child<QPushButton>(editor, "btnAdd")->click();
                      child<QPushButton>(editor, "btnSave")->click();
                  })
            .then("SaveWizard", [&](QWidget *wizard) {
                // What the editor stored is used at once.
                for (const char *name : {"chkGraphics", "chkHyperText", "chkPackedFiles"})
                    child<QCheckBox>(wizard, name)->setChecked(false);
                // Leads from the settings key to the check box of the same category, so that
                // exactly one FileSet is written and its content can be checked.
                const char *box = key == "Graphics"    ? "chkGraphics"
                                  : key == "Documents" ? "chkHyperText"
                                                       : "chkPackedFiles";
                child<QCheckBox>(wizard, box)->setChecked(true);
                child<QPushButton>(wizard, "btnSave")->click();
            });
        showSaveWizard(m_source.get(), m_current.get(), nullptr);
        QCOMPARE(script.seen(), QStringList({"SaveWizard", "DefineFileTypes", "SaveWizard"}));
        QVERIFY2(script.problems().isEmpty(), qPrintable(script.problems().join('\n')));
        QCOMPARE(caption, "DefineFileTypes - " + key);
        QCOMPARE(shown, defaults);
        // For Graphics this is "*.gif;*.jpg" followed by ";*.png;", so the defaults that were
        // shown are stored along with the new pattern, each ended by a semicolon.
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, QLatin1StringView(key.toLatin1())),
                 defaults.join(';') + ";*.png;");
        const QStringList files = QDir(m_store).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QStringList lines = QString::fromUtf8(readBytes(m_store + "/" + files.first()))
                                      .split("\r\n", Qt::SkipEmptyParts);
        QVERIFY2(lines.contains("d.png"), qPrintable(lines.join(',')));
    }

    void typeFilter_data()
    {
        QTest::addColumn<QString>("typed");   // typed key by key
        QTest::addColumn<QString>("pasted");  // then put in whole
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("beeps");
        QTest::newRow("plain type") << "gif" << "" << "gif" << 0;
        // Each refused character costs one beep. The dot is taken off as soon as it stands at the
        // end of the text.
        QTest::newRow("a dot at the end") << "gif." << "" << "gif" << 1;
        // After "g" the keys ".", "*" and "?" are each refused in turn, which makes three beeps,
        // and "i" and "f" then follow directly.
        QTest::newRow("each refused key") << "g.*?if" << "" << "gif" << 3;
        QTest::newRow("a dot alone") << "." << "" << "" << 1;
        // The run ".*?." at the end is four characters, hence four beeps. The dot within "tar.gz"
        // stays, because trimming stops at the "z".
        QTest::newRow("pasted run at the end") << "" << "tar.gz.*?." << "tar.gz" << 4;
        // The text ends in "c", so nothing is removed. Dots and question marks are refused at the
        // end of the text, not everywhere.
        QTest::newRow("pasted dots inside stay") << "" << "a.b?c" << "a.b?c" << 0;
        QTest::newRow("pasted nothing but refused") << "" << "*.*" << "" << 3;
    }
    void typeFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        QFETCH(int, beeps);
        m_categoryKey = "Graphics";
        DefineFileTypes editor(m_categoryKey, m_categoryDefaults);
        editor.show();
        auto *box = child<QLineEdit>(&editor, "txtNewFileType");
        // The counter runs on across tests, so the difference is compared and not the count
        // itself.
        const int before = beepCount();
        if (!typed.isEmpty())
            QTest::keyClicks(box, typed);
        if (!pasted.isEmpty())
            box->setText(pasted);
        QCOMPARE(box->text(), shown);
        QCOMPARE(beepCount() - before, beeps);
    }

    void dotInFrontStays()
    {
        m_categoryKey = "Graphics";
        DefineFileTypes editor(m_categoryKey, m_categoryDefaults);
        editor.show();
        auto *box = child<QLineEdit>(&editor, "txtNewFileType");
        QTest::keyClicks(box, "gz");
        // Puts the cursor before "gz". While "tar." is typed there, the text ends in "z" at each
        // step, so the dot is never at the end and is neither removed nor answered with a beep.
        QTest::keyClick(box, Qt::Key_Home);
        const int before = beepCount();
        QTest::keyClicks(box, "tar.");
        QCOMPARE(box->text(), QString("tar.gz"));
        QCOMPARE(beepCount(), before);
    }

    void editor_data()
    {
        QTest::addColumn<QString>("stored"); // "-": absent
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("actions"); // "add:x", "remove:row", "remove"
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("absent: the defaults") << "-" << QStringList{"*.gif", "*.jpg"}
                                              << QStringList{} << QStringList{"*.gif", "*.jpg"}
                                              << "*.gif;*.jpg;";
        // Traced: a, b, then png is added; removing row 0 leaves b, png; then bmp and png follow,
        // giving b, png, bmp, png. New patterns go to the end, and a pattern already listed is
        // added again.
        QTest::newRow("add and remove")
            << "*.a;*.b;" << QStringList{"*.a", "*.b"}
            << QStringList{"add:png", "remove:0", "add:bmp", "add:png"}
            << QStringList{"*.b", "*.png", "*.bmp", "*.png"} << "*.b;*.png;*.bmp;*.png;";
        QTest::newRow("remove with nothing selected")
            << "*.a;" << QStringList{"*.a"} << QStringList{"remove"} << QStringList{"*.a"} << "*.a;";
        QTest::newRow("add of an empty type")
            << "*.a;" << QStringList{"*.a"} << QStringList{"add:"} << QStringList{"*.a"} << "*.a;";
        // The gap between two semicolons is an entry with empty text. It is kept on loading and on
        // saving, so the stored text comes back unchanged.
        QTest::newRow("two semicolons in a row")
            << "*.a;;*.b;" << QStringList{"*.a", "", "*.b"} << QStringList{}
            << QStringList{"*.a", "", "*.b"} << "*.a;;*.b;";
        // A list written by hand without its final ";" loses no pattern.
        QTest::newRow("no semicolon at the end")
            << "*.gif;*.jpg" << QStringList{"*.gif", "*.jpg"} << QStringList{}
            << QStringList{"*.gif", "*.jpg"} << "*.gif;*.jpg;";
        // The typed semicolon is taken as part of one entry, "*.x;y". In the stored text it
        // divides entries, so the next opening shows "*.x" and "y".
        QTest::newRow("a typed semicolon")
            << "" << QStringList{} << QStringList{"add:x;y"} << QStringList{"*.x;y"} << "*.x;y;";
        // Saving an emptied list stores an empty text under the key. The key then exists, so the
        // next opening shows an empty list and not the defaults.
        QTest::newRow("emptied list") << "*.a;" << QStringList{"*.a"} << QStringList{"remove:0"}
                                      << QStringList{} << "";
    }
    void editor()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, listed);
        QFETCH(QString, saved);
        if (stored != "-")
            SettingsStore::write(keys::WizardExtensions, keys::Graphics, stored);
        m_categoryKey = "Graphics";
        m_categoryDefaults = "*.gif;*.jpg;";

        // The same actions run twice. The first round ends in Cancel and must leave the settings
        // as they were, so the second round starts from the same list before it ends in Save.
        for (const bool save : {false, true}) {
            DefineFileTypes editor(m_categoryKey, m_categoryDefaults);
            editor.show();
            QVERIFY(QTest::qWaitForWindowActive(&editor));
            auto *list = child<QListWidget>(&editor, "lstFileType");
            auto *box = child<QLineEdit>(&editor, "txtNewFileType");
            QCOMPARE(itemTexts(list), shown);
            for (const QString &action : actions) {
                if (action.startsWith("add:")) {
                    box->setFocus();
                    QTest::keyClicks(box, action.mid(4));
                    QTest::keyClick(box, Qt::Key_Return);
                    // The box is empty again after each addition, ready for the next type. For
                    // "add:" nothing was typed, and Return must not add an entry.
                    QCOMPARE(box->text(), QString());
                } else if (action.startsWith("remove:")) {
                    list->setCurrentRow(action.mid(7).toInt());
                    child<QPushButton>(&editor, "btnRemove")->click();
                } else {
                    // Remove has to go by the selection, so with the selection cleared the list
                    // stays as it is.
                    list->clearSelection();
                    child<QPushButton>(&editor, "btnRemove")->click();
                }
            }
            QCOMPARE(itemTexts(list), listed);
            child<QPushButton>(&editor, save ? "btnSave" : "btnCancel")->click();
            QVERIFY(!editor.isVisible());
            if (!save) {
                // Cancel must not store the defaults either: a key that was absent before is still
                // absent.
                QCOMPARE(SettingsStore::contains(keys::WizardExtensions, keys::Graphics),
                         stored != "-");
                if (stored != "-")
                    QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Graphics), stored);
            }
        }
        // An emptied list is stored as an empty text, which reading alone could confuse with a
        // missing key. This check, and the fallback "absent" on the next line, tell the two apart.
        QVERIFY(SettingsStore::contains(keys::WizardExtensions, keys::Graphics));
        QCOMPARE(SettingsStore::read(keys::WizardExtensions, keys::Graphics, "absent"), saved);

        // What was saved is what the next opening shows.
        DefineFileTypes again(m_categoryKey, m_categoryDefaults);
        // Splitting leaves an empty part after the last semicolon. Taking as many parts as there
        // are semicolons drops it: "*.b;*.png;" splits into three parts, of which two are kept. An
        // empty text has no semicolon and gives an empty list.
        QCOMPARE(itemTexts(child<QListWidget>(&again, "lstFileType")),
                 saved.split(';').mid(0, saved.count(';')));
    }
};

// The class carries Q_OBJECT and is defined in a .cpp file, so the .moc file that is generated
// from it has to be included after the class, as the last line does.
VURN_TEST_MAIN(TestFileSetWindows)

#include "tst_filesetwindows.moc"
