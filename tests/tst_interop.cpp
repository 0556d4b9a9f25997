// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "support/tlsservers.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ftp/ftpclient.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"

#include <QDir>
#include <QSignalSpy>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include <unistd.h>

using namespace vurn;
using namespace vurn::test;

namespace {

// Many more files than any server hands out session tickets at log-in, so
// that every way of resuming TLS sessions is tried past its first few
// connections; each file larger than the buffers between client and server.
constexpr int FileCount = 100;
constexpr qsizetype FileSize = 300 * 1024;
// The whole upload's limit, for a loaded machine; a working row takes a few
// seconds.
constexpr int UploadWaitMs = 180'000;
// One step of the conversation (log-in, one file).
constexpr int StepWaitMs = 90'000;

enum class ServerKind {
    Vsftpd,         // require_ssl_reuse=YES
    ProFtpd,        // mod_tls's defaults: data connections resume the control session
    PureFtpd,       // -Y 3
    PyFtpd,         // pyftpdlib's TLS handler
    Scripted,       // a full handshake and two tickets per data connection, 426 unless closed cleanly
    ScriptedCareless, // the same, but 226 whatever happened
};

std::unique_ptr<FtpTestServer> makeServer(ServerKind kind, const TlsServerOptions &options)
{
    switch (kind) {
    case ServerKind::Vsftpd:
        return std::make_unique<TlsVsftpdServer>(options);
    case ServerKind::ProFtpd:
        return std::make_unique<ProFtpdServer>(options);
    case ServerKind::PureFtpd:
        return std::make_unique<PureFtpdServer>(options);
    case ServerKind::PyFtpd:
        return std::make_unique<TlsPyFtpdServer>(options);
    case ServerKind::Scripted:
    case ServerKind::ScriptedCareless: {
        auto server = std::make_unique<ScriptedTlsServer>(options);
        server->setUncleanEnd(kind == ServerKind::Scripted ? ScriptedTlsServer::UncleanEnd::Refused
                                                           : ScriptedTlsServer::UncleanEnd::Accepted);
        return server;
    }
    }
    return nullptr;
}

QString fileName(int i)
{
    return QStringLiteral("page%1.html").arg(i, 3, 10, QLatin1Char('0'));
}

// The end of a server's logs, for a failure message.
QString logTail(const FtpTestServer &server)
{
    return server.log().right(6000);
}

// What one FtpClient reported, in order.
class ClientEvents : public QObject
{
public:
    explicit ClientEvents(FtpClient &client)
    {
        connect(&client, &FtpClient::loggedIn, this, [this] { ++loggedIn; });
        connect(&client, &FtpClient::directoryChanged, this, [this] { ++directoryChanged; });
        connect(&client, &FtpClient::typeSet, this, [this] { ++typeSet; });
        connect(&client, &FtpClient::tlsStarted, this, [this](const QString &version) { tlsVersion = version; });
        connect(&client, &FtpClient::fileSent, this, [this](const QString &name, qint64 bytes) {
            sent << name;
            sentBytes << bytes;
        });
        connect(&client, &FtpClient::finished, this, [this] { ++finished; });
        connect(&client, &FtpClient::failed, this, [this](const Error &error, const QString &serverText) {
            errors << FtpClient::describe(error.message, serverText);
            kinds << error.kind;
        });
        connect(&client, &FtpClient::noted, this, [this](const QString &text) { notes << text; });
    }

    // Waits until the condition holds or an error came.
    [[nodiscard]] bool waitFor(const std::function<bool()> &condition, int timeoutMs = StepWaitMs) const
    {
        const qsizetype errorsBefore = errors.size();
        if (!QTest::qWaitFor([&] { return condition() || errors.size() > errorsBefore; }, timeoutMs))
            return false;
        return condition() && errors.size() == errorsBefore;
    }

    int loggedIn = 0;
    int directoryChanged = 0;
    int typeSet = 0;
    int finished = 0;
    QString tlsVersion;
    QStringList sent;
    QList<qint64> sentBytes;
    QStringList errors;
    QList<Error::Kind> kinds;
    QStringList notes;
};

} // namespace

Q_DECLARE_METATYPE(ServerKind)
Q_DECLARE_METATYPE(TlsVersions)

class TestInterop : public QObject
{
    Q_OBJECT

private:
    TestCertificates m_certificates;
    QTemporaryDir m_files;
    QList<QByteArray> m_contents;

    TlsServerOptions options(TlsVersions versions) const
    {
        TlsServerOptions options;
        options.certificateFile = m_certificates.certificateFile(TestCertificates::Trusted);
        options.keyFile = m_certificates.keyFile(TestCertificates::Trusted);
        options.versions = versions;
        options.requireSessionReuse = true;
        return options;
    }

    static void serverRows()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<TlsVersions>("versions");
        QTest::newRow("vsftpd TLS 1.3") << ServerKind::Vsftpd << TlsVersions::UpToTls13;
        QTest::newRow("vsftpd TLS 1.2") << ServerKind::Vsftpd << TlsVersions::Tls12Only;
        QTest::newRow("ProFTPD TLS 1.3") << ServerKind::ProFtpd << TlsVersions::UpToTls13;
        QTest::newRow("ProFTPD TLS 1.2") << ServerKind::ProFtpd << TlsVersions::Tls12Only;
        QTest::newRow("Pure-FTPd TLS 1.3") << ServerKind::PureFtpd << TlsVersions::UpToTls13;
        QTest::newRow("Pure-FTPd TLS 1.2") << ServerKind::PureFtpd << TlsVersions::Tls12Only;
        QTest::newRow("pyftpdlib TLS 1.3") << ServerKind::PyFtpd << TlsVersions::UpToTls13;
        QTest::newRow("pyftpdlib TLS 1.2") << ServerKind::PyFtpd << TlsVersions::Tls12Only;
        QTest::newRow("scripted TLS 1.3, 426 unless closed cleanly")
            << ServerKind::Scripted << TlsVersions::UpToTls13;
        QTest::newRow("scripted TLS 1.2, 426 unless closed cleanly")
            << ServerKind::Scripted << TlsVersions::Tls12Only;
        QTest::newRow("scripted TLS 1.3, 226 whatever happened")
            << ServerKind::ScriptedCareless << TlsVersions::UpToTls13;
    }

    // Pure-FTPd serves anonymous users only when started as root.
    static bool cannotRunHere(ServerKind kind) { return kind == ServerKind::PureFtpd && ::geteuid() != 0; }

    // Each file in the folder as it was sent, under the name given.
    // The first `count` files, each byte for byte.
    [[nodiscard]] bool arrivedWhole(const QString &folder, const std::function<QString(int)> &nameOf,
                                    QString *problem, int count = FileCount) const
    {
        QStringList wrong;
        for (int i = 0; i < count; ++i) {
            const QString path = QDir(folder).filePath(nameOf(i));
            if (!QFile::exists(path)) {
                wrong << nameOf(i) + ": missing";
                continue;
            }
            const QByteArray got = readFile(path);
            if (got != m_contents.at(i))
                wrong << QStringLiteral("%1: %2 of %3 bytes").arg(nameOf(i)).arg(got.size()).arg(m_contents.at(i).size());
        }
        *problem = QStringLiteral("%1 of %2 files did not arrive whole: %3")
                       .arg(wrong.size())
                       .arg(FileCount)
                       .arg(wrong.mid(0, 10).join(QStringLiteral("; ")));
        return wrong.isEmpty();
    }

    // The scripted server saw each data connection end with close_notify.
    [[nodiscard]] static bool closedCleanly(const FtpTestServer &server, QString *problem)
    {
        const auto *scripted = dynamic_cast<const ScriptedTlsServer *>(&server);
        if (!scripted)
            return true;
        QStringList unclean;
        for (const ScriptedTlsServer::Transfer &transfer : scripted->transfers()) {
            if (!transfer.isClean())
                unclean << QStringLiteral("%1 (%2 bytes, %3)").arg(transfer.name).arg(transfer.bytes).arg(transfer.end);
        }
        *problem = QStringLiteral("%1 data connections did not end with close_notify: %2")
                       .arg(unclean.size())
                       .arg(unclean.mid(0, 10).join(QStringLiteral("; ")));
        return unclean.isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.errorString()));
        // The test CA vouches for the servers' certificates.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certificates.caFile()));
        QVERIFY(m_files.isValid());
        for (int i = 0; i < FileCount; ++i) {
            m_contents << randomBytes(FileSize, quint32(i + 1));
            QVERIFY(writeFile(m_files.filePath(fileName(i)), m_contents.constLast()));
        }
    }

    void init()
    {
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
    }

    // A server that refuses a data connection for the session it resumed
    // (as ProFTPD does when it is not the control connection's): the file is
    // tried once more with the control connection's own session, and said so;
    // refused again, the file fails with words that name session reuse.
    void dataConnectionRefused_data()
    {
        QTest::addColumn<TlsVersions>("versions");
        QTest::addColumn<int>("refused");
        QTest::newRow("TLS 1.3, refused once") << TlsVersions::UpToTls13 << 1;
        QTest::newRow("TLS 1.2, refused once") << TlsVersions::Tls12Only << 1;
        QTest::newRow("TLS 1.3, refused twice") << TlsVersions::UpToTls13 << 2;
    }
    void dataConnectionRefused()
    {
        QFETCH(TlsVersions, versions);
        QFETCH(int, refused);
        ScriptedTlsServer server(options(versions));
        server.setRefusedDataConnections(refused);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        FtpClient client;
        ClientEvents events(client);
        client.setHost(QStringLiteral("ftps://") + server.hostBox());
        client.setPassword(QString::fromLatin1(AnonymousPassword));
        QVERIFY(client.connectToHost());
        QVERIFY2(events.waitFor([&] { return events.loggedIn == 1; }), qPrintable(events.errors.join(u'\n')));
        QVERIFY(client.changeDirectory(server.remoteUploadDir()));
        QVERIFY2(events.waitFor([&] { return events.directoryChanged == 1; }), qPrintable(events.errors.join(u'\n')));
        QVERIFY(client.setBinary());
        QVERIFY2(events.waitFor([&] { return events.typeSet == 1; }), qPrintable(events.errors.join(u'\n')));
        QVERIFY(client.sendFile(m_files.filePath(fileName(0)), fileName(0)));
        const auto refusals = [&] {
            int count = 0;
            for (const ScriptedTlsServer::Transfer &transfer : server.transfers())
                count += transfer.end == QLatin1String("refused") ? 1 : 0;
            return count;
        };
        if (refused == 1) {
            QVERIFY2(events.waitFor([&] { return events.sent.size() == 1; }),
                     qPrintable(events.errors.join(u'\n') + u'\n' + logTail(server)));
            // The connection stays usable: the next file goes at once.
            QVERIFY(client.sendFile(m_files.filePath(fileName(1)), fileName(1)));
            QVERIFY2(events.waitFor([&] { return events.sent.size() == 2; }), qPrintable(events.errors.join(u'\n')));
            QString problem;
            QVERIFY2(arrivedWhole(server.uploadFolder(), fileName, &problem, 2), qPrintable(problem));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !events.errors.isEmpty(); }, StepWaitMs));
            QCOMPARE(events.kinds, QList<Error::Kind>{Error::Kind::TlsRefused});
            QVERIFY2(events.errors.first().contains("resumed the control connection's TLS session"),
                     qPrintable(events.errors.first()));
            QVERIFY(events.sent.isEmpty());
            QVERIFY(client.unfinishedFile().isEmpty());
            QCOMPARE(client.state(), FtpClient::State::Connected);
        }
        QCOMPARE(refusals(), refused);
        QCOMPARE(events.notes.filter("trying once more, resuming the control connection's own TLS session").size(), 1);
    }

    // A session of thousands of small files: every data connection still
    // resumes a session the servers that insist on it take, long after the
    // control connection's own tickets were used up.
    void thousandsOfFiles_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<TlsVersions>("versions");
        QTest::addColumn<int>("files");
        QTest::newRow("vsftpd TLS 1.3") << ServerKind::Vsftpd << TlsVersions::UpToTls13 << 2000;
        QTest::newRow("vsftpd TLS 1.2") << ServerKind::Vsftpd << TlsVersions::Tls12Only << 2000;
        QTest::newRow("ProFTPD TLS 1.3") << ServerKind::ProFtpd << TlsVersions::UpToTls13 << 300;
    }
    void thousandsOfFiles()
    {
        QFETCH(ServerKind, kind);
        QFETCH(TlsVersions, versions);
        QFETCH(int, files);
        const int Files = files;
        const std::unique_ptr<FtpTestServer> server = makeServer(kind, options(versions));
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        const QString small = m_files.filePath(QStringLiteral("small.txt"));
        QVERIFY(writeFile(small, QByteArrayLiteral("a small page\n")));

        FtpClient client;
        ClientEvents events(client);
        client.setHost(QStringLiteral("ftps://") + server->hostBox());
        client.setPassword(QString::fromLatin1(AnonymousPassword));
        QVERIFY(client.connectToHost());
        QVERIFY2(events.waitFor([&] { return events.loggedIn == 1; }), qPrintable(events.errors.join(u'\n')));
        QVERIFY(client.changeDirectory(server->remoteUploadDir()));
        QVERIFY2(events.waitFor([&] { return events.directoryChanged == 1; }), qPrintable(events.errors.join(u'\n')));
        QVERIFY(client.setBinary());
        QVERIFY2(events.waitFor([&] { return events.typeSet == 1; }), qPrintable(events.errors.join(u'\n')));
        // Each file as soon as the one before is sent, from the client's own
        // signal, so that the test's waiting adds nothing between files.
        int next = 0;
        const auto sendNext = [&] {
            if (next == Files) {
                QVERIFY(client.quit());
                return;
            }
            const QString name = QStringLiteral("small%1.txt").arg(next++);
            QVERIFY(client.sendFile(small, name));
        };
        connect(&client, &FtpClient::fileSent, &client, sendNext);
        QSignalSpy ended(&client, &FtpClient::finished);
        QSignalSpy failed(&client, &FtpClient::failed);
        sendNext();
        QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty() || !failed.isEmpty(); }, 1000)
                || ended.wait(240'000) || !failed.isEmpty());
        QVERIFY2(failed.isEmpty(), qPrintable(events.errors.join(u'\n') + u'\n' + logTail(*server)));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(events.sent.size(), Files);
        QCOMPARE(QDir(server->uploadFolder()).entryList(QDir::Files).size(), Files);
    }

    // Every file over one control connection, each over a data connection of
    // its own, as the upload does with one connection.
    void oneConnection_data() { serverRows(); }
    void oneConnection()
    {
        QFETCH(ServerKind, kind);
        QFETCH(TlsVersions, versions);
        const std::unique_ptr<FtpTestServer> server = makeServer(kind, options(versions));
        if (!server->start()) {
            if (cannotRunHere(kind))
                QSKIP(qPrintable(server->errorString()));
            QFAIL(qPrintable(server->errorString()));
        }

        FtpClient client;
        ClientEvents events(client);
        client.setHost(QStringLiteral("ftps://") + server->hostBox());
        client.setUser(QStringLiteral("anonymous"));
        client.setPassword(QString::fromLatin1(AnonymousPassword));
        QVERIFY(client.connectToHost());
        QVERIFY2(events.waitFor([&] { return events.loggedIn == 1; }),
                 qPrintable(events.errors.join(u'\n') + u'\n' + logTail(*server)));
        QVERIFY(client.usesTls());
        // The row's server offers what it says.
        QCOMPARE(events.tlsVersion, versions == TlsVersions::Tls12Only ? QStringLiteral("1.2") : QStringLiteral("1.3"));
        QVERIFY(client.changeDirectory(server->remoteUploadDir()));
        QVERIFY2(events.waitFor([&] { return events.directoryChanged == 1; }), qPrintable(events.errors.join(u'\n')));
        QVERIFY(client.setBinary());
        QVERIFY2(events.waitFor([&] { return events.typeSet == 1; }), qPrintable(events.errors.join(u'\n')));

        for (int i = 0; i < FileCount; ++i) {
            QVERIFY(client.sendFile(m_files.filePath(fileName(i)), fileName(i)));
            if (!events.waitFor([&] { return events.sent.size() == i + 1; }))
                QFAIL(qPrintable(QStringLiteral("file %1 of %2 (%3): %4\n%5")
                                     .arg(i + 1)
                                     .arg(FileCount)
                                     .arg(fileName(i), events.errors.isEmpty() ? QStringLiteral("no answer")
                                                                               : events.errors.join(u'\n'),
                                          logTail(*server))));
        }
        QVERIFY(client.quit());
        QVERIFY2(events.waitFor([&] { return events.finished == 1; }), qPrintable(events.errors.join(u'\n')));
        QCOMPARE(events.errors, QStringList());
        QCOMPARE(events.sentBytes, QList<qint64>(FileCount, FileSize));

        // How a data connection ended first, which says why a file is short.
        QString problem;
        QVERIFY2(closedCleanly(*server, &problem), qPrintable(problem));
        QVERIFY2(arrivedWhole(server->uploadFolder(), fileName, &problem),
                 qPrintable(problem + u'\n' + logTail(*server)));
    }

    // The upload window with several connections: each one resumes its own
    // control connection's sessions, however the server hands them out.
    void severalConnections_data() { serverRows(); }
    void severalConnections()
    {
        QFETCH(ServerKind, kind);
        QFETCH(TlsVersions, versions);
        const std::unique_ptr<FtpTestServer> server = makeServer(kind, options(versions));
        if (!server->start()) {
            if (cannotRunHere(kind))
                QSKIP(qPrintable(server->errorString()));
            QFAIL(qPrintable(server->errorString()));
        }
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, QStringLiteral("ftps://") + server->hostBox()));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, server->remoteUploadDir()));

        // Staged names, as the program's own staging makes them.
        const QString member = QStringLiteral("member");
        const QString password = QStringLiteral("secret");
        const auto stagedName = [&](int i) { return fileName(i) + u'.' + member + u'.' + password; };
        QTemporaryDir staging;
        QVERIFY(staging.isValid());
        for (int i = 0; i < FileCount; ++i)
            QVERIFY(QFile::copy(m_files.filePath(fileName(i)), staging.filePath(stagedName(i))));
        FileList list;
        list.setFolder(staging.path());
        list.selectAll();
        QCOMPARE(list.count(), FileCount);

        UploadRequest request;
        request.destination = &list;
        request.member = {member, password, QString::fromLatin1(AnonymousPassword)};
        request.fileSetName = QStringLiteral("Untitled");
        request.severalConnections = true;
        // A failure ends the session at its first message instead of trying
        // again until the wait is over.
        for (int i = 0; i < 8; ++i)
            MessageBox::setNextAnswer(QMessageBox::Cancel);
        Upload window(request);
        QTimer::singleShot(UploadWaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
        const int result = window.exec();

        QStringList shown;
        for (const MessageBox::Shown &box : MessageBox::shown())
            shown << box.text;
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u'\n') + u'\n' + logTail(*server)));
        QCOMPARE(result, int(QDialog::Accepted));
        QString problem;
        QVERIFY2(closedCleanly(*server, &problem), qPrintable(problem));
        QVERIFY2(arrivedWhole(server->uploadFolder(), stagedName, &problem),
                 qPrintable(problem + u'\n' + logTail(*server)));
    }
};

VURN_TEST_MAIN(TestInterop)
#include "tst_interop.moc"
