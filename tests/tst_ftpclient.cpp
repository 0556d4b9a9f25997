#include "support/ftpservers.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "upload/ftpclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace vurn;
using namespace vurn::test;

using Verbs = QList<QByteArray>;

namespace {

constexpr int WaitMs = 30'000;
const QString Email = QStringLiteral("member@example.com");

// Everything a client reports, in order.
class Recorder : public QObject
{
public:
    explicit Recorder(FtpClient &client)
        : m_client(client)
    {
        connect(&client, &FtpClient::stateChanged, this, [this](int state) {
            states << state;
            events << QString("state %1").arg(state);
        });
        connect(&client, &FtpClient::replyReceived, this, [this](int code, const QString &text) {
            codes << code;
            texts << text;
            events << QString("reply %1").arg(code);
            if (code == 226)
                sentAtFinalReply << lastSent;
            // What replyCode() and replyText() give must be what was just reported.
            if (m_client.replyCode() != code || m_client.replyText() != text)
                events << "reply mismatch";
        });
        connect(&client, &FtpClient::authenticated, this, [this] { events << "authenticated"; });
        connect(&client, &FtpClient::firstReply, this, [this] { events << "first"; });
        connect(&client, &FtpClient::secondReply, this, [this] { events << "second"; });
        connect(&client, &FtpClient::fileSent, this, [this] { events << "sent"; });
        connect(&client, &FtpClient::finished, this, [this] { events << "finished"; });
        connect(&client, &FtpClient::transferProgress, this, [this](qint64 sent, qint64 total) {
            lastSent = sent;
            lastTotal = total;
        });
        connect(&client, &FtpClient::error, this, [this](const QString &description) {
            errors << description;
            events << "error";
        });
    }

    int count(const QString &event) const { return events.count(event); }
    int indexOf(const QString &event) const { return events.indexOf(event); }
    QString errorText() const { return errors.join('\n'); }

    // Waits until the event has happened `times` times in all, or a new error came.
    bool waitFor(const QString &event, int times = 1, int timeoutMs = WaitMs) const
    {
        const qsizetype errorsBefore = errors.size();
        const bool ended = QTest::qWaitFor(
            [&] { return count(event) >= times || errors.size() > errorsBefore; }, timeoutMs);
        return ended && count(event) >= times;
    }
    bool waitForError(int timeoutMs = WaitMs) const
    {
        return QTest::qWaitFor([&] { return !errors.isEmpty(); }, timeoutMs);
    }

    QStringList events;
    QList<int> states;
    QList<int> codes;
    QStringList texts;
    QStringList errors;
    qint64 lastSent = -1;
    qint64 lastTotal = -1;
    QList<qint64> sentAtFinalReply; // bytes handed over when each 226 came

private:
    FtpClient &m_client;
};




} // namespace

// Every step waits for its outcome; a failing QVERIFY inside a helper ends
// only the helper, so callers check currentTestFailed().
#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

class TestFtpClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_files;

    QString writeLocal(const QString &name, const QByteArray &content)
    {
        const QString path = m_files->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write a test file");
        return path;
    }

    static FtpClient::Timeouts shortTimeouts()
    {
        FtpClient::Timeouts timeouts;
        timeouts.connectMs = 300;
        timeouts.replyMs = 300;
        timeouts.dataStallMs = 300;
        return timeouts;
    }

    void logIn(FtpClient &client, Recorder &recorder, const QString &hostBox)
    {
        client.setHost(hostBox);
        client.setUser("anonymous");
        client.setPassword(Email);
        QVERIFY(client.connectToHost());
        QVERIFY2(recorder.waitFor("authenticated"), qPrintable(recorder.errorText()));
        QVERIFY(client.isAuthenticated());
        QCOMPARE(client.state(), FtpClient::State::Connected);
    }

    // Logs in, probes, changes directory and sets binary mode, as an upload does.
    void prepare(FtpClient &client, Recorder &recorder, const QString &hostBox, const QString &directory)
    {
        CHECKED(logIn(client, recorder, hostBox));
        QVERIFY(client.probe());
        QVERIFY2(recorder.waitFor("first"), qPrintable(recorder.errorText()));
        QCOMPARE(client.replyCode(), 500);
        QVERIFY(client.changeDirectory(directory));
        QVERIFY2(recorder.waitFor("second"), qPrintable(recorder.errorText()));
        QCOMPARE(client.replyCode(), 250);
        QVERIFY(client.setBinary());
        QVERIFY2(recorder.waitFor("reply 200"), qPrintable(recorder.errorText()));
        QVERIFY(!client.isBusy());
    }

    void send(FtpClient &client, Recorder &recorder, const QString &path, const QString &name)
    {
        const int before = recorder.count("sent");
        QVERIFY(client.sendFile(path, name));
        QVERIFY2(recorder.waitFor("sent", before + 1), qPrintable(recorder.errorText()));
        QCOMPARE(client.replyCode(), 226);
    }

    void expectConnectionLost(FtpClient &client, Recorder &recorder, const QString &errorPart)
    {
        QVERIFY2(recorder.waitForError(), "no error was reported");
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(recorder.errors.first().contains(errorPart), qPrintable(recorder.errorText()));
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QVERIFY(!client.isAuthenticated());
        QCOMPARE(recorder.count("sent"), 0);
        // Nothing can be sent over a connection given up.
        QVERIFY(!client.changeDirectory("/"));
        QVERIFY(recorder.errors.last().contains("not connected"));
    }

private slots:
    void init() { m_files = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_files.reset(); }

    void realServerUpload_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("pyftpdlib") << "pyftpdlib";
        QTest::newRow("vsftpd") << "vsftpd";
    }
    void realServerUpload()
    {
        QFETCH(QString, server);
        const std::unique_ptr<FtpTestServer> ftpd = makeFtpTestServer(server);
        QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));

        const QList<QPair<QString, QByteArray>> files{
            {"allbytes.bin.member.secret", everyByteValue()},
            {"empty.html.member.secret", QByteArray()},
            {"big.zip.member.secret", randomBytes(20 * 1024 * 1024, 7)},
        };
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, ftpd->hostBox(), ftpd->remoteUploadDir()));
        for (const auto &[name, content] : files)
            CHECKED(send(client, recorder, writeLocal(name, content), name));
        QCOMPARE(recorder.lastSent, files.last().second.size());
        QCOMPARE(recorder.lastTotal, files.last().second.size());
        QVERIFY(client.quit());
        QVERIFY2(recorder.waitFor("finished"), qPrintable(recorder.errorText()));

        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errorText()));
        QCOMPARE(recorder.count("reply mismatch"), 0);
        for (const auto &[name, content] : files)
            QVERIFY2(readFile(QDir(ftpd->uploadFolder()).filePath(name)) == content, qPrintable(name));

        // The notifications come once each, in the order the upload window steps through.
        QCOMPARE(recorder.count("authenticated"), 1);
        QCOMPARE(recorder.count("first"), 1);
        QCOMPARE(recorder.count("second"), 1);
        QVERIFY(recorder.indexOf("authenticated") < recorder.indexOf("first"));
        QVERIFY(recorder.indexOf("first") < recorder.indexOf("second"));
        QCOMPARE(recorder.count("reply 150"), 3);
        QCOMPARE(recorder.count("reply 226"), 3);
        for (qsizetype i = 0; i < recorder.codes.size(); ++i) {
            if (recorder.codes.at(i) == 150)
                QVERIFY2(recorder.texts.at(i).startsWith("125 ") || recorder.texts.at(i).startsWith("150 "),
                         qPrintable(recorder.texts.at(i)));
        }
        QCOMPARE(recorder.count("reply 221"), 1);
        QCOMPARE(recorder.states.first(), 1);
        QVERIFY(recorder.states.contains(2));
        QCOMPARE(recorder.states.mid(recorder.states.indexOf(3)), (QList<int>{3, 4, 6, 5, 7}));
        QCOMPARE(client.state(), FtpClient::State::Closed);
    }

    void realServerMissingDirectory_data() { realServerUpload_data(); }
    void realServerMissingDirectory()
    {
        QFETCH(QString, server);
        const std::unique_ptr<FtpTestServer> ftpd = makeFtpTestServer(server);
        QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));
        FtpClient client;
        Recorder recorder(client);
        CHECKED(logIn(client, recorder, ftpd->hostBox()));

        const QString missing = ftpd->remoteUploadDir() + "/missing";
        QVERIFY(client.changeDirectory(missing));
        QVERIFY(recorder.waitForError());
        QCOMPARE(client.replyCode(), 550);
        QCOMPARE(recorder.count("second"), 1);
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(recorder.errors.first().contains(missing), qPrintable(recorder.errorText()));
        QVERIFY2(recorder.errors.first().contains(client.replyText()), qPrintable(recorder.errorText()));

        // A refused command leaves the connection as it was.
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(client.quit());
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("finished") == 1; }, WaitMs));
        QCOMPARE(recorder.errors.size(), 1);
    }

    void serverStoppedMidTransfer()
    {
        PyFtpdServer ftpd;
        ftpd.setDieAfterBytes(1024 * 1024);
        QVERIFY2(ftpd.start(), qPrintable(ftpd.errorString()));
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, ftpd.hostBox(), ftpd.remoteUploadDir()));

        QVERIFY(client.sendFile(writeLocal("big.bin", randomBytes(20 * 1024 * 1024, 3)), "big.bin"));
        CHECKED(expectConnectionLost(client, recorder, ""));
        QCOMPARE(recorder.count("reply 226"), 0);
        QTRY_VERIFY(!ftpd.isRunning());
    }

    void loginSequence_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("userReply");
        QTest::addColumn<QByteArray>("passReply");
        QTest::addColumn<Verbs>("verbs");
        QTest::addColumn<QString>("errorPart"); // empty: logged in

        const QByteArray standard;
        QTest::newRow("USER, PASS") << standard << standard << standard << Verbs{"USER", "PASS"} << "";
        QTest::newRow("230 at once") << standard << QByteArray("230 Anonymous access granted.\r\n") << standard
                                     << Verbs{"USER"} << "";
        QTest::newRow("multi-line greeting") << QByteArray("220-Welcome\r\n220-to the peer\r\n220 Ready\r\n")
                                             << standard << standard << Verbs{"USER", "PASS"} << "";
        QTest::newRow("120 before 220") << QByteArray("120 Ready in a moment\r\n220 Ready\r\n") << standard
                                        << standard << Verbs{"USER", "PASS"} << "";
        QTest::newRow("332 at USER") << standard << QByteArray("332 Need account for login.\r\n") << standard
                                     << Verbs{"USER"} << "332 Need account for login.";
        QTest::newRow("332 at PASS") << standard << standard << QByteArray("332 Need account.\r\n")
                                     << Verbs{"USER", "PASS"} << "332 Need account.";
        QTest::newRow("530 at USER") << standard << QByteArray("530 No anonymous users.\r\n") << standard
                                     << Verbs{"USER"} << "530 No anonymous users.";
        QTest::newRow("530 at PASS") << standard << standard << QByteArray("530 Login incorrect.\r\n")
                                     << Verbs{"USER", "PASS"} << "530 Login incorrect.";
        QTest::newRow("greeting refuses") << QByteArray("554 Not today.\r\n") << standard << standard << Verbs{}
                                          << "554 Not today.";
    }
    void loginSequence()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, userReply);
        QFETCH(QByteArray, passReply);
        QFETCH(Verbs, verbs);
        QFETCH(QString, errorPart);

        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        if (!greeting.isEmpty())
            peer.setGreeting(greeting);
        if (!userReply.isEmpty())
            peer.setReply("USER", userReply);
        if (!passReply.isEmpty())
            peer.setReply("PASS", passReply);

        FtpClient client;
        Recorder recorder(client);
        client.setHost(peer.hostBox());
        client.setUser("anonymous");
        client.setPassword(Email);
        QVERIFY(client.connectToHost());

        if (errorPart.isEmpty()) {
            QVERIFY2(recorder.waitFor("authenticated"), qPrintable(recorder.errorText()));
            QVERIFY(client.isAuthenticated());
            QCOMPARE(client.replyCode(), 230);
            QCOMPARE(recorder.states.mid(recorder.states.indexOf(3)), (QList<int>{3, 4, 6}));
        } else {
            CHECKED(expectConnectionLost(client, recorder, errorPart));
            QCOMPARE(recorder.count("authenticated"), 0);
        }
        QCOMPARE(peer.verbs(), verbs);
        if (!verbs.isEmpty())
            QCOMPARE(peer.commands().first(), QByteArray("USER anonymous"));
        if (verbs.size() > 1)
            QCOMPARE(peer.commands().at(1), "PASS " + Email.toUtf8());
    }

    void operationsChainFromReplies()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        const QStringList names{"a.gif", "b.html"};
        const QStringList paths{writeLocal(names[0], randomBytes(40'000, 21)), writeLocal(names[1], "<html>")};
        FtpClient client;
        Recorder recorder(client);
        qsizetype next = 0;
        int refused = 0;
        // As a session would: each awaited reply starts the next operation at once.
        connect(&client, &FtpClient::replyReceived, this, [&](int code) {
            bool accepted = true;
            if (code == 230)
                accepted = client.probe();
            else if (code == 500)
                accepted = client.changeDirectory("/pub");
            else if (code == 250)
                accepted = client.setBinary();
            else if (code == 200 || code == 226)
                accepted = next < names.size() ? client.sendFile(paths[next], names[next]) : client.quit();
            if (code == 200 || code == 226)
                ++next;
            if (!accepted)
                ++refused;
        });
        client.setHost(peer.hostBox());
        client.setPassword(Email);
        QVERIFY(client.connectToHost());
        QVERIFY2(recorder.waitFor("finished"), qPrintable(recorder.errorText()));
        QCOMPARE(refused, 0);
        QVERIFY(recorder.errors.isEmpty());
        QCOMPARE(recorder.count("sent"), 2);
        QCOMPARE(peer.verbs(), (Verbs{"USER", "PASS", "VURN", "CWD", "TYPE", "EPSV", "STOR", "EPSV", "STOR", "QUIT"}));
        QCOMPARE(peer.uploaded("a.gif"), readFile(paths[0]));
        QCOMPARE(peer.uploaded("b.html"), QByteArray("<html>"));
    }

    void multiLineGreetingText()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setGreeting("220-Welcome\r\n220-to the peer\r\n220 Ready\r\n");
        FtpClient client;
        Recorder recorder(client);
        CHECKED(logIn(client, recorder, peer.hostBox()));
        QCOMPARE(recorder.texts.first(), QString("220-Welcome\n220-to the peer\n220 Ready"));
    }

    void replyFraming()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        // The answer to CWD starts inside the answer to the probe, ended by a
        // bare LF: it can only arrive in two reads.
        peer.setReply(FtpClient::probeCommand(), "500 Unknown command.\n25");
        peer.setReply("CWD", "0-Changing\r\n 250 not the end\r\n250-still not\n250 Done\r\n");
        peer.setReply("TYPE", "200-Binary\r\n200 it is\r\n");
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QCOMPARE(recorder.texts.mid(recorder.texts.size() - 3),
                 (QStringList{"500 Unknown command.", "250-Changing\n 250 not the end\n250-still not\n250 Done",
                              "200-Binary\n200 it is"}));
        QVERIFY(recorder.errors.isEmpty());
    }

    void connectionLost_data()
    {
        QTest::addColumn<QByteArray>("verb"); // answered with reply; empty: the greeting
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("line over 8 KiB") << QByteArray("CWD") << "250 " + QByteArray(9000, 'a') + "\r\n"
                                         << "longer than 8192";
        QByteArray huge;
        for (int i = 0; i < 80; ++i)
            huge += "250-" + QByteArray(1000, 'b') + "\r\n";
        QTest::newRow("reply over 64 KiB") << QByteArray("CWD") << huge + "250 Done\r\n" << "longer than 65536";
        QTest::newRow("NUL byte") << QByteArray("CWD") << QByteArray("250 Don\0e\r\n", 11) << "NUL";
        QTest::newRow("no reply code") << QByteArray("CWD") << QByteArray("Directory changed\r\n") << "no reply";
        QTest::newRow("421 greeting") << QByteArray() << QByteArray("421 Too many users.\r\n")
                                      << "421 Too many users.";
        QTest::newRow("421 to CWD") << QByteArray("CWD") << QByteArray("421 Shutting down.\r\n")
                                    << "421 Shutting down.";
        QTest::newRow("421 during STOR") << QByteArray("STOR") << QByteArray("150 Ok.\r\n421 Shutting down.\r\n")
                                         << "421 Shutting down.";
        QTest::newRow("421 to EPSV") << QByteArray("EPSV") << QByteArray("421 Timeout.\r\n") << "421 Timeout.";
    }
    void connectionLost()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(QString, errorPart);

        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        if (verb.isEmpty())
            peer.setGreeting(reply);
        else
            peer.setReply(verb, reply);
        FtpClient client;
        Recorder recorder(client);
        client.setHost(peer.hostBox());
        client.setPassword(Email);
        QVERIFY(client.connectToHost());
        if (!verb.isEmpty()) {
            QVERIFY2(recorder.waitFor("authenticated"), qPrintable(recorder.errorText()));
            if (verb == "CWD")
                QVERIFY(client.changeDirectory("/pub"));
            else
                QVERIFY(client.sendFile(writeLocal("page.html", randomBytes(100'000, 1)), "page.html"));
        }
        CHECKED(expectConnectionLost(client, recorder, errorPart));
        if (errorPart.startsWith("421"))
            QCOMPARE(client.replyCode(), 421);
        QTRY_VERIFY(!peer.hasControlClient());
    }

    void unsolicited421()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);
        CHECKED(logIn(client, recorder, peer.hostBox()));
        peer.send("421 Idle too long, bye.\r\n");
        CHECKED(expectConnectionLost(client, recorder, "421 Idle too long, bye."));
    }

    void controlClosed_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("while idle") << "idle" << "closed the connection";
        QTest::newRow("awaiting CWD") << "cwd" << "closed the connection";
        QTest::newRow("QUIT unanswered") << "quit" << "without answering QUIT";
    }
    void controlClosed()
    {
        QFETCH(QString, when);
        QFETCH(QString, errorPart);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setHandler("CWD", [&](const QByteArray &) { peer.closeControl(); });
        peer.setHandler("QUIT", [&](const QByteArray &) { peer.closeControl(); });
        FtpClient client;
        Recorder recorder(client);
        CHECKED(logIn(client, recorder, peer.hostBox()));
        if (when == "idle")
            peer.closeControl();
        else if (when == "cwd")
            QVERIFY(client.changeDirectory("/pub"));
        else
            QVERIFY(client.quit());
        CHECKED(expectConnectionLost(client, recorder, errorPart));
        QCOMPARE(recorder.count("finished"), 0);
    }

    void passiveFallback_data()
    {
        QTest::addColumn<QString>("epsv");
        QTest::newRow("EPSV refused") << "refused";
        QTest::newRow("EPSV garbled") << "garbled";
        QTest::newRow("EPSV port unreachable") << "unreachable";
    }
    void passiveFallback()
    {
        QFETCH(QString, epsv);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setHandler("EPSV", [&](const QByteArray &) {
            if (epsv == "refused")
                peer.send("500 EPSV not understood.\r\n");
            else if (epsv == "garbled")
                peer.send("229 Entering Extended Passive Mode (|||6x46|)\r\n");
            else
                peer.send("229 Entering Extended Passive Mode (|||" + QByteArray::number(unusedPort()) + "|)\r\n");
        });
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray first = randomBytes(300'000, 11);
        const QByteArray second = randomBytes(5'000, 12);
        CHECKED(send(client, recorder, writeLocal("first.gif", first), "first.gif"));
        CHECKED(send(client, recorder, writeLocal("second.gif", second), "second.gif"));

        QVERIFY(client.usesPasv());
        // EPSV is tried once; once given up, it stays given up.
        QCOMPARE(peer.verbs().count("EPSV"), 1);
        QCOMPARE(peer.verbs().count("PASV"), 2);
        QCOMPARE(peer.uploaded("first.gif"), first);
        QCOMPARE(peer.uploaded("second.gif"), second);
        QVERIFY(recorder.errors.isEmpty());
    }

    void pasvAddressIsIgnored()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("EPSV", "502 Not implemented.\r\n");
        // The peer listens on 127.0.0.1 only: a client that followed the
        // reply to 127.0.0.2 would find nothing there.
        peer.setHandler("PASV", [&](const QByteArray &) { peer.send(peer.pasvReply("127,0,0,2")); });
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray content = randomBytes(70'000, 5);
        CHECKED(send(client, recorder, writeLocal("logo.gif", content), "logo.gif"));
        QCOMPARE(peer.uploaded("logo.gif"), content);
        QCOMPARE(peer.dataConnectionsAccepted(), 1);
    }

    void pasvGarbled()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("EPSV", "500 No.\r\n");
        peer.setReply("PASV", "227 Entering Passive Mode (127,0,0,1,300,1).\r\n");
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QVERIFY(client.sendFile(writeLocal("a.gif", "GIF89a"), "a.gif"));
        QVERIFY(recorder.waitForError());
        QVERIFY2(recorder.errors.first().contains("(127,0,0,1,300,1)"), qPrintable(recorder.errorText()));
        QVERIFY(!peer.verbs().contains("STOR"));
        QCOMPARE(peer.dataConnectionsAccepted(), 0);
        // Nothing was left half done: the connection goes on.
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(client.changeDirectory("/other"));
        QVERIFY(recorder.waitFor("reply 250", 2));
    }

    void storeReplyForms_data()
    {
        QTest::addColumn<QByteArray>("storReply");
        QTest::addColumn<QByteArray>("endReply");
        QTest::addColumn<QString>("openedText");
        QTest::addColumn<QString>("completedText");
        QTest::newRow("150, 226") << QByteArray("150 Ok to send data.\r\n") << QByteArray("226 Transfer complete.\r\n")
                                  << "150 Ok to send data." << "226 Transfer complete.";
        QTest::newRow("125, 250") << QByteArray("125 Data connection already open.\r\n") << QByteArray("250 Stored.\r\n")
                                  << "125 Data connection already open." << "250 Stored.";
        QTest::newRow("no preliminary reply") << QByteArray("226 Stored.\r\n") << QByteArray() << "226 Stored."
                                              << "226 Stored.";
    }
    void storeReplyForms()
    {
        QFETCH(QByteArray, storReply);
        QFETCH(QByteArray, endReply);
        QFETCH(QString, openedText);
        QFETCH(QString, completedText);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("STOR", storReply);
        peer.setTransferEndReply(endReply);
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray content = randomBytes(200'000, 9);
        CHECKED(send(client, recorder, writeLocal("index.html", content), "index.html"));

        // One code for each milestone, whichever the server used; its words kept.
        QCOMPARE(recorder.count("reply 150"), 1);
        QCOMPARE(recorder.count("reply 226"), 1);
        QCOMPARE(recorder.texts.at(recorder.codes.indexOf(150)), openedText);
        QCOMPARE(recorder.texts.at(recorder.codes.indexOf(226)), completedText);
        QVERIFY(recorder.indexOf("reply 150") < recorder.indexOf("reply 226"));
        QCOMPARE(client.replyText(), completedText);
        QCOMPARE(recorder.sentAtFinalReply, QList<qint64>{content.size()});
        QTRY_VERIFY(peer.hasUpload("index.html"));
        QCOMPARE(peer.uploaded("index.html"), content);
    }

    void finalReplyBeforeDataClosed()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        // Both replies in one read, long before the data has gone through.
        peer.setReply("STOR", "150 Ok to send data.\r\n226 Transfer complete.\r\n");
        peer.setTransferEndReply(QByteArray());
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray content = randomBytes(32 * 1024 * 1024, 4);
        CHECKED(send(client, recorder, writeLocal("archive.zip", content), "archive.zip"));
        // The 226 is reported once, and only when the whole file was written.
        QCOMPARE(recorder.sentAtFinalReply, QList<qint64>{content.size()});
        QVERIFY(recorder.indexOf("reply 150") < recorder.indexOf("reply 226"));
        QTRY_VERIFY(peer.hasUpload("archive.zip"));
        QVERIFY(peer.uploaded("archive.zip") == content);
    }

    void storeFails_data()
    {
        QTest::addColumn<QByteArray>("storReply");
        QTest::addColumn<QByteArray>("endReply");
        QTest::addColumn<int>("code");

        const QByteArray go("150 Ok to send data.\r\n");
        QTest::newRow("426") << go << QByteArray("426 Connection closed; transfer aborted.\r\n") << 426;
        QTest::newRow("451") << go << QByteArray("451 Local error in processing.\r\n") << 451;
        QTest::newRow("452") << go << QByteArray("452 Insufficient storage space.\r\n") << 452;
        QTest::newRow("552") << go << QByteArray("552 Exceeded storage allocation.\r\n") << 552;
        QTest::newRow("553 refused") << QByteArray("553 Could not create file.\r\n") << QByteArray() << 553;
    }
    void storeFails()
    {
        QFETCH(QByteArray, storReply);
        QFETCH(QByteArray, endReply);
        QFETCH(int, code);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("STOR", storReply);
        peer.setTransferEndReply(endReply);
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QVERIFY(client.sendFile(writeLocal("photo.jpg", randomBytes(150'000, 2)), "photo.jpg"));
        QVERIFY(recorder.waitForError());
        QCOMPARE(client.replyCode(), code);
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(recorder.errors.first().contains("photo.jpg"), qPrintable(recorder.errorText()));
        QVERIFY2(recorder.errors.first().contains(QString::number(code)), qPrintable(recorder.errorText()));
        QCOMPARE(recorder.count("sent"), 0);
        QCOMPARE(recorder.count("reply 226"), 0);
        // The server's final word came: the connection stays in step.
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(!client.isBusy());
        QVERIFY(client.quit());
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("finished") == 1; }, WaitMs));
    }

    void dataConnectionBrokenEarly()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        bool broken = false;
        connect(&peer, &ScriptedFtpPeer::dataBytesRead, this, [&](qint64 total) {
            if (!broken && total >= 64 * 1024) {
                broken = true;
                peer.resetData();
            }
        });
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QVERIFY(client.sendFile(writeLocal("movie.zip", randomBytes(16 * 1024 * 1024, 6)), "movie.zip"));
        CHECKED(expectConnectionLost(client, recorder, "movie.zip"));
        QVERIFY(broken);
        QVERIFY(!peer.hasUpload("movie.zip"));
    }

    void controlCharactersRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("CR LF in file name") << "file" << "a.html\r\nDELE index.html";
        QTest::newRow("LF in file name") << "file" << "a\nb.html";
        QTest::newRow("NUL in file name") << "file" << QString(QChar(0)) + "a.html";
        QTest::newRow("tab in file name") << "file" << "a\tb.html";
        QTest::newRow("DEL in file name") << "file" << "a\x7f.html";
        QTest::newRow("CR in directory") << "directory" << "/pub\rRMD /pub";
        QTest::newRow("escape in directory") << "directory" << "/pub\x1b";
        QTest::newRow("LF in e-mail address") << "password" << "me@example.com\nSITE EXEC x";
        QTest::newRow("CR in user") << "user" << "anonymous\r";
    }
    void controlCharactersRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);

        if (field == "password" || field == "user") {
            client.setHost(peer.hostBox());
            client.setUser(field == "user" ? value : "anonymous");
            client.setPassword(field == "password" ? value : Email);
            QVERIFY(!client.connectToHost());
            QCOMPARE(client.state(), FtpClient::State::Idle);
            QVERIFY(recorder.states.isEmpty());
        } else {
            CHECKED(logIn(client, recorder, peer.hostBox()));
            const qsizetype commandsBefore = peer.commands().size();
            if (field == "file")
                QVERIFY(!client.sendFile(writeLocal("a.html", "<html>"), value));
            else
                QVERIFY(!client.changeDirectory(value));
            // Nothing went out: the next command the peer sees is the probe.
            QVERIFY(client.probe());
            QVERIFY(recorder.waitFor("first"));
            QCOMPARE(peer.commands().size(), commandsBefore + 1);
            QCOMPARE(peer.commands().last(), FtpClient::probeCommand());
        }
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(recorder.errors.first().contains("control character"), qPrintable(recorder.errorText()));
    }

    void timeouts_data()
    {
        QTest::addColumn<QString>("silence");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("connecting") << "connect" << "took longer than 0.3 s";
        QTest::newRow("greeting") << "greeting" << "with its greeting within 0.3 s";
        QTest::newRow("reply") << "reply" << "the command CWD within 0.3 s";
        QTest::newRow("final reply") << "final" << "the command STOR within 0.3 s";
        QTest::newRow("stalled data") << "data" << "took no data for 0.3 s";
    }
    void timeouts()
    {
        QFETCH(QString, silence);
        QFETCH(QString, errorPart);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        HangingListener hanging;
        QVERIFY(hanging.isValid());
        if (silence == "greeting")
            peer.setGreeting(QByteArray());
        peer.setHandler("CWD", [](const QByteArray &) {});
        if (silence == "final")
            peer.setTransferEndReply(QByteArray());
        if (silence == "data")
            peer.setReadData(false);

        FtpClient client;
        client.setTimeouts(shortTimeouts());
        Recorder recorder(client);
        client.setPassword(Email);
        QElapsedTimer elapsed;
        if (silence == "connect" || silence == "greeting") {
            client.setHost(silence == "connect" ? QString("127.0.0.1:%1").arg(hanging.port()) : peer.hostBox());
            elapsed.start();
            QVERIFY(client.connectToHost());
        } else {
            CHECKED(logIn(client, recorder, peer.hostBox()));
            elapsed.start();
            if (silence == "reply")
                QVERIFY(client.changeDirectory("/pub"));
            else
                QVERIFY(client.sendFile(
                    writeLocal("big.zip", randomBytes(silence == "data" ? 32 * 1024 * 1024 : 100'000, 8)), "big.zip"));
        }
        CHECKED(expectConnectionLost(client, recorder, errorPart));
        // Not at once: timers may fire a little early, but not by a third.
        QVERIFY(elapsed.elapsed() >= 200);
    }

    void failuresNamed_data()
    {
        QTest::addColumn<QString>("hostBox");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("refused") << QString("127.0.0.1:%1").arg(unusedPort()) << true << "refused";
        // A name the resolver rejects without asking any name server.
        QTest::newRow("look-up") << "bad..host.example" << true << "Cannot find the host \"bad..host.example\"";
        QTest::newRow("bad port") << "localhost:0" << false << "\"0\" is no port number";
        QTest::newRow("no host") << "  " << false << "No FTP host";
    }
    void failuresNamed()
    {
        QFETCH(QString, hostBox);
        QFETCH(bool, accepted);
        QFETCH(QString, errorPart);
        FtpClient client;
        Recorder recorder(client);
        client.setHost(hostBox);
        client.setPassword(Email);
        QCOMPARE(client.connectToHost(), accepted);
        QVERIFY(recorder.waitForError());
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(recorder.errors.first().contains(errorPart, Qt::CaseInsensitive), qPrintable(recorder.errorText()));
        QCOMPARE(client.state(), accepted ? FtpClient::State::Closed : FtpClient::State::Idle);
    }

    void unreadableFile()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QString missing = m_files->filePath("missing.html");
        QVERIFY(!client.sendFile(missing, "missing.html"));
        QVERIFY(!client.sendFile(m_files->path(), "folder.html"));
        QCOMPARE(recorder.errors.size(), 2);
        QVERIFY2(recorder.errors.at(0).contains(missing), qPrintable(recorder.errorText()));
        QVERIFY2(recorder.errors.at(1).contains(m_files->path()), qPrintable(recorder.errorText()));
        QVERIFY(!peer.verbs().contains("EPSV"));
        recorder.errors.clear();
        CHECKED(send(client, recorder, writeLocal("there.html", "<p>"), "there.html"));
        QCOMPARE(peer.uploaded("there.html"), QByteArray("<p>"));
    }

    void oneOperationAtATime()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);
        QVERIFY(!client.probe());
        QVERIFY(recorder.errors.last().contains("not connected"));
        QVERIFY(!client.quit());

        peer.setHandler("CWD", [](const QByteArray &) {});
        recorder.errors.clear();
        CHECKED(logIn(client, recorder, peer.hostBox()));
        QVERIFY(client.changeDirectory("/pub"));
        QVERIFY(client.isBusy());
        QVERIFY(QTest::qWaitFor([&] { return peer.verbs().contains("CWD"); }, WaitMs));
        QVERIFY(!client.setBinary());
        QVERIFY(!client.sendFile(writeLocal("a.gif", "GIF"), "a.gif"));
        QVERIFY(!client.quit());
        QCOMPARE(recorder.errors.size(), 3);
        QVERIFY(recorder.errors.first().contains("still under way"));
        QCOMPARE(peer.verbs(), (Verbs{"USER", "PASS", "CWD"}));

        // The refusals did not disturb the operation under way.
        peer.send("250 Directory successfully changed.\r\n");
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("second") == 1; }, WaitMs));
        QCOMPARE(client.replyCode(), 250);
        QVERIFY(!client.isBusy());
        QCOMPARE(recorder.errors.size(), 3);
    }

    void abortIsSilent()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReadData(false);
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QSignalSpy controlClosed(&peer, &ScriptedFtpPeer::controlClosed);
        QVERIFY(client.sendFile(writeLocal("big.zip", randomBytes(32 * 1024 * 1024, 1)), "big.zip"));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("reply 150") == 1 && recorder.lastSent > 0; }, WaitMs));

        const QStringList before = recorder.events;
        client.abort();
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QVERIFY(controlClosed.wait(WaitMs));
        QCOMPARE(recorder.events, before);
        QVERIFY(!client.isBusy());
    }

    void destroyedMidTransfer()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReadData(false);
        auto *client = new FtpClient;
        Recorder recorder(*client);
        CHECKED(prepare(*client, recorder, peer.hostBox(), "/pub"));
        QSignalSpy controlClosed(&peer, &ScriptedFtpPeer::controlClosed);
        QVERIFY(client->sendFile(writeLocal("big.zip", randomBytes(32 * 1024 * 1024, 2)), "big.zip"));
        QVERIFY(QTest::qWaitFor([&] { return recorder.lastSent > 0; }, WaitMs));
        delete client;
        QVERIFY(controlClosed.wait(WaitMs));
    }

    void abortedFromItsOwnSignal()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("CWD", "550 No such directory.\r\n");
        FtpClient client;
        Recorder recorder(client);
        CHECKED(logIn(client, recorder, peer.hostBox()));
        connect(&client, &FtpClient::replyReceived, &client, [&client] { client.abort(); });
        QVERIFY(client.changeDirectory("/missing"));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("reply 550") == 1; }, WaitMs));
        // Aborted before it went on to the notifications of that reply.
        QCOMPARE(recorder.count("second"), 0);
        QCOMPARE(recorder.count("error"), 0);
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QTRY_VERIFY(!peer.hasControlClient());
    }

    void nestedEventLoopInErrorHandler()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("CWD", "550 No such directory.\r\n");
        bool typeAnswered = false;
        peer.setHandler("TYPE", [&](const QByteArray &) {
            peer.send("200 Switching to Binary mode.\r\n");
            typeAnswered = true;
        });
        FtpClient client;
        Recorder recorder(client);
        CHECKED(logIn(client, recorder, peer.hostBox()));
        // A modal box shown from the handler runs its own event loop, and the
        // user may go on from there before it returns.
        QTcpSocket *control = nullptr;
        for (QTcpSocket *socket : client.findChildren<QTcpSocket *>()) {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->peerPort() == peer.port())
                control = socket;
        }
        QVERIFY(control);
        bool nestedDone = false;
        connect(&client, &FtpClient::error, this, [&] {
            if (nestedDone)
                return;
            nestedDone = true;
            QVERIFY(client.setBinary());
            // The answer reaches the client while this handler still runs; it
            // is taken in once the handler returns.
            QVERIFY(QTest::qWaitFor([&] { return typeAnswered && control->bytesAvailable() > 0; }, WaitMs));
            QCOMPARE(recorder.count("reply 200"), 0);
        });
        QVERIFY(client.changeDirectory("/missing"));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("reply 200") == 1; }, WaitMs));
        QVERIFY(nestedDone);
        QCOMPARE(recorder.errors.size(), 1);
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(!client.isBusy());
        QVERIFY(recorder.indexOf("reply 550") < recorder.indexOf("reply 200"));
    }

    void ipv6Loopback()
    {
        ScriptedFtpPeer peer;
        if (!peer.start(QHostAddress(QHostAddress::LocalHostIPv6)))
            QSKIP("no IPv6 loopback here");
        QVERIFY(peer.hostBox().startsWith("[::1]:"));
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray content = randomBytes(100'000, 10);
        CHECKED(send(client, recorder, writeLocal("six.html", content), "six.html"));
        QCOMPARE(peer.uploaded("six.html"), content);
        QVERIFY(!client.usesPasv());
    }
};

VURN_TEST_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
