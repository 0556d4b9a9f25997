#include "support/storedsettings.h"
#include "support/ftpservers.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "ui/filelist.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

using namespace vurn;
using vurn::test::readFile;
using vurn::test::writeFile;

namespace {

QStringList folderNames(const QString &folder)
{
    return listFolder(folder, "*.*").value_or(QStringList());
}

} // namespace

class TestConvert : public QObject
{
    Q_OBJECT
private:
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
    void convert()
    {
        m_window->findChild<QPushButton *>("btnConvert")->click();
    }

private slots:
    void init()
    {
        MessageBox::clear();
        m_root = std::make_unique<QTemporaryDir>();
        m_source = m_root->filePath("source");
        m_staging = m_root->filePath("staging");
        QDir().mkpath(m_source);
        QDir().mkpath(m_staging);
        QVERIFY(vurn::test::storeMember("member", "pw", "me@example.org"));
        QVERIFY(vurn::test::storeFolders(m_source, m_staging));
        QVERIFY(SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 0"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoRename, " 0"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 0"));
    }

    void cleanup()
    {
        m_window.reset();
    }

    void nothingSelectedConvertsEveryEntry()
    {
        QByteArray everyByte;
        for (int i = 0; i < 256; ++i)
            everyByte.append(char(i));
        QVERIFY(writeFile(m_source + "/Index.HTM", "<html>"));
        QVERIFY(writeFile(m_source + "/Logo.GIF", everyByte));
        QVERIFY(writeFile(m_source + "/page.htm", "page"));
        QVERIFY(writeFile(m_staging + "/foreign.txt", "not ours"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(MessageBox::shown().size(), 0);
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
        QCOMPARE(progress->value(), 0);
        QCOMPARE(progress->maximum(), 3);
    }

    void onlySelectedEntriesConvertAndReplaceEarlierCopies()
    {
        QVERIFY(writeFile(m_source + "/a.htm", "new a"));
        QVERIFY(writeFile(m_source + "/b.htm", "new b"));
        QVERIFY(writeFile(m_source + "/c.htm", "new c"));
        QVERIFY(writeFile(m_staging + "/b.htm.member.pw", "old b"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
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
        QTest::newRow("plain") << "member" << "pw"
                               << QStringList({"old.gif.member.pw", "x.member.pw"})
                               << QStringList({"old.gif.other.pw", "old.gif.member.oldpw", "x.member.pw.bak",
                                               "old.gif.MEMBER.pw"});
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
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, member));
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, password));
        QVERIFY(SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1"));
        QVERIFY(writeFile(m_source + "/new.gif", "n"));
        QVERIFY(writeFile(m_source + "/other.gif", "o"));
        for (const QString &name : deleted + kept)
            QVERIFY(writeFile(m_staging + "/" + name, "staged"));
        QDir(m_staging).mkdir("folder." + member + "." + password);
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        m_window->sourceList()->setSelected(0, true);

        convert();

        QStringList expected = kept;
        expected << "new.gif." + member + "." + password;
        std::sort(expected.begin(), expected.end(), fileNameLess);
        QCOMPARE(folderNames(m_staging), expected);
        QVERIFY(QFileInfo(m_staging + "/folder." + member + "." + password).isDir());
        // The list ends as the folder is: the deleted copies are gone from it.
        QCOMPARE(m_window->destinationList()->entries(), expected);
    }

    void failedCopiesAreListedAndStopAutoUpload()
    {
        QVERIFY(writeFile(m_source + "/a.htm", "a"));
        QVERIFY(writeFile(m_source + "/gone.htm", "g"));
        QVERIFY(writeFile(m_source + "/z.htm", "z"));
        QVERIFY(writeFile(m_staging + "/foreign.txt", "f"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        QFile::remove(m_source + "/gone.htm"); // vanished after it was listed

        convert();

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
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, "a/b"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1"));
        QVERIFY(writeFile(m_source + "/a.htm", "a"));
        QVERIFY(writeFile(m_staging + "/keep.txt", "k"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();

        convert();

        QCOMPARE(folderNames(m_staging), QStringList({"keep.txt"}));
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"source", "staging"}));
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(MessageBox::shown().constFirst().text.contains("\"/\""));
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
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, ftp->hostBox()));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, ftp->remoteUploadDir()));
        QVERIFY(writeFile(m_source + "/A.htm", "page a"));
        QVERIFY(writeFile(m_staging + "/foreign.txt", "not made by this run"));
        QVERIFY(writeFile(m_staging + "/old.gif.someone.else", "someone else's"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        m_window->destinationList()->setSelected(0, true);

        convert(); // returns when the upload window has closed again

        QCOMPARE(MessageBox::shown().size(), 0);
        QCOMPARE(m_window->destinationList()->selectedCount(), 3);
        QCOMPARE(folderNames(ftp->uploadFolder()),
                 QStringList({"a.htm.member.pw", "foreign.txt", "old.gif.someone.else"}));
        for (const QString &name : folderNames(m_staging))
            QCOMPARE(readFile(ftp->uploadFolder() + "/" + name), readFile(m_staging + "/" + name));
    }

    void convertRunsFromButtonMenuAndCtrlC()
    {
        QVERIFY(writeFile(m_source + "/a.htm", "a"));
        m_window = std::make_unique<ConvertVurn>();
        m_window->startUp();
        m_window->splash()->close(); // it would take the focus back
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString staged = m_staging + "/a.htm.member.pw";
        const std::function<void()> ways[] = {
            [&] { convert(); },
            [&] { m_window->findChild<QAction *>("mnuConvert")->trigger(); },
            [&] {
                m_window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
                m_window->sourceList()->setFocus();
                QTest::keyClick(m_window->sourceList(), Qt::Key_C, Qt::ControlModifier);
            },
        };
        for (int i = 0; i < 3; ++i) {
            QFile::remove(staged);
            ways[i]();
            QVERIFY2(QFile::exists(staged), qPrintable(QString::number(i)));
        }
    }
};

VURN_TEST_MAIN(TestConvert)
#include "tst_convert.moc"
