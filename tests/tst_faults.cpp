// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/modalscript.h"
#include "support/storedsettings.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "support/tmpfsmount.h"

#include "app/convertvurn.h"
#include "core/currentfileset.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "filesets/filemanager.h"
#include "filesets/filesetcommands.h"
#include "filesets/filesetfile.h"
#include "ftp/ftpclient.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

using namespace vurn;
using vurn::test::TmpfsMount;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 30'000;
const QString MemberName = QStringLiteral("member");
const QString Password = QStringLiteral("secret");




// Every name in the folder with a hash of its bytes, hidden files included, so
// that a comparison shows anything added, removed or changed.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        files.insert(name, QCryptographicHash::hash(readFile(folder + '/' + name), QCryptographicHash::Sha256));
    return files;
}

QString staged(const QString &name)
{
    return name + '.' + MemberName + '.' + Password;
}

// A staged name as the window and its boxes show it: the password masked.
QString shownAs(const QString &name)
{
    QString shown = name;
    return shown.replace(Password, QStringLiteral("****"));
}

// What the main window hands the upload window, Delete After Upload on.
UploadRequest requestFor(FileList *list)
{
    UploadRequest request;
    request.destination = list;
    request.member = {MemberName, Password, QStringLiteral("me@example.org")};
    request.fileSetName = QStringLiteral("Untitled");
    request.deleteAfterUpload = true;
    return request;
}

QString shownTexts()
{
    QStringList texts;
    for (const MessageBox::Shown &box : MessageBox::shown())
        texts << box.title + ": " + box.text;
    return texts.join("\n---\n");
}

enum class UploadFault {
    KilledMidTransfer,
    ClosedDuringQuit,
    ClosedBeforeGreeting,
    Silent,
    NeverAccepted,
    Refused,
    Unresolvable,
};

} // namespace

Q_DECLARE_METATYPE(UploadFault)

class TestFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_folder; // this case's own folder below the root

    [[nodiscard]] static bool storeMember()
    {
        return vurn::test::storeMember(MemberName, Password, "me@example.org");
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + "-"
                            + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        m_folder = m_root.filePath(tag);
        QVERIFY(QDir().mkpath(m_folder));
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
        // Each fault as it is reported, with no try again before it.
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, " 0"));
    }

    void cleanup() { QVERIFY(QApplication::activeModalWidget() == nullptr); }

    // Each way a session can break off before it is done: the user is told
    // what happened in the error dialog, Cancel closes the window, and with
    // Delete After Upload on every staged copy is still there, unchanged.
    void uploadFault_data()
    {
        QTest::addColumn<UploadFault>("fault");
        QTest::addColumn<QString>("told");
        // Which connection notices the kill first is a race; either way the
        // report names the file.
        QTest::newRow("vsftpd killed during a transfer")
            << UploadFault::KilledMidTransfer << "\"big.zip.member.****\"";
        QTest::newRow("server gone during QUIT") << UploadFault::ClosedDuringQuit << "without answering QUIT";
        QTest::newRow("server gone before the greeting")
            << UploadFault::ClosedBeforeGreeting << "The server 127.0.0.1 closed the connection";
        QTest::newRow("server that answers nothing") << UploadFault::Silent << "did not answer with its greeting";
        QTest::newRow("connection never accepted") << UploadFault::NeverAccepted << "took longer than";
        QTest::newRow("connection refused") << UploadFault::Refused << "Cannot connect to 127.0.0.1 port";
        QTest::newRow("host name that does not resolve")
            << UploadFault::Unresolvable << "vurn-upload-test.invalid";
    }
    void uploadFault()
    {
        QFETCH(UploadFault, fault);
        QFETCH(QString, told);

        std::unique_ptr<FtpTestServer> server;
        ScriptedFtpPeer peer;
        HangingListener hanging;
        QString host;
        switch (fault) {
        case UploadFault::KilledMidTransfer:
            server = makeFtpTestServer("vsftpd");
            QVERIFY2(server->start(), qPrintable(server->errorString()));
            host = server->hostBox();
            break;
        case UploadFault::ClosedDuringQuit:
            QVERIFY(peer.start());
            peer.setHandler("QUIT", [&](const QByteArray &) { peer.closeControl(); });
            host = peer.hostBox();
            break;
        case UploadFault::ClosedBeforeGreeting:
        case UploadFault::Silent:
            QVERIFY(peer.start());
            peer.setGreeting({});
            host = peer.hostBox();
            break;
        case UploadFault::NeverAccepted:
            QVERIFY(hanging.isValid());
            host = QString("127.0.0.1:%1").arg(hanging.port());
            break;
        case UploadFault::Refused:
            host = QString("127.0.0.1:%1").arg(unusedPort());
            break;
        case UploadFault::Unresolvable:
            // No name under .invalid ever resolves.
            host = "vurn-upload-test.invalid";
            break;
        }
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, host));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir,
                                     server ? server->remoteUploadDir() : QString("/upload")));

        const QString stagingFolder = m_folder + "/staging";
        QVERIFY(QDir().mkpath(stagingFolder));
        // Big enough that the kill lands while loopback's buffers still hold
        // only a part of it.
        const qsizetype bigSize = fault == UploadFault::KilledMidTransfer ? 48 * 1024 * 1024 : 4096;
        QVERIFY(writeFile(stagingFolder + '/' + staged("big.zip"), randomBytes(bigSize, 11)));
        QVERIFY(writeFile(stagingFolder + '/' + staged("later.gif"), "later"));
        QVERIFY(writeFile(stagingFolder + "/foreign.txt", "not selected"));
        const auto before = snapshot(stagingFolder);
        FileList list;
        QVERIFY(list.setFolder(stagingFolder));
        list.setSelected(int(list.entries().indexOf(staged("big.zip"))), true);
        list.setSelected(int(list.entries().indexOf(staged("later.gif"))), true);
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        Upload window(requestFor(&list));
        auto *client = window.findChild<FtpClient *>("ftpGeoCities");
        QVERIFY(client);
        // The waits of a real session are a minute long; the reactions to
        // them are what this case looks at.
        client->setTimeouts({2000, 2000, 2000});
        if (fault == UploadFault::KilledMidTransfer) {
            connect(client, &FtpClient::transferProgress, &window, [&](qint64 sent, qint64) {
                if (sent > 0 && server->isRunning())
                    server->stop();
            });
        }
        window.show();
        if (fault == UploadFault::ClosedBeforeGreeting) {
            QTRY_VERIFY_WITH_TIMEOUT(peer.hasControlClient() || !window.isVisible(), WaitMs);
            peer.closeControl();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);

        QCOMPARE(window.result(), int(QDialog::Rejected));
        // Cut off in the middle of a file, the user is also told that the
        // server may hold it cut short; with files not sent, that they are
        // selected, and offered to be sent.
        const bool allSent = fault == UploadFault::ClosedDuringQuit;
        const qsizetype boxes = (fault == UploadFault::KilledMidTransfer ? 2 : 1) + (allSent ? 0 : 1);
        QVERIFY2(MessageBox::shown().size() == boxes, qPrintable(shownTexts()));
        if (fault == UploadFault::KilledMidTransfer)
            QVERIFY2(MessageBox::shown().at(1).text.contains('"' + shownAs(staged("big.zip")) + '"'), qPrintable(shownTexts()));
        if (!allSent) {
            QCOMPARE(MessageBox::shown().constLast().text,
                     QString("2 files were not sent. They are selected in the staging list."));
            QCOMPARE(list.selectedCount(), 2);
        }
        const MessageBox::Shown box = MessageBox::shown().constFirst();
        QVERIFY2(box.text.startsWith("Connection Error\r\n"), qPrintable(box.text));
        QVERIFY2(box.text.contains(told), qPrintable(box.text));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
        // Nothing of the user's is lost: no staged copy deleted or changed,
        // and the list still shows them all.
        QCOMPARE(snapshot(stagingFolder), before);
        QCOMPARE(list.entries(), before.keys());

        if (fault == UploadFault::KilledMidTransfer) {
            QVERIFY(!server->isRunning());
            QVERIFY(!QFile::exists(server->uploadFolder() + '/' + staged("later.gif")));
        }
        if (fault == UploadFault::ClosedDuringQuit) {
            // Everything was sent before the server went away.
            QCOMPARE(peer.uploaded(staged("big.zip").toUtf8()), readFile(stagingFolder + '/' + staged("big.zip")));
            QCOMPARE(peer.uploaded(staged("later.gif").toUtf8()), QByteArray("later"));
        }
    }

    // Servers that answer out of turn, or slowly for ever: the session never
    // counts a file as sent that the server did not take, so Delete After
    // Upload deletes nothing unless every selected file went.
    void hostileServer_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("told"); // empty: the upload succeeds
        QTest::newRow("EPSV answered 150, then 226")
            << QByteArray("EPSV") << QByteArray("150 Ok to send data.\r\n226 Transfer complete.\r\n")
            << "answered EPSV with a preliminary reply";
        QTest::newRow("a reply with nothing outstanding")
            << QByteArray("TYPE") << QByteArray("200 Binary.\r\n226 Transfer complete.\r\n") << "answers no command";
        QTest::newRow("a second 150 to STOR") << QByteArray("STOR") << QByteArray("150 Ok.\r\n150 Again.\r\n")
                                              << "second preliminary reply";
        QTest::newRow("120 again and again during CWD") << QByteArray("CWD") << QByteArray("120 Wait.\r\n")
                                                        << "did not answer the command CWD within 1 s";
        // The first file is 1 MiB then, so that its size is checked.
        QTest::newRow("SIZE after 226 names other bytes")
            << QByteArray("SIZE") << QByteArray("213 1048000\r\n")
            << "The server holds 1048000 bytes of \"first.gif.member.****\" after storing it, not the 1048576 "
               "bytes sent";
        QTest::newRow("a real server that answers the probe 502") << QByteArray() << QByteArray() << "";
    }
    void hostileServer()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(QString, told);
        ScriptedFtpPeer peer;
        PyFtpdServer pyftpd;
        QString host;
        QTimer again;
        if (verb.isEmpty()) {
            pyftpd.setUnknownCommandCode(502);
            QVERIFY2(pyftpd.start(), qPrintable(pyftpd.errorString()));
            host = pyftpd.hostBox();
        } else {
            QVERIFY(peer.start());
            host = peer.hostBox();
            if (verb == "CWD") {
                again.setInterval(300);
                connect(&again, &QTimer::timeout, &peer, [&] { peer.send(reply); });
                peer.setHandler("CWD", [&](const QByteArray &) { again.start(); });
            } else {
                peer.setReply(verb, reply);
            }
        }
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, host));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, "/upload"));

        const QString stagingFolder = m_folder + "/staging";
        QVERIFY(QDir().mkpath(stagingFolder));
        const QByteArray first = randomBytes(verb == "SIZE" ? 1024 * 1024 : 70'000, 3);
        QVERIFY(writeFile(stagingFolder + '/' + staged("first.gif"), first));
        QVERIFY(writeFile(stagingFolder + '/' + staged("second.htm"), "second"));
        QVERIFY(writeFile(stagingFolder + "/foreign.txt", "not selected"));
        const auto before = snapshot(stagingFolder);
        FileList list;
        QVERIFY(list.setFolder(stagingFolder));
        list.selectAll();
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        Upload window(requestFor(&list));
        auto *client = window.findChild<FtpClient *>("ftpGeoCities");
        // The minute-long reply time-out shortened through its seam.
        client->setTimeouts({2000, 1000, 2000});
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
        again.stop();

        if (told.isEmpty()) {
            QCOMPARE(window.result(), int(QDialog::Accepted));
            QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
            QCOMPARE(readFile(pyftpd.uploadFolder() + '/' + staged("second.htm")), QByteArray("second"));
            QVERIFY(readFile(pyftpd.uploadFolder() + '/' + staged("first.gif")) == first);
            // Every file was sent: the staged copies are gone, the rest stays.
            QCOMPARE(QDir(stagingFolder).entryList(QDir::Files), QStringList{"foreign.txt"});
            return;
        }
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY2(!MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        const MessageBox::Shown box = MessageBox::shown().constFirst();
        QVERIFY2(box.text.startsWith("Connection Error\r\n"), qPrintable(box.text));
        QVERIFY2(box.text.contains(told), qPrintable(box.text));
        QCOMPARE(snapshot(stagingFolder), before);
        QCOMPARE(list.entries(), before.keys());
        QVERIFY(!peer.hasUpload(staged("second.htm").toUtf8()));
    }

    // A staged copy that cannot be sent, found only when its turn comes: a
    // FIFO put in its place after the list was read (opening it for reading
    // would wait for a writer for ever), a copy that has gone, or a name that
    // another program put into the staging folder and that would end the
    // STOR line early. Each is refused by name in the error dialog, nothing is
    // asked of the server for it, and nothing is deleted.
    void unusableStagedCopy_data()
    {
        QTest::addColumn<QByteArray>("name"); // the bytes on disk
        QTest::addColumn<QString>("change");  // after the list was read
        QTest::addColumn<QString>("shown");   // how the dialog names it
        QTest::addColumn<QString>("reason");
        const QByteArray suffix = staged(QString()).toUtf8();
        const QString missing = QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("FIFO") << "a.gif" + suffix << "fifo" << staged("a.gif") << "not a regular file";
        QTest::newRow("gone") << "a.gif" + suffix << "remove" << staged("a.gif") << missing;
        QTest::newRow("gone, Latin-1 name")
            << "a\xE9.gif" + suffix << "remove" << staged(QStringLiteral(u"a\uFFFD.gif")) << missing;
        QTest::newRow("line feed") << "a\nb.gif" + suffix << "none" << staged("a?b.gif") << "control character";
        QTest::newRow("carriage return")
            << "a\rb.gif" + suffix << "none" << staged("a?b.gif") << "control character";
    }
    void unusableStagedCopy()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, change);
        QFETCH(QString, shown);
        QFETCH(QString, reason);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, peer.hostBox()));
        const QString stagingFolder = m_folder + "/staging";
        QVERIFY(QDir().mkpath(stagingFolder));
        const QByteArray path = QFile::encodeName(stagingFolder) + '/' + name;
        FILE *file = std::fopen(path.constData(), "wb");
        QVERIFY(file && std::fputs("a", file) >= 0 && std::fclose(file) == 0);
        QVERIFY(writeFile(stagingFolder + '/' + staged("b.gif"), "b"));
        FileList list;
        QVERIFY(list.setFolder(stagingFolder));
        QCOMPARE(list.rawEntry(0), name); // sent first
        list.selectAll();
        if (change != "none")
            QCOMPARE(::unlink(path.constData()), 0);
        if (change == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        Upload window(requestFor(&list));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
        // The error, then the offer of the two files not sent.
        QVERIFY2(MessageBox::shown().size() == 2, qPrintable(shownTexts()));
        QVERIFY2(MessageBox::shown().at(1).text.startsWith("2 files were not sent."), qPrintable(shownTexts()));
        const QString text = MessageBox::shown().constFirst().text;
        QVERIFY2(text.startsWith("Connection Error\r\n") && text.contains(shownAs(shown)) && text.contains(reason)
                     && !text.contains(Password),
                 qPrintable(text));
        QVERIFY(!peer.verbs().contains("STOR"));
        // The window names the file as the list shows it, the password masked;
        // the list keeps the name as it is on disk.
        QCOMPARE(window.findChild<QLabel *>("lblCurrentFile")->toolTip(), shownAs(list.entryText(0)));
        QVERIFY(list.entryText(0).endsWith(Password));
        QCOMPARE(::access(path.constData(), F_OK) == 0, change != "remove");
        QCOMPARE(readFile(stagingFolder + '/' + staged("b.gif")), QByteArray("b"));
    }

    // Convert onto a staging folder that fills up: the copies that fit are
    // made, the one that does not is named with the reason, no half-written
    // copy is left under its staged name and the earlier copy it would have
    // replaced stays as it was.
    void convertOntoAFullDisk()
    {
        const QString source = m_folder + "/source";
        const QString stagingFolder = m_folder + "/staging";
        QVERIFY(QDir().mkpath(source));
        TmpfsMount mount(stagingFolder, "size=1m");
        REQUIRE_MOUNT(mount);
        QVERIFY(storeMember());
        QVERIFY(storeFolders(source, stagingFolder));
        QVERIFY(writeFile(source + "/a.htm", "page a"));
        QVERIFY(writeFile(source + "/big.gif", randomBytes(3 * 1024 * 1024, 5)));
        QVERIFY(writeFile(source + "/z.htm", "page z"));
        QVERIFY(writeFile(stagingFolder + "/big.gif.member.secret", "earlier copy"));

        ModalScript script; // start-up asks nothing with complete settings
        ConvertVurn window;
        window.startUp();
        QCOMPARE(script.seen(), QStringList());
        window.findChild<QPushButton *>("btnConvert")->click();

        QVERIFY2(MessageBox::shown().size() == 1, qPrintable(shownTexts()));
        const MessageBox::Shown box = MessageBox::shown().constFirst();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains("big.gif"), qPrintable(box.text));
        QVERIFY2(box.text.contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(box.text));
        QVERIFY2(!box.text.contains("a.htm") && !box.text.contains("z.htm"), qPrintable(box.text));
        const QStringList expected{"a.htm.member.secret", "big.gif.member.secret", "z.htm.member.secret"};
        QCOMPARE(QDir(stagingFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);
        QCOMPARE(readFile(stagingFolder + "/big.gif.member.secret"), QByteArray("earlier copy"));
        QCOMPARE(readFile(stagingFolder + "/a.htm.member.secret"), QByteArray("page a"));
        QCOMPARE(window.destinationList()->entries(), expected);
    }

    // A storage folder that cannot be written: every write is refused with a
    // message naming the file, the earlier FileSet stays whole and can still
    // be opened.
    void readOnlyFileSetStorage_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Save over the earlier FileSet") << "save";
        QTest::newRow("Save As under the earlier name") << "save as Pages";
        QTest::newRow("Save As under a new name") << "save as New";
        QTest::newRow("Delete") << "delete";
    }
    void readOnlyFileSetStorage()
    {
        QFETCH(QString, action);
        const QString store = m_folder + "/store";
        TmpfsMount mount(store, "size=64k");
        REQUIRE_MOUNT(mount);
        const QByteArray earlier = "Pages\r\nearlier.htm\r\n";
        QVERIFY(writeFile(store + "/Pages.vurn", earlier));
        QVERIFY(mount.makeReadOnly());
        CurrentFileSet current;
        current.setStorageFolder(store);
        current.setName("Pages");
        const QString sourceFolder = m_folder + "/source";
        QVERIFY(QDir().mkpath(sourceFolder));
        QVERIFY(writeFile(sourceFolder + "/earlier.htm", "e"));
        QVERIFY(writeFile(sourceFolder + "/new.htm", "n"));
        FileList source;
        QVERIFY(source.setFolder(sourceFolder));
        source.setSelected(1, true);

        QString title;
        QString file = store + "/Pages.vurn";
        if (action == "save") {
            saveFileSet(&source, &current, nullptr);
        } else {
            FileManager manager(action == "delete" ? FileManager::Mode::Open : FileManager::Mode::SaveAs, &source, &current);
            manager.show();
            auto *list = manager.findChild<QListWidget *>("FileSetList");
            QCOMPARE(list->count(), 1);
            list->setCurrentRow(0);
            if (action == "delete") {
                manager.findChild<QPushButton *>("bntDelete")->click();
                title = "vurn Delete Error";
                QCOMPARE(list->count(), 1);
            } else {
                const QString name = action.mid(QString("save as ").size());
                file = store + '/' + name + ".vurn";
                manager.findChild<QLineEdit *>("txtNFSFName")->setText(name);
                manager.findChild<QPushButton *>("btnOpenSave")->click();
                title = "vurn Save Error";
            }
            QVERIFY(manager.isVisible());
        }

        QVERIFY2(MessageBox::shown().size() == 1, qPrintable(shownTexts()));
        const MessageBox::Shown box = MessageBox::shown().constFirst();
        QCOMPARE(box.icon, QMessageBox::Critical);
        if (!title.isEmpty())
            QCOMPARE(box.title, title);
        QVERIFY2(box.text.contains(file), qPrintable(box.text));
        QCOMPARE(current.name(), QString("Pages"));
        QCOMPARE(QDir(store).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Pages.vurn"});
        QCOMPARE(readFile(store + "/Pages.vurn"), earlier);

        // The earlier FileSet still opens from the read-only folder.
        MessageBox::clear();
        FileManager opener(FileManager::Mode::Open, &source, &current);
        opener.show();
        opener.findChild<QListWidget *>("FileSetList")->setCurrentRow(0);
        opener.findChild<QPushButton *>("btnOpenSave")->click();
        QVERIFY(!opener.isVisible());
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QCOMPARE(source.selectedRows(), QList<int>{0});
    }

    // A settings file that is no INI file at all: start-up tells the user,
    // writes nothing over it, and goes on once the user has moved it away;
    // the moved file holds every byte it held.
    void settingsFileThatIsNotIni_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("random bytes") << randomBytes(64 * 1024, 3);
        QByteArray binary("\x7f" "ELF\x02\x01\x01", 7);
        binary += QByteArray(64, '\0') + "[Setup\n=x\n" + randomBytes(4096, 4);
        QTest::newRow("a binary file") << binary;
        QTest::newRow("one huge line") << QByteArray(4 * 1024 * 1024, 'A');
    }
    void settingsFileThatIsNotIni()
    {
        QFETCH(QByteArray, content);
        const QString path = SettingsStore::filePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, content));
        const QString kept = m_folder + "/vurn.ini.kept";

        int boxesBeforeSave = -1;
        bool unchangedAtSave = false;
        ModalScript script;
        script
            .then("UserInfo",
                  [&](QWidget *dialog) {
                      dialog->findChild<QLineEdit *>("ctrlUserName")->setText("member");
                      dialog->findChild<QLineEdit *>("ctrlUserPassword")->setText("pw");
                      dialog->findChild<QLineEdit *>("ctrlEmailAddress")->setText("me@example.org");
                      boxesBeforeSave = int(MessageBox::shown().size());
                      auto *save = dialog->findChild<QPushButton *>("btnSave");
                      save->click();
                      unchangedAtSave = readFile(path) == content && dialog->isVisible();
                      // What the user does on reading the message.
                      QFile::rename(path, kept);
                      save->click();
                  })
            .then("Dirs", ModalScript::saveFolders(QDir::currentPath(), m_folder));
        ConvertVurn window;
        window.startUp();

        QVERIFY2(script.problems().isEmpty(), qPrintable(script.problems().join('\n')));
        QVERIFY(script.finished());
        QVERIFY(unchangedAtSave);
        QCOMPARE(readFile(kept), content);
        // Every refused write said why and where, and only those were shown.
        QVERIFY(boxesBeforeSave >= 0);
        QVERIFY2(MessageBox::shown().size() == boxesBeforeSave + 1, qPrintable(shownTexts()));
        for (const MessageBox::Shown &box : MessageBox::shown()) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QVERIFY2(box.text.contains(path) && box.text.contains("not a settings file"), qPrintable(box.text));
        }
        // With the file out of the way, the store works again.
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name), QString("member"));
        QCOMPARE(window.member().emailAddress, QString("me@example.org"));
    }

    // Start-up reads a settings folder that cannot be written; a change the
    // user makes afterwards is refused with a message and the file stays as
    // it was.
    void readOnlySettingsFolder()
    {
        const QString source = m_folder + "/source";
        const QString stagingFolder = m_folder + "/staging";
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(stagingFolder));
        const QString settingsFolder = QFileInfo(SettingsStore::filePath()).absolutePath();
        TmpfsMount mount(settingsFolder, "size=64k");
        REQUIRE_MOUNT(mount);
        QVERIFY(storeMember());
        QVERIFY(storeFolders(source, stagingFolder));
        QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Graphics, "*.gif;"));
        QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Documents, "*.htm;"));
        QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Packed, "*.zip;"));
        QVERIFY(mount.makeReadOnly());
        const QByteArray before = readFile(SettingsStore::filePath());

        ModalScript script;
        ConvertVurn window;
        window.startUp();
        QCOMPARE(script.seen(), QStringList());
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QCOMPARE(window.sourceList()->folder(), source);
        QCOMPARE(window.member().name, MemberName);

        QAction *toggle = window.findChild<QAction *>("mnuAutoUpload");
        QVERIFY(!toggle->isChecked());
        toggle->trigger();
        QVERIFY2(MessageBox::shown().size() == 1, qPrintable(shownTexts()));
        const MessageBox::Shown box = MessageBox::shown().constFirst();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains("could not save its settings to " + SettingsStore::filePath()),
                 qPrintable(box.text));
        QVERIFY(!toggle->isChecked());
        QCOMPARE(readFile(SettingsStore::filePath()), before);

        // Once the folder can be written again, the refused change does not
        // turn up with the next read.
        QVERIFY(mount.makeWritable());
        QVERIFY(!SettingsStore::contains(keys::Setup, keys::AutoUpLoad));
        QVERIFY(!QSettings(SettingsStore::filePath(), QSettings::IniFormat).contains("Setup/AutoUpLoad"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name), MemberName);
    }

    // A FileSet file of 10 MB of random bytes beside a good one: the manager
    // lists both, opening the noise neither crashes nor hangs and changes no
    // selection it cannot make sense of, and the good FileSet still opens. The
    // time bound only guards against a freeze; it is no benchmark.
    void fileSetOfRandomBytes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("listed");
        const QByteArray noise = randomBytes(10 * 1024 * 1024, 9);
        QTest::newRow("random from the first byte") << noise << true;
        QTest::newRow("a name line, then random bytes") << "Noise\r\n" + noise << true;
        QByteArray oneLine = noise;
        oneLine.replace('\r', 'r').replace('\n', 'n');
        QTest::newRow("one line without a break") << oneLine << false;
    }
    void fileSetOfRandomBytes()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, listed);
        const QString store = m_folder + "/store";
        QVERIFY(QDir().mkpath(store));
        QVERIFY(writeFile(store + "/Noise.vurn", content));
        QVERIFY(writeFile(store + "/Pages.vurn", "Pages\r\nb.htm\r\n"));
        CurrentFileSet current;
        current.setStorageFolder(store);
        const QString sourceFolder = m_folder + "/source";
        QVERIFY(QDir().mkpath(sourceFolder));
        for (const char *name : {"a.htm", "b.htm", "c.gif"})
            QVERIFY(writeFile(sourceFolder + '/' + name, "x"));
        FileList source;
        QVERIFY(source.setFolder(sourceFolder));

        QElapsedTimer clock;
        clock.start();
        auto manager = std::make_unique<FileManager>(FileManager::Mode::Open, &source, &current);
        manager->show();
        QVERIFY(QTest::qWaitForWindowExposed(manager.get()));
        auto *list = manager->findChild<QListWidget *>("FileSetList");
        const auto pages = list->findItems("Pages", Qt::MatchExactly);
        QCOMPARE(pages.size(), 1);
        // A name line no file name could hold names nothing to open: it is
        // left out. Any other is listed, and opening it is tried.
        QCOMPARE(list->count(), listed ? 2 : 1);
        if (listed) {
            list->setCurrentRow(list->row(pages.first()) == 0 ? 1 : 0);
            manager->findChild<QPushButton *>("btnOpenSave")->click();
        }
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < 5'000, qPrintable(QString("listing and opening took %1 ms").arg(elapsed)));

        // The noise names no source file: if it opened, it selected nothing;
        // if it could not be read back under its name, the user was told.
        QCOMPARE(source.selectedCount(), 0);
        if (manager->isVisible()) {
            QVERIFY2(MessageBox::shown().size() == (listed ? 1 : 0), qPrintable(shownTexts()));
            if (listed)
                QCOMPARE(MessageBox::shown().constFirst().title, QString("vurn Open Error"));
            manager->reject();
        } else {
            QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        }
        manager.reset();
        QCOMPARE(readFile(store + "/Noise.vurn"), content);

        FileManager again(FileManager::Mode::Open, &source, &current);
        again.show();
        auto *againList = again.findChild<QListWidget *>("FileSetList");
        againList->setCurrentItem(againList->findItems("Pages", Qt::MatchExactly).value(0));
        again.findChild<QPushButton *>("btnOpenSave")->click();
        QVERIFY(!again.isVisible());
        QCOMPARE(source.selectedRows(), QList<int>{1});
        QCOMPARE(current.name(), QString("Pages"));
    }
};

VURN_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
