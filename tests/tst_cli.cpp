// SPDX-License-Identifier: GPL-3.0-or-later
// The program run from a script, as a script runs it: the real vurn, with no
// display at all, against real servers on loopback.
#include "support/coretestmain.h"
#include "support/ftpservers.h"
#include "support/isolatedenvironment.h"
#include "support/storedsettings.h"
#include "support/testfiles.h"
#include "support/tlsservers.h"

#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "filesets/filesetfile.h"
#include "ftp/certificatetrust.h"
#include "history/recordstore.h"
#include "history/transferlog.h"
#include "upload/trustedcertificatesettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTimer>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 60'000;
const QString Member = QStringLiteral("webber");
const QString Password = QStringLiteral("S3cretPw");
const QString Mask = QStringLiteral("webber.****");

struct Outcome {
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
};

// Where a script runs from cron or over ssh: no display of any kind.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

Outcome runVurn(const QStringList &arguments, const QProcessEnvironment &environment = withoutDisplay())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VURN_PROGRAM), arguments);
    Outcome outcome;
    outcome.finished = process.waitForFinished(WaitMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QString shown(const Outcome &run)
{
    return QStringLiteral("status %1\nstdout:\n%2\nstderr:\n%3").arg(run.status).arg(run.out, run.err);
}

// What each entry of a folder tree is: a file's bytes, time and mode, a
// folder's mode (SQLite makes its journal beside the record it reads, and
// takes it away again: the folder's time moves, nothing in it changes).
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray facts = QByteArray::number(int(info.permissions())) + ' ';
        if (info.isFile())
            facts += QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' '
                     + QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        files.insert(QDir(root).relativeFilePath(path), facts);
    }
    return files;
}

QList<QJsonObject> jsonEvents(const QString &out, bool *allParse)
{
    QList<QJsonObject> events;
    *allParse = true;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()
            || !document.object().value(QStringLiteral("event")).isString()) {
            *allParse = false;
            continue;
        }
        events.append(document.object());
    }
    return events;
}

QList<QJsonObject> eventsNamed(const QList<QJsonObject> &events, const QString &name)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events) {
        if (event.value(QStringLiteral("event")).toString() == name)
            found.append(event);
    }
    return found;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedEnvironment> m_environment;
    QString m_source;
    QString m_staging;
    // Source name -> its bytes.
    QMap<QString, QByteArray> m_files;

    // A member with a source folder of a few pages and pictures and an empty
    // staging folder, stored as the window's dialogs store them.
    [[nodiscard]] bool makeSite()
    {
        m_source = m_environment->root() + "/site";
        m_staging = m_environment->root() + "/staging";
        m_files = {{"Index.htm", everyByteValue()},
                   {"about.htm", randomBytes(5000, 1)},
                   {"Logo.GIF", randomBytes(70'000, 2)},
                   {"empty.txt", QByteArray()},
                   {"notes.html", randomBytes(1200, 3)}};
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            if (!writeFile(m_source + "/" + it.key(), it.value()))
                return false;
        }
        return QDir().mkpath(m_staging) && storeMember(Member, Password, "webber@example.org")
               && storeFolders(m_source, m_staging);
    }

    [[nodiscard]] static bool storeServer(const QString &hostBox, const QString &directory)
    {
        return settings::write(settings::ServerHost, hostBox) && settings::write(settings::ServerDirectory, directory);
    }

    // The name a source file is staged and sent under.
    static QString stagedName(const QString &source)
    {
        QString name = source.toLower();
        if (name == "index.htm")
            name += "l";
        return name + "." + Member + "." + Password;
    }

    static QString maskedName(const QString &source)
    {
        return stagedName(source).replace(Password, "****");
    }

    // The server holds every file of the site, byte for byte.
    [[nodiscard]] bool arrivedWhole(const FtpTestServer &server) const
    {
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            const QString path = server.uploadFolder() + "/" + stagedName(it.key());
            if (readFile(path) != it.value()) {
                qWarning("%s did not arrive whole", qPrintable(path));
                return false;
            }
        }
        return true;
    }

    static bool holdsPassword(const Outcome &run)
    {
        return run.out.contains(Password, Qt::CaseInsensitive) || run.err.contains(Password, Qt::CaseInsensitive);
    }

private slots:
    void init()
    {
        m_environment = std::make_unique<IsolatedEnvironment>();
    }

    void cleanup()
    {
        m_environment.reset();
    }

    // The whole way, as a script takes it: staged as Convert stages, sent as
    // Upload sends, logged and recorded as the window logs and records.
    void convertAndUploadArriveByteForByte()
    {
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));

        const Outcome run = runVurn({"--convert", "--upload"});
        QVERIFY2(run.finished && run.status == 0, qPrintable(shown(run)));
        QVERIFY(arrivedWhole(server));
        // Staged as Convert stages: every file under its upload name, the
        // sources untouched.
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            QCOMPARE(readFile(m_staging + "/" + stagedName(it.key())), it.value());
            QCOMPARE(readFile(m_source + "/" + it.key()), it.value());
        }
        // Without a terminal: a line per file, then the summary.
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            QVERIFY2(run.err.contains("sent " + maskedName(it.key()) + " ("), qPrintable(run.err));
        QVERIFY2(run.err.contains(QString("%1 sent, 0 skipped unchanged, 0 failed").arg(m_files.size())),
                 qPrintable(run.err));
        QVERIFY2(!holdsPassword(run), qPrintable(shown(run)));
        // The window's log, with its last line.
        const QString log = QString::fromUtf8(readFile(TransferLog::defaultPath()));
        QVERIFY2(log.contains(QString("%1 files sent").arg(m_files.size())), qPrintable(log));
        QVERIFY(!log.contains(Password));
        QVERIFY(QFile::exists(RecordStore::defaultPath()));
        // The stored toggles are left as they were.
        QVERIFY(!SettingsStore::contains(keys::Setup, keys::SkipUnchanged));
    }

    // The record the first run kept lets the second send nothing, whichever
    // way Skip Unchanged Files comes on.
    void secondRunSkipsUnchanged_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("--skip-unchanged") << false << QStringList{"--skip-unchanged"};
        QTest::newRow("stored toggle") << true << QStringList{};
    }

    void secondRunSkipsUnchanged()
    {
        QFETCH(bool, stored);
        QFETCH(QStringList, options);
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        QVERIFY(settings::write(settings::SkipUnchanged, stored));

        const Outcome first = runVurn(QStringList{"--convert", "--upload"} + options);
        QVERIFY2(first.finished && first.status == 0, qPrintable(shown(first)));
        const int storesBefore = int(server.storedNames().size());
        QCOMPARE(storesBefore, int(m_files.size()));

        const Outcome second = runVurn(QStringList{"--upload"} + options);
        QVERIFY2(second.finished && second.status == 0, qPrintable(shown(second)));
        QVERIFY2(second.err.contains(QString("0 sent, %1 skipped").arg(m_files.size())), qPrintable(second.err));
        QCOMPARE(int(server.storedNames().size()), storesBefore);

        // A file changed since is sent again, the others not; and with
        // --no-skip-unchanged every one is.
        QVERIFY(writeFile(m_staging + "/" + stagedName("about.htm"), randomBytes(5001, 9)));
        const Outcome third = runVurn(QStringList{"--upload"} + options);
        QVERIFY2(third.finished && third.status == 0, qPrintable(shown(third)));
        QVERIFY2(third.err.contains(QString("1 sent, %1 skipped").arg(m_files.size() - 1)), qPrintable(third.err));
        QCOMPARE(server.storedNames().mid(storesBefore), QStringList{stagedName("about.htm")});
        const Outcome every = runVurn({"--upload", "--no-skip-unchanged"});
        QVERIFY2(every.finished && every.status == 0, qPrintable(shown(every)));
        QVERIFY2(every.err.contains(QString("%1 sent, 0 skipped").arg(m_files.size())), qPrintable(every.err));
    }

    // A FileSet stages the files it names, as File > Open and Convert would.
    void fileSetArgument_data()
    {
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("two of the files") << QStringList{"about.htm", "Logo.GIF"}
                                          << QStringList{"about.htm", "Logo.GIF"} << 0 << QString();
        QTest::newRow("a name the folder lacks is passed over")
            << QStringList{"notes.html", "gone.htm"} << QStringList{"notes.html"} << 0 << QString();
        QTest::newRow("none of the files") << QStringList{"gone.htm"} << QStringList{} << 1
                                           << "names none of the files in the source folder";
    }

    void fileSetArgument()
    {
        QFETCH(QStringList, named);
        QFETCH(QStringList, staged);
        QFETCH(int, status);
        QFETCH(QString, message);
        QVERIFY(makeSite());
        // Named relative to the folder the script runs in.
        QVERIFY(QDir().mkpath("sets"));
        QVERIFY(writeFileSet(QDir::currentPath() + "/sets", "Pages", named));

        const Outcome run = runVurn({"--convert", "sets/Pages.vurn"});
        QVERIFY2(run.finished && run.status == status, qPrintable(shown(run)));
        QStringList expected;
        for (const QString &name : staged)
            expected.append(stagedName(name));
        expected.sort();
        QCOMPARE(QDir(m_staging).entryList(QDir::Files, QDir::Name), expected);
        if (!message.isEmpty())
            QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    // A FileSet that cannot be opened is told as Open tells it, and nothing
    // is staged.
    void unreadableFileSet()
    {
        QVERIFY(makeSite());
        const Outcome run = runVurn({"--convert", "missing.vurn"});
        QVERIFY2(run.finished && run.status == 2, qPrintable(shown(run)));
        QVERIFY2(run.err.startsWith("vurn: ") && run.err.count(u'\n') == 1, qPrintable(run.err));
        QVERIFY(QDir(m_staging).isEmpty());
    }

    // A dry run says what a run would stage, delete and send, and leaves
    // every file, the server, the record and the log as they were.
    void dryRunTouchesNothing()
    {
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        const Outcome first = runVurn({"--convert", "--upload"});
        QVERIFY2(first.finished && first.status == 0, qPrintable(shown(first)));
        // One source file changed, one new, one staged copy of another member.
        QVERIFY(writeFile(m_source + "/about.htm", randomBytes(4000, 7)));
        QVERIFY(writeFile(m_source + "/new.htm", randomBytes(300, 8)));
        QVERIFY(writeFile(m_staging + "/other.htm.someone.else", "theirs"));
        QVERIFY(settings::write(settings::DeleteBeforeConvert, true));

        const QStringList roots{m_source, m_staging, server.uploadFolder(), m_environment->configHome(),
                                m_environment->dataHome(), m_environment->stateHome()};
        QList<QMap<QString, QByteArray>> before;
        for (const QString &root : roots)
            before.append(snapshot(root));
        const QString protocolBefore = server.protocolLog();

        const Outcome run = runVurn({"--convert", "--upload", "--dry-run", "--delete-after-upload", "--skip-unchanged"});
        QVERIFY2(run.finished && run.status == 0, qPrintable(shown(run)));
        for (qsizetype i = 0; i < roots.size(); ++i)
            QCOMPARE(snapshot(roots.at(i)), before.at(i));
        QCOMPARE(server.protocolLog(), protocolBefore);
        // What it would do.
        QVERIFY2(run.err.contains("would stage new.htm as " + maskedName("new.htm")), qPrintable(run.err));
        QVERIFY2(run.err.contains("would delete " + maskedName("about.htm")), qPrintable(run.err));
        QVERIFY2(run.err.contains("would send " + maskedName("about.htm")), qPrintable(run.err));
        QVERIFY2(run.err.contains("would send " + maskedName("new.htm")), qPrintable(run.err));
        QVERIFY2(run.err.contains("would skip " + maskedName("notes.html")), qPrintable(run.err));
        QVERIFY2(run.err.contains("would send other.htm.someone.else"), qPrintable(run.err));
        QVERIFY2(!run.err.contains("would delete other.htm"), qPrintable(run.err));
        QVERIFY2(!holdsPassword(run), qPrintable(shown(run)));
    }

    // What is missing is named in one line with the dialog that sets it.
    void missingSettings_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("folders");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("line");
        const QString how = ". Set them in vurn's window: start vurn without --convert or --upload.\n";
        QTest::newRow("nothing, upload")
            << QStringList{"--upload"} << false << false << false
            << "vurn: Not set: member name, password, e-mail address (Setup > User Info); staging folder (Setup > "
               "Directories); upload server's host (Setup > GeoCities Server)" + how;
        QTest::newRow("nothing, convert")
            << QStringList{"--convert"} << false << false << false
            << "vurn: Not set: member name, password (Setup > User Info); source folder, staging folder (Setup > "
               "Directories)" + how;
        QTest::newRow("no server")
            << QStringList{"--convert", "--upload"} << true << true << false
            << "vurn: Not set: upload server's host (Setup > GeoCities Server). Set it in vurn's window: start vurn "
               "without --convert or --upload.\n";
        QTest::newRow("no folders, dry run")
            << QStringList{"--upload", "--dry-run"} << true << false << true
            << "vurn: Not set: staging folder (Setup > Directories). Set it in vurn's window: start vurn without "
               "--convert or --upload.\n";
    }

    void missingSettings()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, member);
        QFETCH(bool, folders);
        QFETCH(bool, server);
        QFETCH(QString, line);
        if (member)
            QVERIFY(storeMember(Member, Password, "webber@example.org"));
        if (folders)
            QVERIFY(storeFolders(m_environment->root(), m_environment->root() + "/cwd"));
        if (server)
            QVERIFY(storeServer("ftp://127.0.0.1:1", "/upload"));
        const Outcome run = runVurn(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err, line);
        QCOMPARE(run.out, QString());
    }

    // A folder that is set but cannot be read is a setting to change too.
    void unreadableStagingFolder()
    {
        QVERIFY(storeMember(Member, Password, "webber@example.org"));
        QVERIFY(storeFolders(m_environment->root(), m_environment->root() + "/no-such-folder"));
        QVERIFY(storeServer("ftp://127.0.0.1:1", "/upload"));
        const Outcome run = runVurn({"--upload", "--json"});
        QVERIFY2(run.finished && run.status == 2, qPrintable(shown(run)));
        QVERIFY2(run.err.contains("no-such-folder") && run.err.contains("under Setup > Directories"),
                 qPrintable(run.err));
        QCOMPARE(run.err.count(u'\n'), 1);
    }

    // A staging folder that is the source folder is refused as the window
    // refuses it: staging always, sending only where Delete After Upload
    // would delete there.
    void stagingFolderIsSourceFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("convert") << QStringList{"--convert"} << 2;
        QTest::newRow("upload, delete after") << QStringList{"--upload", "--delete-after-upload"} << 2;
        QTest::newRow("upload, keep") << QStringList{"--upload", "--keep-staged"} << 0;
    }

    void stagingFolderIsSourceFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeFolders(m_source, m_source));
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        const QMap<QString, QByteArray> before = snapshot(m_source);
        const Outcome run = runVurn(arguments);
        QVERIFY2(run.finished && run.status == status, qPrintable(shown(run)));
        QCOMPARE(snapshot(m_source), before);
        if (status == 2) {
            QVERIFY2(run.err.contains("The destination folder is the source folder"), qPrintable(run.err));
            QVERIFY(server.storedNames().isEmpty());
        } else {
            QCOMPARE(server.storedNames().size(), m_files.size());
        }
    }

    // A certificate that fails verification is refused with its fingerprint
    // and the option that trusts it; trusted with it, the upload goes on, and
    // the trust is kept as the dialog's Always trust keeps it.
    void untrustedCertificate()
    {
        TestCertificates certificates;
        QVERIFY2(certificates.make(), qPrintable(certificates.errorString()));
        TlsVsftpdServer server({certificates.certificateFile(TestCertificates::Untrusted),
                                certificates.keyFile(TestCertificates::Untrusted)});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        QProcessEnvironment environment = withoutDisplay();
        environment.insert("SSL_CERT_FILE", certificates.caFile());
        const QString fingerprint = sha256Fingerprint(certificates.certificate(TestCertificates::Untrusted));

        const Outcome refused = runVurn({"--convert", "--upload"}, environment);
        QVERIFY2(refused.finished && refused.status == 2, qPrintable(shown(refused)));
        QVERIFY2(refused.err.contains(fingerprint) && refused.err.contains("--trust-certificate " + fingerprint),
                 qPrintable(refused.err));
        QVERIFY(QDir(server.uploadFolder()).isEmpty());
        QVERIFY(!storedTrustedCertificates().trustedFingerprint("127.0.0.1", server.port()));

        // Another certificate's fingerprint trusts nothing.
        QString other = fingerprint;
        other[0] = other[0] == u'0' ? u'1' : u'0';
        const Outcome wrong = runVurn({"--upload", "--trust-certificate", other}, environment);
        QVERIFY2(wrong.finished && wrong.status == 2, qPrintable(shown(wrong)));
        QVERIFY2(wrong.err.contains("is not the certificate"), qPrintable(wrong.err));

        // Typed in lower case and without colons, as a script may have it.
        const Outcome trusted =
            runVurn({"--upload", "--trust-certificate", fingerprint.toLower().remove(u':')}, environment);
        QVERIFY2(trusted.finished && trusted.status == 0, qPrintable(shown(trusted)));
        QVERIFY(arrivedWhole(server));
        QCOMPARE(storedTrustedCertificates().trustedFingerprint("127.0.0.1", server.port()).value_or(QString()),
                 fingerprint);

        const Outcome remembered = runVurn({"--upload"}, environment);
        QVERIFY2(remembered.finished && remembered.status == 0, qPrintable(shown(remembered)));
        QVERIFY2(remembered.err.contains("encrypted with TLS"), qPrintable(remembered.err));
    }

    // A host box without a scheme meeting a server without TLS: the window
    // would ask; a script is refused unless it allows plain FTP.
    void serverWithoutTls()
    {
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.address(), server.remoteUploadDir()));
        const Outcome refused = runVurn({"--convert", "--upload"});
        QVERIFY2(refused.finished && refused.status == 2, qPrintable(shown(refused)));
        QVERIFY2(refused.err.contains("--allow-plain"), qPrintable(refused.err));
        QVERIFY(server.storedNames().isEmpty());
        const Outcome allowed = runVurn({"--upload", "--allow-plain"});
        QVERIFY2(allowed.finished && allowed.status == 0, qPrintable(shown(allowed)));
        QVERIFY(arrivedWhole(server));
        // For that run only.
        const Outcome again = runVurn({"--upload"});
        QVERIFY2(again.finished && again.status == 2, qPrintable(shown(again)));
    }

    // A server whose sessions die in the middle of a big file: the command
    // line tries again as the window does, with the stored number of tries
    // and the first wait, says so, and the file arrives whole, its rest
    // after REST.
    void triesAgainAsTheWindowDoes()
    {
        VsftpdServer server;
        // Two seconds for the big file, so that it is caught in the middle.
        server.setMostRate(2 * 1024 * 1024);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        m_files.insert("Big.zip", randomBytes(4 * 1024 * 1024, 9));
        QVERIFY(writeFile(m_source + "/Big.zip", m_files.value("Big.zip")));
        QVERIFY(storeServer("ftp://" + server.address(), server.remoteUploadDir()));
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, " 3"));

        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        const QString held = server.uploadFolder() + "/" + stagedName("Big.zip");
        int killed = 0;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (QFileInfo(held).size() >= 1024 * 1024) {
                watch.stop();
                killed = server.killSessions();
            }
        });
        watch.start();
        process.start(QStringLiteral(VURN_PROGRAM), {"--convert", "--upload", "--json"});
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, WaitMs);
        const Outcome run{true, process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                          QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(process.readAllStandardError())};
        QVERIFY(killed >= 1);
        QVERIFY2(run.status == 0, qPrintable(shown(run)));
        bool allParse = false;
        const QList<QJsonObject> events = jsonEvents(run.out, &allParse);
        QVERIFY2(allParse, qPrintable(run.out));
        const QList<QJsonObject> retrying = eventsNamed(events, "retrying");
        QVERIFY2(!retrying.isEmpty(), qPrintable(run.out));
        QCOMPARE(retrying.first().value("attempt").toInt(), 1);
        QCOMPARE(retrying.first().value("of").toInt(), 3);
        QCOMPARE(retrying.first().value("wait").toInt(), 2);
        QVERIFY(arrivedWhole(server));
        QVERIFY2(server.protocolLog().contains("\"REST "), qPrintable(server.protocolLog().right(2000)));
        QVERIFY2(!holdsPassword(run), qPrintable(shown(run)));
    }

    // A file the server refuses ends the upload with 1, naming it and the
    // files left unsent.
    void refusedFileIsNamed()
    {
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        // No file can be stored where a folder of its name is.
        QVERIFY(QDir().mkpath(server.uploadFolder() + "/" + stagedName("Logo.GIF")));
        const Outcome run = runVurn({"--convert", "--upload", "--connections", "1", "--delete-after-upload"});
        QVERIFY2(run.finished && run.status == 1, qPrintable(shown(run)));
        QVERIFY2(run.err.contains("Cannot store \"" + maskedName("Logo.GIF") + "\""), qPrintable(run.err));
        QVERIFY2(run.err.contains(maskedName("Logo.GIF")) && run.err.contains("not sent"), qPrintable(run.err));
        // Files before it in the list's order went; nothing was deleted.
        QCOMPARE(readFile(server.uploadFolder() + "/" + stagedName("about.htm")), m_files.value("about.htm"));
        QCOMPARE(QDir(m_staging).entryList(QDir::Files).size(), m_files.size());
        QVERIFY2(!holdsPassword(run), qPrintable(shown(run)));
    }

    // Ctrl+C mid-file stops as Stop does: 130, the file cut short named,
    // nothing deleted although Delete After Upload is on.
    void interruptMidFile()
    {
        PyFtpdServer server;
        server.setReadLimit(256 * 1024);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        m_files.insert("a-big.zip", randomBytes(16 << 20, 4));
        QVERIFY(writeFile(m_source + "/a-big.zip", m_files.value("a-big.zip")));
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        QVERIFY(settings::write(settings::DeleteAfterUpload, true));
        const Outcome staged = runVurn({"--convert"});
        QVERIFY2(staged.finished && staged.status == 0, qPrintable(shown(staged)));

        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        process.start(QStringLiteral(VURN_PROGRAM), {"--upload", "--json", "--connections", "1"});
        QVERIFY(process.waitForStarted());
        QString out;
        const QString bigOnServer = server.uploadFolder() + "/" + stagedName("a-big.zip");
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(process.readAllStandardOutput()),
                                  out.contains("\"file-started\"") && QFileInfo(bigOnServer).size() > 0),
                                 WaitMs);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(WaitMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 130);
        QVERIFY2(err.contains("while \"" + maskedName("a-big.zip") + "\" was being sent"), qPrintable(err));
        QVERIFY(QFileInfo(bigOnServer).size() < m_files.value("a-big.zip").size());
        // Nothing unsent, nothing at all, is deleted.
        QCOMPARE(QDir(m_staging).entryList(QDir::Files).size(), m_files.size());
        const QString log = QString::fromUtf8(readFile(TransferLog::defaultPath()));
        QVERIFY2(log.contains("Upload stopped"), qPrintable(log));
    }

    // Progress and events: lines without a terminal, nothing but errors with
    // --quiet, and one JSON object a line with --json.
    void outputModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("lines") << QString();
        QTest::newRow("--quiet") << "--quiet";
        QTest::newRow("--json") << "--json";
    }

    void outputModes()
    {
        QFETCH(QString, mode);
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        QStringList arguments{"--convert", "--upload"};
        if (!mode.isEmpty())
            arguments.append(mode);
        const Outcome run = runVurn(arguments);
        QVERIFY2(run.finished && run.status == 0, qPrintable(shown(run)));
        QVERIFY(arrivedWhole(server));
        QVERIFY2(!holdsPassword(run), qPrintable(shown(run)));
        if (mode.isEmpty()) {
            QCOMPARE(run.out, QString());
            QCOMPARE(run.err.count("staged "), m_files.size());
            QCOMPARE(run.err.count("\nsent "), m_files.size());
            return;
        }
        QCOMPARE(run.err, QString());
        if (mode == "--quiet") {
            QCOMPARE(run.out, QString());
            return;
        }
        bool allParse = false;
        const QList<QJsonObject> events = jsonEvents(run.out, &allParse);
        QVERIFY2(allParse, qPrintable(run.out));
        QCOMPARE(eventsNamed(events, "staged").size(), m_files.size());
        const QList<QJsonObject> sent = eventsNamed(events, "file-sent");
        QCOMPARE(sent.size(), m_files.size());
        for (const QJsonObject &event : sent) {
            const QString name = event.value("name").toString();
            QVERIFY2(name.endsWith(".webber.****"), qPrintable(name));
            QCOMPARE(event.value("bytes").toInteger(),
                     qint64(readFile(m_staging + "/" + QString(name).replace("****", Password)).size()));
        }
        const QList<QJsonObject> done = eventsNamed(events, "upload-done");
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().value("sent").toInt(), int(m_files.size()));
        QCOMPARE(done.first().value("failed").toInt(), 0);
        QCOMPARE(events.last().value("event").toString(), QString("exit"));
        QCOMPARE(events.last().value("status").toInt(), 0);
    }

    // On a terminal the progress is one line, drawn again in place, and
    // no line per file.
    void terminalGetsOneLineBar()
    {
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString terminal = QString::fromLocal8Bit(::ptsname(master));
        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        process.setStandardErrorFile(terminal, QIODevice::Append);
        process.start(QStringLiteral(VURN_PROGRAM), {"--convert", "--upload"});
        QVERIFY(process.waitForStarted());
        // Read as it comes: a terminal whose reader does not read holds its
        // writer up once its buffer is full.
        QByteArray seen;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        const auto drain = [&] {
            char buffer[4096];
            for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
                seen.append(buffer, got);
        };
        QElapsedTimer clock;
        clock.start();
        while (!process.waitForFinished(50) && clock.elapsed() < WaitMs)
            drain();
        drain();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString text = QString::fromUtf8(seen);
        QVERIFY2(text.contains("\r[") && text.contains(" files, ") && text.contains("\x1b[K"), qPrintable(text));
        QVERIFY2(!text.contains("sent " + maskedName("about.htm")), qPrintable(text));
        QVERIFY2(text.contains(QString("%1 sent, 0 skipped unchanged, 0 failed").arg(m_files.size())),
                 qPrintable(text));
    }

    // Whatever platform is named, no window system is touched: a program
    // that made a GUI application would end here, finding no display.
    void touchesNoWindowSystem()
    {
        VsftpdServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(makeSite());
        QVERIFY(storeServer(server.hostBox(), server.remoteUploadDir()));
        QProcessEnvironment environment = withoutDisplay();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        const Outcome run = runVurn({"--convert", "--upload"}, environment);
        QVERIFY2(run.finished && run.status == 0, qPrintable(shown(run)));
        QVERIFY(arrivedWhole(server));
    }
};

VURN_CORE_TEST_MAIN(TestCli)

#include "tst_cli.moc"
