// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/notificationservice.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ftp/ftpclient.h"
#include "history/filehash.h"
#include "history/transferlog.h"
#include "history/transferlogwindow.h"
#include "history/uploadrecord.h"
#include "ui/desktopnotifier.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"

#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <functional>
#include <memory>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 60'000;
const QString MemberName = QStringLiteral("member");
const QString Password = QStringLiteral("Secret");
const QString Email = QStringLiteral("member@example.org");

QString staged(const QString &name)
{
    return name + u'.' + MemberName + u'.' + Password;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The staging folder and the destination list over it.
class Staging
{
public:
    Staging() { m_list.setFolder(m_dir.path()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    FileList *list() { return &m_list; }

    [[nodiscard]] bool put(const QString &name, const QByteArray &bytes)
    {
        if (!writeFile(m_dir.filePath(name), bytes))
            return false;
        m_list.refresh();
        m_list.selectAll();
        return true;
    }
    // Moves the file's modification time on, as staging it again would.
    [[nodiscard]] bool touchLater(const QString &name, int seconds)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::ReadWrite))
            return false;
        const QDateTime then = file.fileTime(QFileDevice::FileModificationTime).addSecs(seconds);
        return file.setFileTime(then, QFileDevice::FileModificationTime);
    }

private:
    QTemporaryDir m_dir;
    FileList m_list;
};

// The record and the log of one test, in a state folder of its own.
struct History {
    QTemporaryDir folder;
    QString recordPath = folder.filePath("uploads.sqlite");
    QString logPath = folder.filePath("transfers.log");
    std::unique_ptr<UploadRecord> record;
    std::unique_ptr<TransferLog> log;

    void open()
    {
        record = std::make_unique<UploadRecord>(recordPath);
        log = std::make_unique<TransferLog>(logPath);
    }
    UploadRequest options(bool skipUnchanged, DesktopNotifier *notifier = nullptr) const
    {
        UploadRequest options;
        options.member = {MemberName, Password, Email};
        options.fileSetName = QStringLiteral("Untitled");
        options.skipUnchanged = skipUnchanged;
        options.record = record.get();
        options.log = log.get();
        options.notifier = notifier;
        return options;
    }
    QString logText() const
    {
        log->flush();
        return QString::fromUtf8(readFile(logPath));
    }
};

// How one upload window ended.
struct Ending {
    int result = -1;
    int filesCounted = -1; // the value of the file-count bar
};

using WindowHook = std::function<void(Upload *)>;

// One upload through the real window, as the main window opens it. A window
// still open after the wait is stopped, so a failing test ends.
Ending runUpload(FileList *list, UploadRequest request, const WindowHook &hook = {})
{
    request.destination = list;
    Upload window(request);
    if (hook)
        hook(&window);
    Ending ending;
    QObject::connect(&window, &QDialog::finished, &window, [&](int result) {
        ending.result = result;
        ending.filesCounted = window.findChild<QProgressBar *>("FileUploadProgress")->value();
    });
    QTimer::singleShot(WaitMs, &window, [&] { window.findChild<QPushButton *>("btnStop")->click(); });
    window.exec();
    // The record writes on a thread of its own: what a test changes next
    // must come after the record is done with this upload, as it would for a
    // user, who is slower. A record that never settles fails the run.
    if (request.record) {
        QSignalSpy settled(request.record, &UploadRecord::settled);
        request.record->settle();
        if (!settled.wait(WaitMs))
            ending.result = -1;
    }
    return ending;
}

} // namespace

class TestUploadHistory : public QObject
{
    Q_OBJECT

private:
    PrivateBus m_bus;

    void useServer(const QString &hostBox, const QString &directory)
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, hostBox));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, directory));
    }

    [[nodiscard]] static bool startServer(VsftpdServer *ftp)
    {
        if (!ftp->start()) {
            qWarning() << ftp->errorString();
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bus.start());
        // The main window's notifier uses the session bus: this one, where
        // no service answers unless a test registers one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    }

    void init()
    {
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
    }

    // The record is opened once the main window is first drawn, not while
    // start-up keeps the window from the screen; it is then made and ready.
    void recordOpensOnceTheWindowIsDrawn()
    {
        QTemporaryDir root;
        const QString source = root.filePath("source"), destination = root.filePath("staging");
        QVERIFY(QDir().mkpath(source) && QDir().mkpath(destination));
        SettingsStore::write(keys::UserInfo, keys::Name, MemberName);
        SettingsStore::write(keys::UserInfo, keys::Password, Password);
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, Email);
        SettingsStore::write(keys::Dirs, keys::Source, source);
        SettingsStore::write(keys::Dirs, keys::Destination, destination);
        const QString recordPath = RecordStore::defaultPath();
        QFile::remove(recordPath);
        {
            ConvertVurn window;
            QVERIFY(window.startUp());
            QVERIFY(!QFile::exists(recordPath));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTRY_VERIFY(QFile::exists(recordPath));
        }
        RecordStore reader;
        const auto opened = reader.open(recordPath);
        QVERIFY(opened && opened->isEmpty());
        reader.close();
        QFile::remove(recordPath);
    }

    // The second upload of the same files: with the toggle on nothing goes
    // (the server is not even asked), with it off everything goes again.
    // The record is kept with the toggle off too.
    void secondUpload_data()
    {
        QTest::addColumn<bool>("firstSkips");
        QTest::addColumn<bool>("secondSkips");
        QTest::newRow("on, then on") << true << true;
        QTest::newRow("off, then on") << false << true;
        QTest::newRow("on, then off") << true << false;
        QTest::newRow("off, then off") << false << false;
    }
    void secondUpload()
    {
        QFETCH(bool, firstSkips);
        QFETCH(bool, secondSkips);
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        Staging staging;
        const QStringList names{staged("a.htm"), staged("b.gif"), staged("c.zip")};
        QVERIFY(staging.put(names[0], randomBytes(100, 1)));
        QVERIFY(staging.put(names[1], everyByteValue()));
        QVERIFY(staging.put(names[2], randomBytes(300'000, 2)));
        History history;
        history.open();

        const Ending first = runUpload(staging.list(), history.options(firstSkips));
        QCOMPARE(first.result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames(), names);
        QCOMPARE(first.filesCounted, 3);

        const Ending second = runUpload(staging.list(), history.options(secondSkips));
        QCOMPARE(second.result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames(), secondSkips ? names : names + names);
        // Passed over or sent, every file counts in the bar.
        QCOMPARE(second.filesCounted, 3);
        QCOMPARE(filesIn(ftp.uploadFolder()), names);
        for (const QString &name : names)
            QCOMPARE(readFile(ftp.uploadFolder() + u'/' + name), readFile(staging.path(name)));
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // An empty staging folder with the toggle on: the record has nothing to
    // answer, and the session logs on and off all the same.
    void emptyFolderWithToggleOn()
    {
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        Staging staging;
        History history;
        history.open();
        const Ending ending = runUpload(staging.list(), history.options(true));
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QCOMPARE(ending.filesCounted, 0);
        QVERIFY(ftp.storedNames().isEmpty());
        QVERIFY(history.logText().contains(QStringLiteral("QUIT")));
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // What changed is sent: another size, the same size with other content,
    // a file never sent. The same content staged again is passed over.
    void changedFilesAreSent()
    {
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        Staging staging;
        const QString grown = staged("grown.htm"), sameSize = staged("samesize.gif"),
                      restaged = staged("restaged.jpg"), untouched = staged("untouched.zip"),
                      added = staged("added.htm");
        QVERIFY(staging.put(grown, "<p>short</p>"));
        QVERIFY(staging.put(sameSize, randomBytes(4096, 3)));
        QVERIFY(staging.put(restaged, randomBytes(5000, 4)));
        QVERIFY(staging.put(untouched, randomBytes(70'000, 5)));
        History history;
        history.open();
        QCOMPARE(runUpload(staging.list(), history.options(true)).result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames().size(), 4);

        QVERIFY(staging.put(grown, "<p>a little longer</p>"));
        QVERIFY(staging.put(sameSize, randomBytes(4096, 33)));
        QVERIFY(staging.touchLater(sameSize, 5));
        QVERIFY(staging.put(restaged, randomBytes(5000, 4)));
        QVERIFY(staging.touchLater(restaged, 5));
        QVERIFY(staging.put(added, "new"));
        const Ending second = runUpload(staging.list(), history.options(true));
        QCOMPARE(second.result, int(QDialog::Accepted));
        QCOMPARE(second.filesCounted, 5);
        // In list order, which is by name. vsftpd writes its log from another
        // process, which may come a moment after the client has its reply.
        QTRY_COMPARE(ftp.storedNames().mid(4), (QStringList{added, grown, sameSize}));
        for (const QString &name : {added, grown, sameSize})
            QCOMPARE(readFile(ftp.uploadFolder() + u'/' + name), readFile(staging.path(name)));

        // The restaged file's new time is remembered: a third upload passes
        // everything over.
        QCOMPARE(runUpload(staging.list(), history.options(true)).result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames().size(), 7);
        const QString log = history.logText();
        QVERIFY2(log.contains("= skipped " + staged("restaged.jpg").replace(Password, "****") + " (5000 bytes, unchanged)"),
                 qPrintable(log));
    }

    // A session stopped in the middle of a big file has its earlier files
    // committed already, each in its own transaction: another connection to
    // the record reads them while the record is still open, so a program
    // killed at this point would keep them. The next upload sends the rest.
    void stoppedHalfWayRemembersWhatWasSent()
    {
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        Staging staging;
        const QString first = staged("1.htm"), second = staged("2.gif"), big = staged("3.zip");
        QVERIFY(staging.put(first, "one"));
        QVERIFY(staging.put(second, "two"));
        QVERIFY(staging.put(big, randomBytes(64 * 1024 * 1024, 6)));
        History history;
        history.open();
        QSignalSpy recorded(history.record.get(), &UploadRecord::recorded);

        const Ending stopped = runUpload(staging.list(), history.options(true), [](Upload *window) {
            auto *client = window->findChild<FtpClient *>("ftpGeoCities");
            QObject::connect(client, &FtpClient::transferProgress, window, [window](qint64 acknowledged, qint64 total) {
                // The big file is under way: stop.
                if (total > 1024 * 1024 && acknowledged > 0)
                    window->findChild<QPushButton *>("btnStop")->click();
            });
        });
        QCOMPARE(stopped.result, int(QDialog::Rejected));
        QTRY_COMPARE(recorded.count(), 2);
        QCOMPARE(recorded.at(0).at(0).toString(), first);
        QCOMPARE(recorded.at(1).at(0).toString(), second);

        RecordStore reader;
        QVERIFY(reader.open(history.recordPath));
        const ServerKey server{"127.0.0.1", ftp.port(), ftp.remoteUploadDir()};
        for (const QString &name : {first, second}) {
            const auto row = reader.find(server, name);
            QVERIFY(row && row->has_value());
            QCOMPARE((*row)->hash, *hashFile(staging.path(name)));
        }
        const auto none = reader.find(server, big);
        QVERIFY(none && !none->has_value());
        reader.close();

        const int storesBefore = int(ftp.storedNames().size());
        QCOMPARE(runUpload(staging.list(), history.options(true)).result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames().mid(storesBefore), QStringList{big});
        QCOMPARE(readFile(ftp.uploadFolder() + u'/' + big), readFile(staging.path(big)));
    }

    // The record is kept per server folder: the same files go to another
    // directory again, and to the first one not.
    void recordIsPerServerFolder()
    {
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        const QString other = ftp.uploadFolder() + "/other";
        QVERIFY(QDir().mkpath(other));
        QVERIFY(QFile::setPermissions(other, QFileDevice::Permissions(0x7777)));
        Staging staging;
        const QStringList names{staged("a.htm"), staged("b.htm")};
        QVERIFY(staging.put(names[0], "a"));
        QVERIFY(staging.put(names[1], "b"));
        History history;
        history.open();

        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        QCOMPARE(runUpload(staging.list(), history.options(true)).result, int(QDialog::Accepted));
        useServer(ftp.hostBox(), ftp.remoteUploadDir() + "/other");
        QCOMPARE(runUpload(staging.list(), history.options(true)).result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames(), names + names);
        QCOMPARE(filesIn(other), names);
        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        QCOMPARE(runUpload(staging.list(), history.options(true)).result, int(QDialog::Accepted));
        QCOMPARE(ftp.storedNames(), names + names);
    }

    // A record that is no database is set aside and a new one begun; the
    // upload is not held up and sends every file. Through the main window,
    // with the toggle from its menu: the message comes once the upload
    // window has closed.
    void damagedRecordIsSetAside()
    {
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        QTemporaryDir root;
        const QString source = root.filePath("source"), destination = root.filePath("staging");
        QVERIFY(QDir().mkpath(source) && QDir().mkpath(destination));
        const QStringList names{staged("a.htm"), staged("b.gif")};
        for (const QString &name : names)
            QVERIFY(writeFile(destination + u'/' + name, name.toUtf8()));
        const QString recordPath = RecordStore::defaultPath();
        QVERIFY(QDir().mkpath(QFileInfo(recordPath).absolutePath()));
        // What a record cut short looks like: the header's first words, then noise.
        const QByteArray damage = QByteArrayLiteral("SQLite format 3") + QByteArray(1, '\0') + randomBytes(5000, 7);
        QVERIFY(writeFile(recordPath, damage));
        SettingsStore::write(keys::UserInfo, keys::Name, MemberName);
        SettingsStore::write(keys::UserInfo, keys::Password, Password);
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, Email);
        SettingsStore::write(keys::Dirs, keys::Source, source);
        SettingsStore::write(keys::Dirs, keys::Destination, destination);
        useServer(ftp.hostBox(), ftp.remoteUploadDir());

        {
            ConvertVurn window;
            QVERIFY(window.startUp());
            window.show();
            auto *skip = window.findChild<QAction *>("mnuSkipUnchanged");
            QVERIFY(!skip->isChecked());
            skip->trigger();
            QCOMPARE(SettingsStore::read(keys::Setup, keys::SkipUnchanged), QString(" 1"));
            window.destinationList()->selectAll();
            QObject scope;
            QTimer::singleShot(WaitMs, &scope, [] {
                if (auto *upload = qobject_cast<Upload *>(QApplication::activeModalWidget()))
                    upload->findChild<QPushButton *>("btnStop")->click();
            });
            window.findChild<QPushButton *>("cmdUpload")->click();
            QCOMPARE(ftp.storedNames(), names);
            QCOMPARE(MessageBox::shown().size(), 1);
            const MessageBox::Shown told = MessageBox::shown().constFirst();
            QVERIFY2(told.text.contains("could not be read") && told.text.contains("set aside"), qPrintable(told.text));
            QCOMPARE(told.icon, QMessageBox::Warning);
        }
        // The damaged file kept as it was, beside a new record that works.
        const QStringList aside = QDir(QFileInfo(recordPath).absolutePath())
                                      .entryList({QFileInfo(recordPath).fileName() + ".damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(recordPath).absolutePath() + u'/' + aside.first()), damage);
        RecordStore reader;
        const auto opened = reader.open(recordPath);
        QVERIFY(opened && opened->isEmpty());
        const auto row = reader.find({"127.0.0.1", ftp.port(), ftp.remoteUploadDir()}, names.first());
        QVERIFY(row && row->has_value());
        reader.close();
        for (const QString &name : QDir(QFileInfo(recordPath).absolutePath()).entryList(QDir::Files))
            QFile::remove(QFileInfo(recordPath).absolutePath() + u'/' + name);
    }

    // The log of a session: the start with the server, every command as
    // sent and every reply, each STOR with its 226, each file's outcome,
    // and the end. Neither the PASS argument nor the member password ever
    // appears, in any letter case.
    void logOfASession()
    {
        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        useServer(ftp.hostBox(), ftp.remoteUploadDir());
        Staging staging;
        const QStringList names{staged("index.html"), staged("logo.gif")};
        QVERIFY(staging.put(names[0], "<html></html>"));
        QVERIFY(staging.put(names[1], randomBytes(2000, 8)));
        History history;
        history.open();
        QCOMPARE(runUpload(staging.list(), history.options(false)).result, int(QDialog::Accepted));

        const QString log = history.logText();
        QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
        // Each entry's time stamp aside.
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
        for (QString &line : lines)
            line.remove(stamp);
        QVERIFY2(lines.first().startsWith("==== Session of "), qPrintable(log));
        QVERIFY2(lines.first().endsWith(QString(": server 127.0.0.1 port %1, directory %2, no TLS")
                                            .arg(ftp.port())
                                            .arg(ftp.remoteUploadDir())),
                 qPrintable(lines.first()));
        // Every line of the session's one connection carries its number.
        QVERIFY2(lines.contains("[1] > USER anonymous"), qPrintable(log));
        QVERIFY2(lines.contains("[1] > PASS ****"), qPrintable(log));
        QVERIFY2(lines.contains("[1] > TYPE I"), qPrintable(log));
        QVERIFY2(lines.contains("[1] > QUIT"), qPrintable(log));
        // The probe's unknown command and its refusal read as what they are.
        const qsizetype probe = lines.indexOf(QStringLiteral("[1] > VURN \u2014 the reachability probe: a command "
                                                             "that no server knows, sent to see that the server "
                                                             "answers"));
        QVERIFY2(probe > 0 && probe + 1 < lines.size(), qPrintable(log));
        QVERIFY2(lines.at(probe + 1).startsWith("[1] < 500 ")
                     && lines.at(probe + 1).endsWith(QStringLiteral(" \u2014 the answer the reachability probe "
                                                                    "expects: the server is there and answers, "
                                                                    "no fault")),
                 qPrintable(lines.at(probe + 1)));
        for (const QString &name : names) {
            QString masked = name;
            masked.replace(Password, "****");
            const qsizetype store = lines.indexOf("[1] > STOR " + masked);
            QVERIFY2(store > 0, qPrintable(masked + "\n" + log));
            QVERIFY2(store + 2 < lines.size() && lines.at(store + 1).startsWith("[1] < 150 ")
                         && lines.at(store + 2).startsWith("[1] < 226 "),
                     qPrintable(log));
            const qint64 size = QFileInfo(staging.path(name)).size();
            QVERIFY2(lines.at(store + 3).startsWith(QString("[1] = sent %1 (%2 bytes in ").arg(masked).arg(size)),
                     qPrintable(lines.at(store + 3)));
        }
        // Nothing else of the session reads as a fault.
        QVERIFY2(lines.filter(QRegularExpression("^\\[\\d\\] ! ")).isEmpty(), qPrintable(log));
        QVERIFY2(lines.last().startsWith("==== End of session: 2 files sent ("), qPrintable(lines.last()));
        QVERIFY2(!log.contains(Password, Qt::CaseInsensitive), qPrintable(log));
        QVERIFY2(!log.contains(Email, Qt::CaseInsensitive), qPrintable(log));
    }

    // The word at the end of every session, received by a stand-in service
    // on a private bus, and the log's last line saying the same.
    void notificationAtTheEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("complete") << "complete" << "^2 files sent \\(5 B\\) in \\d+\\.\\d s$" << "";
        QTest::newRow("stopped") << "stopped" << "^Upload stopped: 0 files sent \\(0 B\\) in \\d+\\.\\d s, 2 not sent$"
                                 << "";
        QTest::newRow("failed") << "failed" << "^Upload failed: 0 files sent \\(0 B\\) in \\d+\\.\\d s, 2 not sent$"
                                << "^Cannot change to the directory \"/nowhere\": 550 ";
    }
    void notificationAtTheEnd()
    {
        QFETCH(QString, how);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        StandInService service;
        QVERIFY(service.registerOn(m_bus.address(), "vurn-test-service-" + how));
        const QString clientName = "vurn-test-client-" + how;
        DesktopNotifier notifier(QDBusConnection::connectToBus(m_bus.address(), clientName));
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);

        VsftpdServer ftp;
        QVERIFY(startServer(&ftp));
        useServer(ftp.hostBox(), how == "failed" ? QStringLiteral("/nowhere") : ftp.remoteUploadDir());
        Staging staging;
        QVERIFY(staging.put(staged("a.htm"), "aa"));
        QVERIFY(staging.put(staged("b.htm"), "bbb"));
        History history;
        history.open();
        if (how == "failed")
            MessageBox::setNextAnswer(QMessageBox::Cancel);
        const Ending ending = runUpload(staging.list(), history.options(false, &notifier), [how](Upload *window) {
            if (how != "stopped")
                return;
            auto *client = window->findChild<FtpClient *>("ftpGeoCities");
            QObject::connect(client, &FtpClient::loggedIn, window,
                             [window] { window->findChild<QPushButton *>("btnStop")->click(); });
        });
        QCOMPARE(ending.result, int(how == "complete" ? QDialog::Accepted : QDialog::Rejected));
        QVERIFY(!shown.isEmpty() || shown.wait(10'000));
        QCOMPARE(service.calls.size(), 1);
        const StandInService::Call call = service.calls.constFirst();
        QVERIFY2(QRegularExpression(summary).match(call.summary).hasMatch(), qPrintable(call.summary));
        if (body.isEmpty())
            QCOMPARE(call.body, QString());
        else
            QVERIFY2(QRegularExpression(body).match(call.body).hasMatch(), qPrintable(call.body));
        QVERIFY(!call.summary.contains(Password, Qt::CaseInsensitive));
        QVERIFY(!call.body.contains(Password, Qt::CaseInsensitive));

        const QStringList lines = history.logText().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.last(), "==== End of session: " + call.summary
                                   + (call.body.isEmpty() ? QString() : ": " + call.body));
        service.unregister();
        QDBusConnection::disconnectFromBus(clientName);
        QDBusConnection::disconnectFromBus("vurn-test-service-" + how);
    }

    // The toggle is the last of the Setup menu, off while nothing is stored,
    // and no toolbar button; the transfer log is the last of the Help menu
    // and opens one window, however often it is chosen.
    void menuEntries()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("source")) && QDir().mkpath(root.filePath("staging")));
        SettingsStore::write(keys::UserInfo, keys::Name, MemberName);
        SettingsStore::write(keys::UserInfo, keys::Password, Password);
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, Email);
        SettingsStore::write(keys::Dirs, keys::Source, root.filePath("source"));
        SettingsStore::write(keys::Dirs, keys::Destination, root.filePath("staging"));
        ConvertVurn window;
        QVERIFY(window.startUp());
        window.show();

        auto *setup = window.findChild<QMenu *>("mnuSetup");
        // The end of the toggles: Skip Unchanged Files, then Several Connections.
        const QList<QAction *> entries = setup->actions();
        QVERIFY(entries.size() >= 2);
        QAction *skip = entries.at(entries.size() - 2);
        QCOMPARE(skip->objectName(), QString("mnuSkipUnchanged"));
        QCOMPARE(entries.constLast()->objectName(), QString("mnuSeveralConnections"));
        QCOMPARE(skip->text(), QString("&Skip Unchanged Files"));
        QVERIFY(skip->isCheckable());
        QVERIFY(!skip->isChecked());
        QVERIFY(!window.findChild<QToolBar *>("tbvurnToolbar")->actions().contains(skip));
        // No other entry of the menu answers to S.
        for (QAction *other : setup->actions()) {
            if (other != skip)
                QVERIFY2(!other->text().contains("&S", Qt::CaseInsensitive), qPrintable(other->text()));
        }

        auto *help = window.findChild<QMenu *>("mnuHelp");
        QAction *log = help->actions().constLast();
        QCOMPARE(log->objectName(), QString("mnuTransferLog"));
        QCOMPARE(log->text(), QString("Transfer &Log"));
        log->trigger();
        QTRY_COMPARE(window.findChildren<TransferLogWindow *>().size(), 1);
        TransferLogWindow *logWindow = window.findChildren<TransferLogWindow *>().constFirst();
        QVERIFY(logWindow->isVisible());
        QVERIFY(!logWindow->isModal());
        log->trigger();
        QCOMPARE(window.findChildren<TransferLogWindow *>().size(), 1);
        logWindow->close();
        QTRY_COMPARE(window.findChildren<TransferLogWindow *>().size(), 0);
        log->trigger();
        QTRY_COMPARE(window.findChildren<TransferLogWindow *>().size(), 1);
    }

    // With a stored " 1" the toggle starts on, and the upload passes over
    // what the record knows.
    void storedToggleStartsOn()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("source")) && QDir().mkpath(root.filePath("staging")));
        SettingsStore::write(keys::UserInfo, keys::Name, MemberName);
        SettingsStore::write(keys::UserInfo, keys::Password, Password);
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, Email);
        SettingsStore::write(keys::Dirs, keys::Source, root.filePath("source"));
        SettingsStore::write(keys::Dirs, keys::Destination, root.filePath("staging"));
        SettingsStore::write(keys::Setup, keys::SkipUnchanged, " 1");
        ConvertVurn window;
        QVERIFY(window.startUp());
        QVERIFY(window.findChild<QAction *>("mnuSkipUnchanged")->isChecked());
    }
};

VURN_TEST_MAIN(TestUploadHistory)
#include "tst_uploadhistory.moc"
