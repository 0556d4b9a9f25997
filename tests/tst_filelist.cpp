// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "ui/filelist.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QListView>
#include <QRandomGenerator>
#include <QStringListModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace vurn;

namespace {

// Returns void because QVERIFY ends the function with a plain return when its check fails. The
// file is created empty, which is enough here since only names and file types matter to these
// tests.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Makes a file by its name's bytes, which need not be UTF-8.
[[nodiscard]] bool touchRaw(const QString &folder, const QByteArray &name)
{
    // The path is joined as bytes because going through QString would turn an invalid UTF-8 name
    // into a different one. Only the folder, which is a proper QString, is encoded.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    // The result of fclose counts too, so true means the file was both created and closed without
    // error.
    return std::fclose(file) == 0;
}

} // namespace

// Each private slot is a test case that Qt Test runs by itself. Almost all build their own
// QTemporaryDir, whose destructor removes the files, so cases share no folder; the one about the
// current folder cleans up by hand.
class TestFileList : public QObject
{
    Q_OBJECT
private slots:
    void listsOnlyVisibleRegularFilesInOrder()
    {
        QTemporaryDir dir;
        for (const char *name : {"b.txt", "A.txt", "a.TXT", "README", "c.htm", ".hidden", "Zeta.gif"})
            touch(dir.filePath(name));
        QDir(dir.path()).mkdir("folder.txt");
        // QFile::link takes the target first and the link's name second. The three links lead to a
        // file, a folder and nothing, and only the first may be listed.
        QFile::link(dir.filePath("b.txt"), dir.filePath("link-to-file"));
        QFile::link(dir.filePath("folder.txt"), dir.filePath("link-to-folder"));
        QFile::link(dir.filePath("missing"), dir.filePath("dangling"));

        // The pattern *.* also takes README, which has no dot. A.txt and a.TXT are equal when case
        // is ignored, so the tie goes to the smaller code unit, 'A' before 'a'. The fallback
        // "<failed>" keeps a failed read from passing as a list of names.
        QCOMPARE(listFolder(dir.path(), "*.*").value_or(QStringList{"<failed>"}),
                 QStringList({"A.txt", "a.TXT", "b.txt", "c.htm", "link-to-file", "README", "Zeta.gif"}));
        // Patterns are separated by a semicolon and match without regard to case: *.TXT finds
        // b.txt and *.gif finds Zeta.gif. The result is one sorted list, not one group for each
        // pattern.
        QCOMPARE(listFolder(dir.path(), "*.TXT;*.gif").value_or(QStringList{"<failed>"}),
                 QStringList({"A.txt", "a.TXT", "b.txt", "Zeta.gif"}));
        // Here success with no names is expected. The fallback holds one name, so a failed read
        // could not be mistaken for it.
        QCOMPARE(listFolder(dir.path(), "").value_or(QStringList{"<failed>"}), QStringList());
        QVERIFY(!listFolder(dir.filePath("nowhere"), "*.*"));
    }

    void folderThatCannotBeUsedChangesNothing()
    {
        QTemporaryDir dir;
        touch(dir.filePath("one"));
        FileList list;
        QVERIFY(list.setFolder(dir.path() + "/"));
        QCOMPARE(list.folder(), dir.path()); // no trailing separator
        QCOMPARE(list.count(), 1);
        // Four ways to be unusable: a relative name that does not exist, a missing absolute path,
        // a regular file and a null string. Folder and entries are checked after each, so a
        // refused call must leave both as they were.
        for (const QString &bad : {QString("NeedSetupDirs"), dir.filePath("gone"), dir.filePath("one"), QString()}) {
            QVERIFY2(!list.setFolder(bad).has_value(), qPrintable(bad));
            QCOMPARE(list.folder(), dir.path());
            QCOMPARE(list.count(), 1);
        }
        // The root is the one path whose trailing separator must stay, and joining a name to it
        // must not double the slash: /x, not //x.
        QVERIFY(list.setFolder("/"));
        QCOMPARE(list.folder(), QString("/"));
        QCOMPARE(list.pathOf("x"), QString("/x"));
    }

    void selectAllResetAndSingleEntries()
    {
        QTemporaryDir dir;
        for (const char *name : {"a", "b", "c"})
            touch(dir.filePath(name));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        list.selectAll();
        QCOMPARE(list.selectedCount(), 3);
        QCOMPARE(list.selectedRows(), QList<int>({0, 1, 2}));
        list.resetSelection();
        QCOMPARE(list.selectedCount(), 0);
        // Row 2 is selected before row 0, yet selectedRows gives {0, 2}: the result is in row
        // order, not in order of selection.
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
            touch(dir.filePath(name));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        list.resize(200, 200);
        list.show();
        // The item rectangles used for the clicks below need a view that has been shown and laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // visualRect gives viewport coordinates, so the click has to go to the viewport and not to
        // the list itself.
        auto click = [&](int row, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(list.viewport(), Qt::LeftButton, mods,
                              list.visualRect(list.model()->index(row, 0)).center());
        };
        click(1);
        QCOMPARE(list.selectedRows(), QList<int>({1}));
        // Shift selects from the row last clicked, 1, through 3.
        click(3, Qt::ShiftModifier);
        QCOMPARE(list.selectedRows(), QList<int>({1, 2, 3}));
        // Ctrl toggles one row and leaves the others: row 2 goes off here, and row 0 comes on with
        // the next click.
        click(2, Qt::ControlModifier);
        QCOMPARE(list.selectedRows(), QList<int>({1, 3}));
        click(0, Qt::ControlModifier);
        QCOMPARE(list.selectedRows(), QList<int>({0, 1, 3}));
        click(2);
        QCOMPARE(list.selectedRows(), QList<int>({2}));
        // The plain click left row 2 as the current row, so Shift with Down extends the range from
        // 2 to 3.
        QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(list.selectedRows(), QList<int>({2, 3}));
    }

    void insertedEntryTakesItsSortedPlace()
    {
        QTemporaryDir dir;
        for (const char *name : {"a.txt", "c.txt"})
            touch(dir.filePath(name));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        // Row 1 is c.txt at this point. Inserting B.txt between the two entries pushes it to row
        // 2, and its selection has to follow.
        list.setSelected(1, true);
        touch(dir.filePath("B.txt"));
        list.insertEntry("B.txt");
        list.insertEntry("B.txt"); // twice: listed once
        QCOMPARE(list.entries(), QStringList({"a.txt", "B.txt", "c.txt"}));
        QCOMPARE(list.selectedRows(), QList<int>({2})); // the selection moved with its entry
        // Inserting one entry must give the same list as reading the folder afresh, which is why
        // B.txt was also created on disk.
        QCOMPARE(list.entries(), listFolder(dir.path(), "*.*").value_or(QStringList{}));
        list.setPattern("*.gif");
        QCOMPARE(list.count(), 0);
        list.insertEntry("x.txt"); // does not match the pattern
        QCOMPARE(list.count(), 0);
    }

    void refreshSeesTheFolderAnew()
    {
        QTemporaryDir dir;
        touch(dir.filePath("old"));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        touch(dir.filePath("new"));
        QFile::remove(dir.filePath("old"));
        // The list still holds "old" until this call; refresh reads the folder again, dropping the
        // removed name and adding the new one.
        list.refresh();
        QCOMPARE(list.entries(), QStringList({"new"}));
    }

    // A new list reads nothing: start-up points it elsewhere at once.
    void startsEmptyForTheCurrentFolder()
    {
        // With a file in the current folder, a count of 0 shows that nothing was read, not that
        // there was nothing to read.
        touch(QDir::current().filePath("here.txt"));
        FileList list;
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.folder(), QDir::currentPath());
        QVERIFY(QFile::remove(QDir::current().filePath("here.txt")));
    }

    // A name that is not UTF-8 is shown with a replacement character and
    // kept as its bytes, apart from the UTF-8 name that reads the same.
    void namesAreKeptAsBytes()
    {
        QTemporaryDir dir;
        // 0xE9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name is invalid.
        // The dot also ends the hex escape, as it is no hex digit.
        const QByteArray latin1 = "caf\xE9.htm";
        const QByteArray utf8 = "caf\xC3\xA9.htm";
        QVERIFY(touchRaw(dir.path(), latin1));
        QVERIFY(touchRaw(dir.path(), utf8));
        QVERIFY(touchRaw(dir.path(), "a.gif"));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        QCOMPARE(list.count(), 3);
        const int latinRow = list.rowNamed(latin1);
        const int utf8Row = list.rowNamed(utf8);
        QVERIFY(latinRow >= 0 && utf8Row >= 0 && latinRow != utf8Row);
        QCOMPARE(list.rawEntry(latinRow), latin1);
        QCOMPARE(list.rawEntry(utf8Row), utf8);
        QCOMPARE(list.entryText(utf8Row), QString::fromUtf8("café.htm"));
        // The lone byte becomes one replacement character and the rest of the name survives. The
        // shown text can't be turned back into the bytes, so paths have to come from rawPath.
        QCOMPARE(list.entryText(latinRow), QString("caf") + QChar::ReplacementCharacter + ".htm");
        QCOMPARE(list.rawPath(latinRow), QFile::encodeName(dir.path()) + '/' + latin1);
        QCOMPARE(list.rowNamed("nothing"), -1);
        // A name inserted by its bytes finds its place and its bytes.
        QVERIFY(touchRaw(dir.path(), "B\xFF.gif"));
        list.insertRawEntry("B\xFF.gif");
        QCOMPARE(list.count(), 4);
        // B sorts after a.gif and before both names starting with "caf", hence row 1.
        QCOMPARE(list.rawEntry(1), QByteArray("B\xFF.gif"));
        QCOMPARE(list.entries(), listFolder(dir.path(), "*.*").value_or(QStringList{}));
    }

    // The order of case folded once per name is the order of comparing
    // case-insensitively, ties by case, as the lists always sorted.
    void foldedOrderAgreesWithCaseInsensitiveCompare()
    {
        // The fixed seed gives the same names on every run, so a failure can be repeated.
        QRandomGenerator random(4711);
        // The letters include pairs and triples that differ only by case, such as the capital,
        // small and final sigma, so ties and non-ASCII folding come up often among short names.
        const QString alphabet = QString::fromUtf8("aAbB.é\u00c9\u00df\u1e9e\u03a3\u03c3\u03c2_1");
        QStringList names;
        for (int i = 0; i < 3000; ++i) {
            QString name;
            const int length = 1 + int(random.bounded(7));
            for (int c = 0; c < length; ++c)
                name.append(alphabet.at(random.bounded(int(alphabet.size()))));
            names.append(name);
        }
        // With each name present once, the comparison below never finds two entries equal, so
        // there is exactly one right order and the unstable std::sort can't vary it.
        names.removeDuplicates();
        QStringList expected = names;
        std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            const int c = QString::compare(a, b, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a < b;
        });
        FolderListing listing;
        for (const QString &name : names)
            listing.append(name.toUtf8(), name);
        listing.sort();
        QCOMPARE(listing.display(), expected);
        // fileNameLess is checked on its own against the same expected order, since it and the
        // listing's sort must agree.
        QStringList byLess = names;
        std::sort(byLess.begin(), byLess.end(), fileNameLess);
        QCOMPARE(byLess, expected);
    }

    // A folder larger than the threshold is read on in the background: the
    // list is empty until the rest arrives, and anything asking for the
    // entries meanwhile waits for them.
    void largeFolderIsReadInTheBackground()
    {
        QTemporaryDir dir;
        // Padding to three digits, as in f007.htm, makes name order equal number order, so row 299
        // must be f299.htm.
        for (int i = 0; i < 300; ++i)
            touch(dir.filePath(QString("f%1.htm").arg(i, 3, 10, QChar('0'))));
        // The threshold is static and so holds for every list. With 300 files against 20, each
        // list below that opens this folder reads it in the background.
        FileList::setBackgroundThreshold(20);
        FileList shown;
        QSignalSpy reset(shown.model(), &QAbstractItemModel::modelReset);
        QVERIFY(shown.setFolder(dir.path()));
        // The model is asked directly because count() would wait for the reading to finish.
        // QTRY_COMPARE then runs the event loop until the rows arrive.
        QCOMPARE(shown.model()->rowCount(), 0);
        QTRY_COMPARE(shown.model()->rowCount(), 300);
        QCOMPARE(shown.entryText(299), QString("f299.htm"));

        FileList asked;
        QVERIFY(asked.setFolder(dir.path()));
        // No event loop runs between setFolder and this call, so the full count shows that count()
        // itself waited.
        QCOMPARE(asked.count(), 300);
        asked.selectAll();
        QCOMPARE(asked.selectedCount(), 300);
        // A list pointed elsewhere while reading drops what it was reading.
        FileList moved;
        QVERIFY(moved.setFolder(dir.path()));
        QTemporaryDir small;
        touch(small.filePath("one"));
        QVERIFY(moved.setFolder(small.path()));
        QCOMPARE(moved.entries(), QStringList{"one"});
        // Puts the shared threshold back so that later tests read their folders as usual.
        FileList::setBackgroundThreshold(FileList::DefaultBackgroundThreshold);
    }

    // Selecting many separate runs is one change of the flags, drawn once,
    // and a screen reader is told which entries are selected.
    void manyRunsSelectedAtOnce()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 1000; ++i)
            touch(dir.filePath(QString("f%1").arg(i, 4, 10, QChar('0'))));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        auto *model = qobject_cast<FileListModel *>(list.model());
        QVERIFY(model);
        QSignalSpy changed(model, &FileListModel::selectionFlagsChanged);
        QList<int> rows;
        // Every second row gives 500 runs of one row each, the case where a signal for each run
        // would be costly.
        for (int row = 0; row < 1000; row += 2)
            rows.append(row);
        list.selectRows(rows, true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(list.selectedRows(), rows);
        QCOMPARE(model->data(model->index(2), Qt::AccessibleDescriptionRole).toString(), QString("selected"));
        QVERIFY(model->data(model->index(3), Qt::AccessibleDescriptionRole).isNull());
        // With false the rows are added to the selection: 500 plus row 1 makes 501. With true, as
        // in the next call, the old selection is cleared first and only row 5 remains.
        list.selectRows({1}, false);
        QCOMPARE(list.selectedCount(), 501);
        list.selectRows({5}, true);
        QCOMPARE(list.selectedRows(), QList<int>{5});
    }

    // The flags follow Qt's own rules for clicks and keys with Shift and
    // Ctrl: the same steps on a stock list view select the same rows.
    void clicksAndKeysAsAStockView_data()
    {
        // Qt Test calls this function first and runs the test of the same name once for each row.
        // An empty middle part means no modifier: "click::0" splits into "click", "" and "0".
        QTest::addColumn<QStringList>("steps"); // "click:<mods>:<row>", "key:<mods>:<key>"
        QTest::newRow("shift range, ctrl off and on, shift again")
            << QStringList{"click::0", "click:s:3", "click:c:1", "click:c:1", "click:s:4", "key:s:up", "key:c:space"};
        QTest::newRow("ctrl adds, shift from the last")
            << QStringList{"click::4", "click:c:1", "click:s:2", "click:cs:0"};
        // Traced: the click and two Shift+Down give {2, 3, 4}; Ctrl+Up twice moves only the
        // current row, back to 2; Ctrl+Space turns it off, leaving {3, 4}; Home selects {0} and
        // Shift+End the whole list.
        QTest::newRow("keys only")
            << QStringList{"click::2", "key:s:down", "key:s:down", "key:c:up", "key:c:up", "key:c:space", "key::home", "key:s:end"};
        QTest::newRow("plain click replaces") << QStringList{"click::0", "click:s:4", "click::2"};
    }
    void clicksAndKeysAsAStockView()
    {
        QFETCH(QStringList, steps);
        QTemporaryDir dir;
        const QStringList names{"a", "b", "c", "d", "e"};
        for (const QString &name : names)
            touch(dir.filePath(name));
        FileList list;
        QVERIFY(list.setFolder(dir.path()));
        // The names are already in sorted order, so a row number means the same entry in both
        // views.
        QStringListModel stockModel(names);
        QListView stock;
        stock.setModel(&stockModel);
        stock.setSelectionMode(QAbstractItemView::ExtendedSelection);
        stock.setUniformItemSizes(true);
        // The cast gives both pointers one type, which the braced list needs for its element type
        // to be deduced.
        for (QListView *view : {static_cast<QListView *>(&list), &stock}) {
            view->resize(200, 200);
            view->show();
            QVERIFY(QTest::qWaitForWindowExposed(view));
        }
        const auto stockRows = [&] {
            QList<int> rows;
            for (const QModelIndex &index : stock.selectionModel()->selectedRows())
                rows.append(index.row());
            // The selection model promises no order for its rows, while the list reports them
            // ascending, so they are sorted before comparing.
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        for (const QString &step : steps) {
            const QStringList parts = step.split(':');
            Qt::KeyboardModifiers mods;
            if (parts[1].contains('s'))
                mods |= Qt::ShiftModifier;
            if (parts[1].contains('c'))
                mods |= Qt::ControlModifier;
            for (QListView *view : {static_cast<QListView *>(&list), &stock}) {
                if (parts[0] == "click") {
                    // The position is taken from each view's own layout, so the same row is hit
                    // even if item heights differ.
                    const QPoint centre = view->visualRect(view->model()->index(parts[2].toInt(), 0)).center();
                    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, centre);
                } else {
                    // Any key name other than the four tested here, "space" included, becomes the
                    // space bar.
                    const Qt::Key key = parts[2] == "up"     ? Qt::Key_Up
                                        : parts[2] == "down" ? Qt::Key_Down
                                        : parts[2] == "home" ? Qt::Key_Home
                                        : parts[2] == "end"  ? Qt::Key_End
                                                             : Qt::Key_Space;
                    QTest::keyClick(view, key, mods);
                }
            }
            // Comparing after every step, with the step as the message, shows where the two views
            // first part.
            QVERIFY2(list.selectedRows() == stockRows(), qPrintable(step));
        }
    }
};

// A class with Q_OBJECT in a .cpp file needs its moc output included in that same file, after the
// class is complete.
VURN_TEST_MAIN(TestFileList)
#include "tst_filelist.moc"
