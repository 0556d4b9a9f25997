// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "convert/staging.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ui/filelist.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <dirent.h>

using namespace vurn;

namespace {

// Drives the convert window from its settings to the staged copies, and in some tests on to a real
// FTP server. Each test starts from the fresh source and staging folders and the settings that
// init() writes, changes what it needs, then creates the window, calls startUp() and presses
// Convert. It then compares the staging folder, the lists, the progress bar and the message boxes
// shown. Files removed between startUp() and Convert stand for files that vanish after they were
// listed. Names that are not UTF-8 go through helpers that work on bytes.
void writeFile(const QString &path, const QByteArray &bytes = {})
{
    QFile f(path);
    // A failed check returns from this helper only: the failure is recorded, but the calling test
    // runs on.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives a text of its own, so that a missing copy is not mistaken
    // for an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes a file by its name's bytes, which need not be UTF-8.
[[nodiscard]] bool writeRaw(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // Only the folder is converted from text. The name is appended as it is, since a trip through
    // QString could change its bytes.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    // fclose() stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

QByteArray readRaw(const QString &folder, const QByteArray &name)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    FILE *file = std::fopen(path.constData(), "rb");
    if (!file)
        return "<missing>";
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return bytes;
}

// The names in a folder as bytes, hidden ones too.
QList<QByteArray> rawNames(const QString &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {"<unreadable>"};
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(entry->d_name);
    }
    ::closedir(dir);
    // readdir() gives names in no fixed order. Sorted by bytes, they can be compared with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// QTemporaryDir removes its tree by names as text, which cannot name a file
// whose name is not UTF-8: such files go by their bytes first.
void removeTree(const QString &folder)
{
    std::error_code ignored;
    // With an error code the call does not throw, so a tree that is already gone or cannot be
    // removed does not end the test run.
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
}

QStringList folderNames(const QString &folder)
{
    // A failed listing becomes a name that no test expects. A folder that cannot be read therefore
    // fails a comparison, even one with an empty list.
    return listFolder(folder, "*.*").value_or(QStringList{"<unreadable>"});
}

} // namespace

class TestConvert : public QObject
{
    Q_OBJECT
private:
    // Held by pointer so that init() can give each test, and each data row, a new empty root.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ConvertVurn> m_window;
    QString m_source;
    QString m_staging;

    void setToggle(const char *name, bool on)
    {
        QAction *action = m_window->findChild<QAction *>(QString::fromLatin1(name));
        if (action->isChecked() != on)
            action->trigger();
    }
    // click() calls the connected slots before it returns, so the tests look at the results on the
    // very next line, without waiting.
    void convert()
    {
        m_window->findChild<QPushButton *>("btnConvert")->click();
    }

private slots:
    void init()
    {
        // The record of shown boxes is shared by all tests. Without this, a test that expects none
        // or one would count those of the test before.
        MessageBox::clear();
        m_root = std::make_unique<QTemporaryDir>();
        m_source = m_root->filePath("source");
        m_staging = m_root->filePath("staging");
        QDir().mkpath(m_source);
        QDir().mkpath(m_staging);
        SettingsStore::write(keys::UserInfo, keys::Name, "member");
        SettingsStore::write(keys::UserInfo, keys::Password, "pw");
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, "me@example.org");
        // The window is created later, by each test itself, so that a test can still replace these
        // values and fill the folders before startUp().
        SettingsStore::write(keys::Dirs, keys::Source, m_source);
        SettingsStore::write(keys::Dirs, keys::Destination, m_staging);
        SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 0");
        SettingsStore::write(keys::Setup, keys::AutoRename, " 0");
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 0");
    }

    void cleanup()
    {
        // The window goes first, so that it does not outlive the folders it lists.
        m_window.reset();
        removeTree(m_root->path());
    }

    void nothingSelectedConvertsEveryEntry()
    {
        // All 256 byte values, zero and both line end characters among them, so that a copy that
        // treats the file as text would show.
        QByteArray everyByte;
        for (int i = 0; i < 256; ++i)
            everyByte.append(char(i));
        writeFile(m_source + "/Index.HTM", "<html>");
        writeFile(m_source + "/Logo.GIF", everyByte);
        writeFile(m_source + "/page.htm", "page");
        writeFile(m_staging + "/foreign.txt", "not ours");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(MessageBox::shown().size(), 0);
        // With Auto Rename off, Index.HTM still becomes index.html, while page.htm keeps its
        // ending. Every name is lower-cased and gets the member's name and password appended;
        // foreign.txt stays, as Delete Before Convert is off.
        QCOMPARE(folderNames(m_staging),
                 QStringList({"foreign.txt", "index.html.member.pw", "logo.gif.member.pw", "page.htm.member.pw"}));
        QCOMPARE(readFile(m_staging + "/logo.gif.member.pw"), everyByte);
        QCOMPARE(readFile(m_staging + "/index.html.member.pw"), QByteArray("<html>"));
        // Every entry was converted and stays selected; the list of the
        // staging folder shows the new copies, none of them selected.
        QCOMPARE(m_window->sourceList()->selectedCount(), 3);
        QCOMPARE(m_window->destinationList()->entries(), folderNames(m_staging));
        QCOMPARE(m_window->destinationList()->selectedCount(), 0);
        auto *progress = m_window->findChild<QProgressBar *>("FileCopyProgress");
        // After the run the bar is back at 0, but its maximum still tells how many entries were
        // converted.
        QCOMPARE(progress->value(), 0);
        QCOMPARE(progress->maximum(), 3);
    }

    void onlySelectedEntriesConvertAndReplaceEarlierCopies()
    {
        writeFile(m_source + "/a.htm", "new a");
        writeFile(m_source + "/b.htm", "new b");
        writeFile(m_source + "/c.htm", "new c");
        // Has the very name that b.htm is staged under, so the run must replace its contents and
        // not fail or add a second file.
        writeFile(m_staging + "/b.htm.member.pw", "old b");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        // Rows count from 0 in the order of the list: 1 is b.htm and 2 is c.htm. Nothing may be
        // staged for a.htm, in row 0.
        m_window->sourceList()->setSelected(1, true);
        m_window->sourceList()->setSelected(2, true);

        convert();

        QCOMPARE(folderNames(m_staging), QStringList({"b.htm.member.pw", "c.htm.member.pw"}));
        QCOMPARE(readFile(m_staging + "/b.htm.member.pw"), QByteArray("new b"));
        QCOMPARE(m_window->findChild<QProgressBar *>("FileCopyProgress")->maximum(), 2);
        QCOMPARE(m_window->sourceList()->selectedRows(), QList<int>({1, 2}));
    }

    void deleteBeforeConvertRemovesOnlyThisMembersCopies_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("kept");
        // Each kept name misses the ending .member.pw in one way: another member, another
        // password, more text after it, or other letter case. x.member.pw shows that the part
        // before the ending needs no dot of its own.
        QTest::newRow("plain") << "member" << "pw"
                               << QStringList({"old.gif.member.pw", "x.member.pw"})
                               << QStringList({"old.gif.other.pw", "old.gif.member.oldpw", "x.member.pw.bak",
                                               "old.gif.MEMBER.pw"});
        // The kept names would match if the fields were read as patterns: m* and p? as file
        // wildcards fit mX.pY and mem.pw, and as a regular expression they fit m.p.
        QTest::newRow("wildcards are literal") << "m*" << "p?"
                                               << QStringList({"old.gif.m*.p?"})
                                               << QStringList({"old.gif.mX.pY", "old.gif.m.p", "old.gif.mem.pw"});
    }
    void deleteBeforeConvertRemovesOnlyThisMembersCopies()
    {
        QFETCH(QString, member);
        QFETCH(QString, password);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, kept);
        SettingsStore::write(keys::UserInfo, keys::Name, member);
        SettingsStore::write(keys::UserInfo, keys::Password, password);
        SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1");
        writeFile(m_source + "/new.gif", "n");
        writeFile(m_source + "/other.gif", "o");
        for (const QString &name : deleted + kept)
            writeFile(m_staging + "/" + name, "staged");
        // A folder with the right ending must survive. folderNames() leaves folders out, so the
        // test asks for this one separately at the end.
        QDir(m_staging).mkdir("folder." + member + "." + password);
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        // Only new.gif is selected, so the run adds one name to the kept ones. other.gif is there
        // to show that the deletion does not turn the run into a full one.
        m_window->sourceList()->setSelected(0, true);

        convert();

        QStringList expected = kept;
        expected << "new.gif." + member + "." + password;
        // The listing comes in the order of fileNameLess, which need not be that of the plain
        // QString comparison.
        std::sort(expected.begin(), expected.end(), fileNameLess);
        QCOMPARE(folderNames(m_staging), expected);
        QVERIFY(QFileInfo(m_staging + "/folder." + member + "." + password).isDir());
        // The list ends as the folder is: the deleted copies are gone from it.
        QCOMPARE(m_window->destinationList()->entries(), expected);
    }

    void failedCopiesAreListedAndStopAutoUpload()
    {
        writeFile(m_source + "/a.htm", "a");
        writeFile(m_source + "/gone.htm", "g");
        writeFile(m_source + "/z.htm", "z");
        writeFile(m_staging + "/foreign.txt", "f");
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        QFile::remove(m_source + "/gone.htm"); // vanished after it was listed

        convert();

        // z.htm comes after the missing file, so its copy shows that one failure does not end the
        // run.
        QCOMPARE(folderNames(m_staging), QStringList({"a.htm.member.pw", "foreign.txt", "z.htm.member.pw"}));
        QCOMPARE(MessageBox::shown().size(), 1);
        const auto box = MessageBox::shown().constFirst();
        QVERIFY2(box.text.contains("gone.htm"), qPrintable(box.text));
        QVERIFY2(!box.text.contains("a.htm"), qPrintable(box.text));
        QCOMPARE(box.icon, QMessageBox::Critical);
        // Auto Upload did not start: it would have selected every entry.
        QCOMPARE(m_window->destinationList()->selectedCount(), 0);
    }

    void memberFieldsThatCannotNameAFileStageNothing()
    {
        // The slash would make a.htm stage as a.htm.a/b.pw, a path into another folder. Delete
        // Before Convert is on to check that a refused run deletes nothing either.
        SettingsStore::write(keys::UserInfo, keys::Name, "a/b");
        SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1");
        writeFile(m_source + "/a.htm", "a");
        writeFile(m_staging + "/keep.txt", "k");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(folderNames(m_staging), QStringList({"keep.txt"}));
        // Looks one level up as well: no file or folder may have appeared beside the two that
        // init() made.
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"source", "staging"}));
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(MessageBox::shown().constFirst().text.contains("\"/\""));
        // A run with nothing selected otherwise ends with every entry selected, so 0 shows that it
        // was refused before that step.
        QCOMPARE(m_window->sourceList()->selectedCount(), 0);
    }

    void autoUploadSendsEveryStagingEntry_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("pyftpdlib") << "pyftpdlib";
        QTest::newRow("vsftpd") << "vsftpd";
    }
    void autoUploadSendsEveryStagingEntry()
    {
        QFETCH(QString, server);
        const auto ftp = vurn::test::makeFtpTestServer(server);
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        SettingsStore::write(keys::GeoCitiesSetup, keys::Host, ftp->hostBox());
        SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, ftp->remoteUploadDir());
        writeFile(m_source + "/A.htm", "page a");
        // Neither this file nor the next comes from the source folder, yet both must be sent: the
        // upload takes what the staging folder holds, not what the run has made.
        writeFile(m_staging + "/foreign.txt", "not made by this run");
        writeFile(m_staging + "/old.gif.someone.else", "someone else's");
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        // One row is selected beforehand. The count of 3 after the run shows that Auto Upload
        // selects everything and does not keep to the user's selection.
        m_window->destinationList()->setSelected(0, true);

        convert(); // returns when the upload window has closed again

        QCOMPARE(MessageBox::shown().size(), 0);
        QCOMPARE(m_window->destinationList()->selectedCount(), 3);
        QCOMPARE(folderNames(ftp->uploadFolder()),
                 QStringList({"a.htm.member.pw", "foreign.txt", "old.gif.someone.else"}));
        // Names are taken from the staging folder and looked up on the server, so each file must
        // have arrived under its staged name with the same contents.
        for (const QString &name : folderNames(m_staging))
            QCOMPARE(readFile(ftp->uploadFolder() + "/" + name), readFile(m_staging + "/" + name));
    }

    void convertRunsFromButtonMenuAndCtrlC()
    {
        writeFile(m_source + "/a.htm", "a");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        m_window->splash()->close(); // it would take the focus back
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString staged = m_staging + "/a.htm.member.pw";
        // The lambdas hold references to the test's locals and are called only within this test. A
        // QVERIFY inside one leaves just that lambda; the check in the loop below then fails
        // because no copy was made.
        const std::function<void()> ways[] = {
            [&] { convert(); },
            [&] { m_window->findChild<QAction *>("mnuConvert")->trigger(); },
            [&] {
                m_window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
                // Qt's item views have a Copy of their own on Ctrl+C. The key is sent to the list
                // itself, with the focus on it, to show that Convert still gets it.
                m_window->sourceList()->setFocus();
                QTest::keyClick(m_window->sourceList(), Qt::Key_C, Qt::ControlModifier);
            },
        };
        for (int i = 0; i < 3; ++i) {
            // The copy of the round before must go, or the check would pass although this way did
            // nothing.
            QFile::remove(staged);
            ways[i]();
            QVERIFY2(QFile::exists(staged), qPrintable(QString::number(i)));
        }
    }

    // Two selected files that stage to one name: the first is copied, the
    // box names the other, its rival and the name, and nothing is uploaded.
    void collisionsAreReportedAndStopAutoUpload_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("autoRename");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("rival");
        QTest::addColumn<QString>("staged");
        QTest::newRow("Photo.JPG and photo.jpg")
            << QStringList{"Photo.JPG", "photo.jpg", "z.gif"} << false << "Photo.JPG" << "photo.jpg"
            << "photo.jpg.member.pw";
        QTest::newRow("INDEX.HTM and index.htm with Auto Rename")
            << QStringList{"INDEX.HTM", "index.htm"} << true << "INDEX.HTM" << "index.htm" << "index.html.member.pw";
    }
    void collisionsAreReportedAndStopAutoUpload()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, autoRename);
        QFETCH(QString, first);
        QFETCH(QString, rival);
        QFETCH(QString, staged);
        for (const QString &name : files)
            writeFile(m_source + "/" + name, name.toUtf8());
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        SettingsStore::write(keys::Setup, keys::AutoRename, autoRename ? " 1" : " 0");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(readFile(m_staging + "/" + staged), first.toUtf8());
        QCOMPARE(MessageBox::shown().size(), 1);
        const QString text = MessageBox::shown().constFirst().text;
        // The box shows the staged name with its password masked; the
        // staging list keeps it as it is on disk.
        QString shown = staged;
        shown.replace(".pw", ".****");
        QVERIFY2(text.contains(rival + ": stages to the same name " + shown + " as " + first), qPrintable(text));
        QVERIFY2(!text.contains(".pw"), qPrintable(text));
        QVERIFY(m_window->destinationList()->entries().contains(staged));
        QCOMPARE(m_window->destinationList()->selectedCount(), 0);
    }

    void linksOutOfTheSourceFolderAreNotStaged()
    {
        writeFile(m_source + "/page.htm", "page");
        QDir(m_root->path()).mkdir("home");
        writeFile(m_root->filePath("home/id_ed25519"), "PRIVATE KEY");
        // A relative link is resolved from the folder that holds it. This one leads to page.htm
        // beside it; the next climbs out of source into home.
        QVERIFY(QFile::link("page.htm", m_source + "/inside.htm"));
        QVERIFY(QFile::link("../home/id_ed25519", m_source + "/about.txt"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        // All three entries are listed, the outside link too. It is turned down during the run,
        // which is why the box can name it.
        QCOMPARE(m_window->sourceList()->count(), 3);

        convert();

        QCOMPARE(folderNames(m_staging), QStringList({"inside.htm.member.pw", "page.htm.member.pw"}));
        // The copy holds the contents of the file the link points to.
        QCOMPARE(readFile(m_staging + "/inside.htm.member.pw"), QByteArray("page"));
        QCOMPARE(MessageBox::shown().size(), 1);
        const QString text = MessageBox::shown().constFirst().text;
        QVERIFY2(text.contains("about.txt: is a link to a file outside the source folder"), qPrintable(text));
    }

    // With the staging folder equal to the source folder, Delete Before
    // Convert would delete the user's own files that end like staged copies.
    void sourceFolderAsStagingFolderIsRefused_data()
    {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("same path") << false;
        QTest::newRow("through a link") << true;
    }
    void sourceFolderAsStagingFolderIsRefused()
    {
        QFETCH(bool, throughALink);
        QString destination = m_source;
        if (throughALink) {
            // The two settings now differ as text but lead to one folder, so comparing the paths
            // as written would not notice it.
            destination = m_root->filePath("alias");
            QVERIFY(QFile::link(m_source, destination));
        }
        SettingsStore::write(keys::Dirs, keys::Destination, destination);
        SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1");
        writeFile(m_source + "/notes.member.pw", "my own notes");
        writeFile(m_source + "/a.htm", "a");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        // The file with the staged ending survives and no a.htm.member.pw appears: the run was
        // refused before it deleted or copied anything.
        QCOMPARE(folderNames(m_source), QStringList({"a.htm", "notes.member.pw"}));
        QCOMPARE(readFile(m_source + "/notes.member.pw"), QByteArray("my own notes"));
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(MessageBox::shown().constFirst().text.contains("is the source folder"));
    }

    // Files that vanish between the listing and the copy, spread over a run
    // long enough for the copies to overlap: the box lists exactly them in
    // the order of the list, the list ends showing only the copies made, and
    // Auto Upload does not start.
    void failuresInTheMiddleOfALongRunEndAsOneBox()
    {
        // The number is padded to three digits, as in page007.htm, so that the order by name is
        // also the order by number.
        for (int i = 0; i < 300; ++i)
            writeFile(m_source + QString("/page%1.htm").arg(i, 3, 10, QChar('0')), QByteArray::number(i));
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        QList<CopyFailure> expected;
        QStringList staged;
        for (int i = 0; i < 300; ++i) {
            const QString name = QString("page%1.htm").arg(i, 3, 10, QChar('0'));
            // Takes out 5, 42, 79, 116, 153, 190, 227 and 264: 8 files fail and 292 are staged.
            // The last, 299, leaves 3 when divided by 37 and is therefore copied.
            if (i % 37 == 5) {
                QVERIFY(QFile::remove(m_source + '/' + name));
                // The reason is built with strerror() and not written out, since the system's
                // wording can differ. The failures are collected in list order, which the report
                // must keep.
                expected.append({name, "could not be read (" + QString::fromLocal8Bit(std::strerror(ENOENT)) + ')'});
            } else {
                staged.append(name + ".member.pw");
            }
        }
        std::sort(staged.begin(), staged.end(), fileNameLess);

        convert();

        QCOMPARE(MessageBox::shown().size(), 1);
        // The whole text is compared, so a missing, extra or misplaced failure shows.
        QCOMPARE(MessageBox::shown().constFirst().text, failureReport(expected));
        QCOMPARE(folderNames(m_staging), staged);
        QCOMPARE(m_window->destinationList()->entries(), staged);
        QCOMPARE(readFile(m_staging + "/page299.htm.member.pw"), QByteArray("299"));
        QCOMPARE(m_window->destinationList()->selectedCount(), 0);
        auto *progress = m_window->findChild<QProgressBar *>("FileCopyProgress");
        // Failed files count towards the maximum as well: 300, not 292.
        QCOMPARE(progress->maximum(), 300);
        QCOMPARE(progress->value(), 0);
    }

    // On a fast disk the run never returns to the event loop: the list must
    // be laid out and drawn by the run itself.
    void destinationListIsDrawnAsItGrows()
    {
        for (int i = 0; i < 20; ++i)
            writeFile(m_source + QString("/page%1.htm").arg(i, 2, 10, QChar('0')), "p");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        m_window->show();
        FileList *destination = m_window->destinationList();
        // One record per draw: how many rows the list had, and whether the last of them had a
        // place in the view.
        struct Draw {
            int rows;
            bool laidOut;
        };
        QList<Draw> draws;
        connect(destination, &FileList::drawn, this, [&] {
            // The newest row is the last to be laid out. visualRect() gives an invalid rectangle
            // for a row without a position, and also for the invalid index that an empty list
            // leads to.
            const QModelIndex last = destination->model()->index(destination->model()->rowCount() - 1, 0);
            draws.append({destination->model()->rowCount(), destination->visualRect(last).isValid()});
        });

        convert();

        QVERIFY(!draws.isEmpty());
        // The first draw must come with the first copy. A list drawn only at the end would start
        // with 20 rows.
        QCOMPARE(draws.first().rows, 1);
        for (const Draw &draw : std::as_const(draws))
            QVERIFY(draw.laidOut);
        QCOMPARE(destination->count(), 20);
    }

    // The staging folder is read again at the end of every run, so a file
    // that another program put there meanwhile is listed and uploaded.
    void fileDroppedDuringARunIsUploaded()
    {
        const auto ftp = vurn::test::makeFtpTestServer("pyftpdlib");
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        SettingsStore::write(keys::GeoCitiesSetup, keys::Host, ftp->hostBox());
        SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, ftp->remoteUploadDir());
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        writeFile(m_source + "/a.htm", "a");
        writeFile(m_source + "/b.htm", "b");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        bool dropped = false;
        // The signal serves as a way into the middle of the run: the list is drawn while copies
        // are being made. The flag keeps the file from being written again at later draws, and
        // shows below that the drop took place.
        connect(m_window->destinationList(), &FileList::drawn, this, [&] {
            if (!dropped)
                writeFile(m_staging + "/dropped.txt", "from elsewhere");
            dropped = true;
        });

        convert();

        QVERIFY(dropped);
        QCOMPARE(MessageBox::shown().size(), 0);
        // dropped.txt was in neither folder when the window started, so it can be sent only if the
        // staging folder was read again before the upload.
        QCOMPARE(folderNames(ftp->uploadFolder()), QStringList({"a.htm.member.pw", "b.htm.member.pw", "dropped.txt"}));
        QCOMPARE(readFile(ftp->uploadFolder() + "/dropped.txt"), QByteArray("from elsewhere"));
    }

    // An old Latin-1 name from disk is staged under its own bytes, lower-cased
    // in its ASCII letters only.
    void latin1NameIsStagedByteForByte()
    {
        // A hex escape runs on as long as hex digits follow. The space here, and the dot in the
        // file names, end it after two digits.
        const QByteArray content = "caf\xE9 page";
        QVERIFY(writeRaw(m_source, "CAF\xC9.HTM", content));
        SettingsStore::write(keys::Setup, keys::AutoRename, " 1");
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(MessageBox::shown().size(), 0);
        // C9 is a capital letter in Latin-1 whose small form is E9. It must stay C9 while CAF
        // becomes caf, and Auto Rename makes .HTM into .html.
        QCOMPARE(rawNames(m_staging), QList<QByteArray>{"caf\xC9.html.member.pw"});
        QCOMPARE(readRaw(m_staging, "caf\xC9.html.member.pw"), content);
        // The list must hand out the bytes too, since the name as text can no longer lead back to
        // the file.
        QCOMPARE(m_window->destinationList()->rawEntry(0), QByteArray("caf\xC9.html.member.pw"));
    }

    // ... and sent to the server under those bytes, and deleted by them.
    void latin1NameIsUploadedByteForByte_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("pyftpdlib") << "pyftpdlib";
        QTest::newRow("vsftpd") << "vsftpd";
    }
    void latin1NameIsUploadedByteForByte()
    {
        QFETCH(QString, server);
        const auto ftp = vurn::test::makeFtpTestServer(server);
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        // Runs however the test ends, a failed check included. It is declared after the server and
        // so destroyed before it, while the upload folder can still be asked for.
        const auto clearUploads = qScopeGuard([&] { removeTree(ftp->uploadFolder()); });
        SettingsStore::write(keys::GeoCitiesSetup, keys::Host, ftp->hostBox());
        SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, ftp->remoteUploadDir());
        SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        SettingsStore::write(keys::Setup, keys::DeleteAfterUpload, " 1");
        const QByteArray content = vurn::test::everyByteValue();
        QVERIFY(writeRaw(m_source, "Caf\xE9.gif", content));
        // An ordinary name goes along, to show that the two kinds work together in one upload.
        QVERIFY(writeRaw(m_source, "plain.gif", "plain"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(MessageBox::shown().size(), 0);
        QCOMPARE(rawNames(ftp->uploadFolder()),
                 (QList<QByteArray>{"caf\xE9.gif.member.pw", "plain.gif.member.pw"}));
        QCOMPARE(readRaw(ftp->uploadFolder(), "caf\xE9.gif.member.pw"), content);
        // Delete After Upload finds and deletes the copy by its bytes too.
        QCOMPARE(rawNames(m_staging), QList<QByteArray>());
    }
};

VURN_TEST_MAIN(TestConvert)
#include "tst_convert.moc"
