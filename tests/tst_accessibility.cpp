// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "app/nagscreen.h"
#include "core/currentfileset.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "filesets/filemanager.h"
#include "filesets/filesetfile.h"
#include "setup/browsedirs.h"
#include "setup/dirs.h"
#include "setup/geocitiessetup.h"
#include "setup/userinfo.h"
#include "ui/filelist.h"
#include "upload/upload.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

using namespace vurn;

namespace {

// Checks that the program's windows can be used by keyboard and with a screen reader. One test
// walks the accessible tree of each listed window and fails on focusable controls without a name;
// the others compare particular names and drive the lists with key clicks. initTestCase() creates
// the folders, files and settings once, and init() points two new file lists at those folders
// before each run.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

QString describe(QAccessibleInterface *node)
{
    // An accessible node need not have a QObject behind it; then only its role is left to tell it
    // by. A push button without an object name becomes "QPushButton (role 43)".
    QObject *object = node->object();
    QString name = object ? object->objectName() : QString();
    if (name.isEmpty() && object)
        name = QString::fromLatin1(object->metaObject()->className());
    return QStringLiteral("%1 (role %2)").arg(name).arg(int(node->role()));
}

// Walks the accessible tree below `node` and lists every control a user can
// reach with the keyboard that a screen reader would announce without a name.
void collectUnnamed(QAccessibleInterface *node, QStringList *unnamed, int depth = 0)
{
    // The depth limit ends the walk even if the tree leads back into itself. The window is level
    // 0, and level 32 is the last one looked at.
    if (!node || depth > 32)
        return;
    const QAccessible::State state = node->state();
    // A name made of blanks counts as missing. This comes before the early return below, so a list
    // without a name is still reported although its items are skipped.
    if (state.focusable && !state.invisible && node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed->append(describe(node));
    // Items of lists and menus are named by their texts; the lists
    // themselves are what matters here, and a long list is no longer a test.
    if (node->role() == QAccessible::List || node->role() == QAccessible::MenuBar)
        return;
    for (int i = 0; i < node->childCount(); ++i)
        collectUnnamed(node->child(i), unnamed, depth + 1);
}

[[nodiscard]] bool everyFocusableControlIsNamed(QWidget *window, QStringList *unnamed)
{
    collectUnnamed(QAccessible::queryAccessibleInterface(window), unnamed);
    return unnamed->isEmpty();
}

// A child that findChild() did not find arrives as null and gives an empty name, so the comparison
// fails instead of the test crashing.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

} // namespace

// Qt Test runs the private slots. One that has a partner ending in _data runs once for each row of
// the table that partner fills, with init() and cleanup() around each run.
class TestAccessibility : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Both lists are made by init() and dropped by cleanup(), so a selection does not carry over
    // to the next run.
    std::unique_ptr<FileList> m_source;
    // Shared by all runs; the tests that use it set its storage folder themselves first.
    CurrentFileSet m_current;
    std::unique_ptr<FileList> m_destination;

    QString path(const QString &name) const { return m_root.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        for (const char *folder : {"source", "staging", "sets"})
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
        // The names sort as they stand here, so a.htm, b.gif and c.txt are rows 0, 1 and 2 of the
        // source list. The key tests below count on that.
        for (const char *file : {"source/a.htm", "source/b.gif", "source/c.txt", "staging/x.member.pw",
                                 "staging/y.member.pw"})
            touch(path(QString::fromLatin1(file)));
        // The tests that open the main window need startUp() to succeed, and it insists on stored
        // member values.
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, "member"));
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "pw"));
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::EmailAddress, "me@example.org"));
        QVERIFY(SettingsStore::write(keys::Dirs, keys::Source, path("source")));
        QVERIFY(SettingsStore::write(keys::Dirs, keys::Destination, path("staging")));
    }

    void init()
    {
        MessageBox::clear();
        m_source = std::make_unique<FileList>();
        m_destination = std::make_unique<FileList>();
        QVERIFY(m_source->setFolder(path("source")));
        QVERIFY(m_destination->setFolder(path("staging")));
    }

    void cleanup()
    {
        // The windows that were given these pointers are local to the test functions and are gone
        // by now.
        m_source.reset();
        m_destination.reset();
    }

    void accessibleTree_data()
    {
        QTest::addColumn<QString>("which");
        // Each name is both the row's title and the value accessibleTree() chooses by. A name
        // added here needs a branch there, or the final else opens a FileManager for it.
        for (const char *which : {"ConvertVurn", "UserInfo", "Dirs", "BrowseDirs", "GeoCitiesSetup", "FileManager"})
            QTest::newRow(which) << which;
    }
    void accessibleTree()
    {
        QFETCH(QString, which);
        std::unique_ptr<QWidget> window;
        if (which == u"ConvertVurn") {
            auto main = std::make_unique<ConvertVurn>();
            QVERIFY(main->startUp());
            // Closes the splash window, so that the main window is the one left on screen.
            main->splash()->close();
            window = std::move(main);
        } else if (which == u"UserInfo") {
            window = std::make_unique<UserInfo>();
        } else if (which == u"Dirs") {
            window = std::make_unique<Dirs>(m_source.get(), m_destination.get());
        } else if (which == u"BrowseDirs") {
            window = std::make_unique<BrowseDirs>(path("source"));
        } else if (which == u"GeoCitiesSetup") {
            window = std::make_unique<GeoCitiesSetup>();
        } else {
            m_current.setStorageFolder(path("sets"));
            window = std::make_unique<FileManager>(FileManager::Mode::Open, m_source.get(), &m_current);
        }
        window->show();
        // The walk skips invisible controls, so the window has to be on screen first or there
        // would be little to check.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QStringList unnamed;
        // The message lists every unnamed control at once, so one run shows all that a window
        // lacks.
        QVERIFY2(everyFocusableControlIsNamed(window.get(), &unnamed), qPrintable(unnamed.join(u", ")));
    }

    // What the symbol buttons and the unlabelled controls are called.
    void namesThatSayWhatAControlDoes()
    {
        Dirs dirs(m_source.get(), m_destination.get());
        QCOMPARE(accessibleName(dirs.findChild<QWidget *>("btnSBrowse")), QString("Browse for the source folder"));
        QCOMPARE(accessibleName(dirs.findChild<QWidget *>("btnDestBrowse")),
                 QString("Browse for the destination folder"));
        // The disabled folder boxes are named by their labels all the same.
        QCOMPARE(accessibleName(dirs.findChild<QWidget *>("ctrlSourcePath")), QString("Source:"));
        QCOMPARE(accessibleName(dirs.findChild<QWidget *>("ctrlDestPath")), QString("Destination:"));

        UserInfo user;
        QCOMPARE(accessibleName(user.findChild<QWidget *>("ctrlUserPassword")), QString("Password:"));

        ConvertVurn main;
        QCOMPARE(accessibleName(main.findChild<QProgressBar *>("FileCopyProgress")), QString("Conversion Progress"));
        QCOMPARE(accessibleName(main.sourceList()), QString("Source files"));
        QCOMPARE(accessibleName(main.destinationList()), QString("Destination files"));

        // Two of the upload window's labels read "Current File:"; the bars
        // say which is which.
        FileList staging;
        UploadRequest request;
        // The list is declared before the upload window and so outlives it, since locals are
        // destroyed in reverse order.
        request.destination = &staging;
        Upload upload(request);
        const std::pair<const char *, const char *> bars[] = {
            {"FileUploadProgress", "Uploading Progress"},
            {"CurrFileProgress", "Current file progress"},
            {"Performance", "Performance"},
        };
        for (const auto &[bar, name] : bars)
            QCOMPARE(accessibleName(upload.findChild<QProgressBar *>(bar)), QString(name));
        upload.findChild<QPushButton *>("btnStop")->click();
    }

    // On a list with entries but none selected the first arrow key selects
    // one, so there is something to act on.
    void firstArrowKeySelects_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("row");
        // With three source files, Down and Home start at the first, row 0, and Up and End at the
        // last, row 2.
        QTest::newRow("Down") << int(Qt::Key_Down) << 0;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0;
        QTest::newRow("Up") << int(Qt::Key_Up) << 2;
        QTest::newRow("End") << int(Qt::Key_End) << 2;
    }
    void firstArrowKeySelects()
    {
        QFETCH(int, key);
        QFETCH(int, row);
        ConvertVurn main;
        QVERIFY(main.startUp());
        main.splash()->close();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        FileList *list = main.sourceList();
        list->setFocus();
        // The test means something only if nothing is selected beforehand.
        QCOMPARE(list->selectedCount(), 0);
        QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(list->selectedRows(), QList<int>{row});
        // From there the view moves as it always does.
        QTest::keyClick(list, row == 0 ? Qt::Key_Down : Qt::Key_Up);
        // Down from row 0 and Up from row 2 both reach the middle row, so one expected value
        // serves all four keys.
        QCOMPARE(list->selectedRows(), QList<int>{1});
    }

    // The only FileSet, reached by Down, opens with Enter.
    void fileManagerArrowThenEnter()
    {
        m_current.setStorageFolder(path("sets"));
        {
            // The inner block closes the file at its end, so its text is on disk before the
            // FileManager looks for it.
            QFile set(fileSetPath(path("sets"), "Site"));
            QVERIFY(set.open(QIODevice::WriteOnly));
            // The set's name comes first, then one file to a line. The files a.htm and c.txt are
            // rows 0 and 2, the selection expected at the end.
            set.write("Site\r\na.htm\r\nc.txt\r\n");
        }
        FileManager manager(FileManager::Mode::Open, m_source.get(), &m_current);
        manager.show();
        // Being exposed is not enough here: setFocus() takes effect only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&manager));
        auto *list = manager.findChild<QListWidget *>("FileSetList");
        QCOMPARE(list->count(), 1);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->selectedItems().size(), 1);
        QTest::keyClick(list, Qt::Key_Return);
        // Enter has to close the window as well as select the files.
        QVERIFY(!manager.isVisible());
        QCOMPARE(m_source->selectedRows(), QList<int>({0, 2}));
        QCOMPARE(m_current.name(), QString("Site"));
        // The folder lasts for the whole run, so the set is removed to keep it from showing up in
        // another test.
        QFile::remove(fileSetPath(path("sets"), "Site"));
    }
};

// The class with Q_OBJECT stands in a .cpp file, so its generated moc code has to be included
// below.
VURN_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
