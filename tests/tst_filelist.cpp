#include "support/testmain.h"
#include "support/testfiles.h"

#include "ui/filelist.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vurn;
using vurn::test::writeFile;

namespace {

} // namespace

class TestFileList : public QObject
{
    Q_OBJECT
private slots:
    void listsOnlyVisibleRegularFilesInOrder()
    {
        QTemporaryDir dir;
        for (const char *name : {"b.txt", "A.txt", "a.TXT", "README", "c.htm", ".hidden", "Zeta.gif"})
            QVERIFY(writeFile(dir.filePath(name)));
        QDir(dir.path()).mkdir("folder.txt");
        QFile::link(dir.filePath("b.txt"), dir.filePath("link-to-file"));
        QFile::link(dir.filePath("folder.txt"), dir.filePath("link-to-folder"));
        QFile::link(dir.filePath("missing"), dir.filePath("dangling"));

        QCOMPARE(listFolder(dir.path(), "*.*").value_or(QStringList{"failed"}),
                 QStringList({"A.txt", "a.TXT", "b.txt", "c.htm", "link-to-file", "README", "Zeta.gif"}));
        QCOMPARE(listFolder(dir.path(), "*.TXT;*.gif").value_or(QStringList{"failed"}),
                 QStringList({"A.txt", "a.TXT", "b.txt", "Zeta.gif"}));
        QCOMPARE(listFolder(dir.path(), "").value_or(QStringList{"failed"}), QStringList());
        const Result<QStringList> missing = listFolder(dir.filePath("nowhere"), "*.*");
        QVERIFY(!missing);
        QVERIFY2(missing.error().message.contains(dir.filePath("nowhere")), qPrintable(missing.error().message));
    }

    void folderThatCannotBeUsedChangesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("one")));
        FileList list;
        QVERIFY(list.setFolder(dir.path() + "/"));
        QCOMPARE(list.folder(), dir.path()); // no trailing separator
        QCOMPARE(list.count(), 1);
        for (const QString &bad : {QString("NeedSetupDirs"), dir.filePath("gone"), dir.filePath("one"), QString()}) {
            QVERIFY2(!list.setFolder(bad), qPrintable(bad));
            QCOMPARE(list.folder(), dir.path());
            QCOMPARE(list.count(), 1);
        }
        QVERIFY(list.setFolder("/"));
        QCOMPARE(list.folder(), QString("/"));
        QCOMPARE(list.pathOf("x"), QString("/x"));
    }

    void selectAllResetAndSingleEntries()
    {
        QTemporaryDir dir;
        for (const char *name : {"a", "b", "c"})
            QVERIFY(writeFile(dir.filePath(name)));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        list.selectAll();
        QCOMPARE(list.selectedCount(), 3);
        QCOMPARE(list.selectedRows(), QList<int>({0, 1, 2}));
        list.resetSelection();
        QCOMPARE(list.selectedCount(), 0);
        list.setSelected(2, true);
        list.setSelected(0, true);
        list.setSelected(7, true); // out of range: nothing
        QCOMPARE(list.selectedRows(), QList<int>({0, 2}));
        QVERIFY(list.isSelected(2) && !list.isSelected(1));
        list.setSelected(2, false);
        QCOMPARE(list.selectedRows(), QList<int>({0}));

        QTemporaryDir empty;
        QVERIFY(list.setFolder(empty.path()));
        list.selectAll();
        list.resetSelection();
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.selectedCount(), 0);
    }

    void extendedSelectionByMouseAndKeyboard()
    {
        QTemporaryDir dir;
        for (const char *name : {"a", "b", "c", "d"})
            QVERIFY(writeFile(dir.filePath(name)));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        list.resize(200, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        auto click = [&](int row, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(list.viewport(), Qt::LeftButton, mods,
                              list.visualRect(list.model()->index(row, 0)).center());
        };
        click(1);
        QCOMPARE(list.selectedRows(), QList<int>({1}));
        click(3, Qt::ShiftModifier);
        QCOMPARE(list.selectedRows(), QList<int>({1, 2, 3}));
        click(2, Qt::ControlModifier);
        QCOMPARE(list.selectedRows(), QList<int>({1, 3}));
        click(0, Qt::ControlModifier);
        QCOMPARE(list.selectedRows(), QList<int>({0, 1, 3}));
        click(2);
        QCOMPARE(list.selectedRows(), QList<int>({2}));
        QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(list.selectedRows(), QList<int>({2, 3}));
    }

    void insertedEntryTakesItsSortedPlace()
    {
        QTemporaryDir dir;
        for (const char *name : {"a.txt", "c.txt"})
            QVERIFY(writeFile(dir.filePath(name)));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        list.setSelected(1, true);
        QVERIFY(writeFile(dir.filePath("B.txt")));
        list.insertEntry("B.txt");
        list.insertEntry("B.txt"); // twice: listed once
        QCOMPARE(list.entries(), QStringList({"a.txt", "B.txt", "c.txt"}));
        QCOMPARE(list.selectedRows(), QList<int>({2})); // the selection moved with its entry
        QCOMPARE(list.entries(), listFolder(dir.path(), "*.*").value_or(QStringList{"failed"}));
        list.setPattern("*.gif");
        QCOMPARE(list.count(), 0);
        list.insertEntry("x.txt"); // does not match the pattern
        QCOMPARE(list.count(), 0);
    }

    void refreshSeesTheFolderAnew()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("old")));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        QVERIFY(writeFile(dir.filePath("new")));
        QFile::remove(dir.filePath("old"));
        list.refresh();
        QCOMPARE(list.entries(), QStringList({"new"}));
    }
};

VURN_TEST_MAIN(TestFileList)
#include "tst_filelist.moc"
