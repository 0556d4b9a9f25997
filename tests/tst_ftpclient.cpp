// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/ftpservers.h"
#include "support/testfiles.h"

#include "ftp/controlchannel.h"
#include "ftp/ftpclient.h"
#include "ftp/sendfilewriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace vurn;
using namespace vurn::test;

using Verbs = QList<QByteArray>;

namespace {

constexpr int WaitMs = 30'000;
const QString Email = QStringLiteral("member@example.com");

// Everything a client reports, in order, and every reply the server sent.
class Recorder : public QObject
{
public:
    explicit Recorder(FtpClient &client)
        : m_client(client)
    {
        connect(&client, &FtpClient::stateChanged, this, [this](FtpClient::State state) {
            states << state;
            events << QString("state %1").arg(QMetaEnum::fromType<FtpClient::State>().valueToKey(int(state)));
        });
        connect(client.control(), &ControlChannel::replyReceived, this, [this](const FtpReply &reply) {
            codes << reply.code;
            texts << reply.text;
        });
        connect(&client, &FtpClient::loggedIn, this, [this] { reported("logged in"); });
        connect(&client, &FtpClient::probeAnswered, this, [this] { reported("probe"); });
        connect(&client, &FtpClient::directoryChanged, this, [this] { reported("directory"); });
        connect(&client, &FtpClient::typeSet, this, [this] { reported("type"); });
        connect(&client, &FtpClient::transferOpened, this, [this](const QString &name) {
            opened << name;
            lastAcknowledged = 0;
            reported("opened");
        });
        connect(&client, &FtpClient::fileSent, this, [this](const QString &name, qint64 bytes) {
            sent << name;
            sentBytes << bytes;
            acknowledgedAtSent << lastAcknowledged;
            reported("sent");
        });
        connect(&client, &FtpClient::finished, this, [this] { events << "finished"; });
        connect(&client, &FtpClient::tlsNotOffered, this, [this] { events << "no tls"; });
        connect(&client, &FtpClient::noted, this, [this](const QString &text) { notes << text; });
        connect(&client, &FtpClient::transferProgress, this, [this](qint64 acknowledged, qint64 total) {
            if (acknowledged < lastAcknowledged || acknowledged > total)
                events << "progress out of order";
            lastAcknowledged = acknowledged;
            lastTotal = total;
        });
        connect(&client, &FtpClient::failed, this, [this](const Error &error, const QString &serverText) {
            errors << FtpClient::describe(error.message, serverText);
            kinds << error.kind;
            events << "error";
        });
    }

    int count(const QString &event) const { return events.count(event); }
    int indexOf(const QString &event) const { return events.indexOf(event); }
    QString errorText() const { return errors.join('\n'); }
    int countCode(int code) const { return codes.count(code); }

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
    QList<FtpClient::State> states;
    QList<int> codes;
    QStringList texts;
    QStringList errors;
    QList<Error::Kind> kinds; // of each error, in order
    QStringList opened;
    QStringList sent;
    QList<qint64> sentBytes;
    QList<qint64> acknowledgedAtSent;
    QStringList replyTexts; // what replyText() gave with each reported reply
    QStringList notes;      // the client's notes for the record
    qint64 lastAcknowledged = 0;
    qint64 lastTotal = -1;

private:
    void reported(const QString &event)
    {
        events << event;
        replyTexts << m_client.replyText();
    }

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
        QVERIFY2(recorder.waitFor("logged in"), qPrintable(recorder.errorText()));
        QVERIFY(client.isAuthenticated());
        QCOMPARE(client.state(), FtpClient::State::Connected);
    }

    // Logs in, probes, changes directory and sets binary mode, as an upload does.
    void prepare(FtpClient &client, Recorder &recorder, const QString &hostBox, const QString &directory)
    {
        CHECKED(logIn(client, recorder, hostBox));
        QVERIFY(client.probe());
        QVERIFY2(recorder.waitFor("probe"), qPrintable(recorder.errorText()));
        QVERIFY(client.changeDirectory(directory));
        QVERIFY2(recorder.waitFor("directory"), qPrintable(recorder.errorText()));
        QVERIFY(client.setBinary());
        QVERIFY2(recorder.waitFor("type"), qPrintable(recorder.errorText()));
        QVERIFY(!client.isBusy());
    }

    void send(FtpClient &client, Recorder &recorder, const QString &path, const QString &name)
    {
        const int before = recorder.count("sent");
        QVERIFY(client.sendFile(path, name));
        QVERIFY2(recorder.waitFor("sent", before + 1), qPrintable(recorder.errorText()));
        QCOMPARE(recorder.sent.constLast(), name);
    }

    void expectConnectionLost(FtpClient &client, Recorder &recorder, Error::Kind kind, const QString &errorPart)
    {
        QVERIFY2(recorder.waitForError(), "no error was reported");
        // A second report of the same break, already due, would show a second box.
        QCoreApplication::processEvents();
        QCOMPARE(recorder.errors.size(), 1);
        QCOMPARE(recorder.kinds.first(), kind);
        QVERIFY2(recorder.errors.first().contains(errorPart), qPrintable(recorder.errorText()));
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QVERIFY(!client.isAuthenticated());
        QCOMPARE(recorder.count("sent"), 0);
        // Nothing can be sent over a connection given up.
        const Status refused = client.changeDirectory("/");
        QVERIFY(!refused);
        QVERIFY2(refused.error().message.contains("not connected"), qPrintable(refused.error().message));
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
        QCOMPARE(recorder.sentBytes, (QList<qint64>{files[0].second.size(), 0, files[2].second.size()}));
        // The count that the window shows ends at the whole file.
        QCOMPARE(recorder.acknowledgedAtSent.constLast(), files.last().second.size());
        QCOMPARE(recorder.lastTotal, files.last().second.size());
        QVERIFY(client.quit());
        QVERIFY2(recorder.waitFor("finished"), qPrintable(recorder.errorText()));

        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errorText()));
        QCOMPARE(recorder.count("progress out of order"), 0);
        for (const auto &[name, content] : files)
            QVERIFY2(readFile(QDir(ftpd->uploadFolder()).filePath(name)) == content, qPrintable(name));

        // The notifications come once each, in the order the upload window steps through.
        QStringList milestones = recorder.events;
        milestones.removeIf([](const QString &e) { return e.startsWith("state"); });
        QCOMPARE(milestones, (QStringList{"logged in", "probe", "directory", "type", "opened", "sent", "opened",
                                          "sent", "opened", "sent", "finished"}));
        QCOMPARE(recorder.opened, recorder.sent);
        // Each signal came with the text of the reply that caused it.
        QVERIFY2(recorder.replyTexts.at(0).startsWith("230"), qPrintable(recorder.replyTexts.at(0)));
        QVERIFY2(recorder.replyTexts.at(1).startsWith("50"), qPrintable(recorder.replyTexts.at(1)));
        QVERIFY2(recorder.replyTexts.at(2).startsWith("250"), qPrintable(recorder.replyTexts.at(2)));
        QVERIFY2(recorder.replyTexts.at(4).startsWith("125") || recorder.replyTexts.at(4).startsWith("150"),
                 qPrintable(recorder.replyTexts.at(4)));
        QVERIFY2(recorder.replyTexts.at(5).startsWith("226"), qPrintable(recorder.replyTexts.at(5)));
        QVERIFY2(client.replyText().startsWith("221"), qPrintable(client.replyText()));
        // The big file was checked on the server, and found whole.
        QCOMPARE(recorder.countCode(213), 1);
        QCOMPARE(recorder.notes.filter("whole").size(), 1);
        using State = FtpClient::State;
        QCOMPARE(recorder.states.first(), State::Connecting);
        QVERIFY(recorder.states.contains(State::Resolving));
        QCOMPARE(recorder.states.mid(recorder.states.indexOf(State::Contacted)),
                 (QList<State>{State::Contacted, State::Authenticating, State::Connected, State::Closing,
                               State::Closed}));
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QVERIFY(client.unfinishedFile().isEmpty());
    }

    // The writer is replaceable: each transfer gets one from the factory.
    // Here the read-and-write copy, which also serves where the kernel
    // refuses sendfile for a file, sends byte for byte.
    void readWriteCopy_data() { realServerUpload_data(); }
    void readWriteCopy()
    {
        QFETCH(QString, server);
        const std::unique_ptr<FtpTestServer> ftpd = makeFtpTestServer(server);
        QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));
        FtpClient client;
        int made = 0;
        QList<QPointer<SendfileWriter>> writers;
        client.setWriterFactory([&] {
            ++made;
            auto *writer = new SendfileWriter(SendfileWriter::Copy::ReadWrite);
            writers << writer;
            return writer;
        });
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, ftpd->hostBox(), ftpd->remoteUploadDir()));
        const QByteArray big = randomBytes(5 * 1024 * 1024 + 17, 23);
        CHECKED(send(client, recorder, writeLocal("big.zip", big), "big.zip"));
        QVERIFY(writers.constLast() && writers.constLast()->usedFallback());
        CHECKED(send(client, recorder, writeLocal("bytes.bin", everyByteValue()), "bytes.bin"));
        QCOMPARE(made, 2);
        QVERIFY(readFile(QDir(ftpd->uploadFolder()).filePath("big.zip")) == big);
        QCOMPARE(readFile(QDir(ftpd->uploadFolder()).filePath("bytes.bin")), everyByteValue());
        QCOMPARE(recorder.acknowledgedAtSent, (QList<qint64>{big.size(), everyByteValue().size()}));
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
        QCOMPARE(recorder.count("directory"), 0);
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(recorder.errors.first().contains(missing), qPrintable(recorder.errorText()));
        QVERIFY2(recorder.errors.first().contains(": 550 "), qPrintable(recorder.errorText()));

        // A refused command leaves the connection as it was.
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(client.quit());
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("finished") == 1; }, WaitMs));
        QCOMPARE(recorder.errors.size(), 1);
    }

    // A real server that answers an unknown command with 502 (not
    // implemented): the probe is answered all the same.
    void probeAnswered502()
    {
        PyFtpdServer ftpd;
        ftpd.setUnknownCommandCode(502);
        QVERIFY2(ftpd.start(), qPrintable(ftpd.errorString()));
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, ftpd.hostBox(), ftpd.remoteUploadDir()));
        QVERIFY(recorder.codes.contains(502));
        QVERIFY(!recorder.codes.contains(500));
        QVERIFY(recorder.errors.isEmpty());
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
        // Whichever connection notices first, the report names the file.
        CHECKED(expectConnectionLost(client, recorder, Error::Kind::ConnectionLost, "\"big.bin\""));
        QCOMPARE(recorder.countCode(226), 0);
        QCOMPARE(client.unfinishedFile(), QString("big.bin"));
        QTRY_VERIFY(!ftpd.isRunning());
    }

    void loginSequence_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("userReply");
        QTest::addColumn<QByteArray>("passReply");
        QTest::addColumn<Verbs>("verbs");
        QTest::addColumn<QString>("errorPart"); // empty: logged in
        QTest::addColumn<Error::Kind>("kind");
        const Error::Kind none = Error::Kind::Other;
        const Error::Kind logOn = Error::Kind::LogOnRefused;

        const QByteArray standard;
        QTest::newRow("USER, PASS") << standard << standard << standard << Verbs{"USER", "PASS"} << "" << none;
        QTest::newRow("230 at once") << standard << QByteArray("230 Anonymous access granted.\r\n") << standard
                                     << Verbs{"USER"} << "" << none;
        QTest::newRow("multi-line greeting") << QByteArray("220-Welcome\r\n220-to the peer\r\n220 Ready\r\n")
                                             << standard << standard << Verbs{"USER", "PASS"} << "" << none;
        QTest::newRow("120 before 220") << QByteArray("120 Ready in a moment\r\n220 Ready\r\n") << standard
                                        << standard << Verbs{"USER", "PASS"} << "" << none;
        QTest::newRow("332 at USER") << standard << QByteArray("332 Need account for login.\r\n") << standard
                                     << Verbs{"USER"} << "332 Need account for login." << logOn;
        QTest::newRow("332 at PASS") << standard << standard << QByteArray("332 Need account.\r\n")
                                     << Verbs{"USER", "PASS"} << "332 Need account." << logOn;
        QTest::newRow("530 at USER") << standard << QByteArray("530 No anonymous users.\r\n") << standard
                                     << Verbs{"USER"} << "530 No anonymous users." << logOn;
        QTest::newRow("530 at PASS") << standard << standard << QByteArray("530 Login incorrect.\r\n")
                                     << Verbs{"USER", "PASS"} << "530 Login incorrect." << logOn;
        QTest::newRow("greeting refuses") << QByteArray("554 Not today.\r\n") << standard << standard << Verbs{}
                                          << "554 Not today." << Error::Kind::Refused;
        // An answer that came before the command it would answer was sent.
        QTest::newRow("230 ahead of PASS") << standard << QByteArray("331 Password?\r\n230 In.\r\n") << standard
                                           << Verbs{"USER", "PASS"} << "answers no command" << Error::Kind::ProtocolBroken;
    }
    void loginSequence()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, userReply);
        QFETCH(QByteArray, passReply);
        QFETCH(Verbs, verbs);
        QFETCH(QString, errorPart);
        QFETCH(Error::Kind, kind);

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
            QVERIFY2(recorder.waitFor("logged in"), qPrintable(recorder.errorText()));
            QVERIFY(client.isAuthenticated());
            QVERIFY(client.replyText().startsWith("230 "));
            using State = FtpClient::State;
            QCOMPARE(recorder.states.mid(recorder.states.indexOf(State::Contacted)),
                     (QList<State>{State::Contacted, State::Authenticating, State::Connected}));
        } else {
            CHECKED(expectConnectionLost(client, recorder, kind, errorPart));
            QCOMPARE(recorder.count("logged in"), 0);
        }
        QTRY_COMPARE(peer.verbs(), verbs);
        if (!verbs.isEmpty())
            QCOMPARE(peer.commands().first(), QByteArray("USER anonymous"));
        if (verbs.size() > 1)
            QCOMPARE(peer.commands().at(1), "PASS " + Email.toUtf8());
    }

    void operationsChainFromSignals()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        const QStringList names{"a.gif", "b.html"};
        const QStringList paths{writeLocal(names[0], randomBytes(40'000, 21)), writeLocal(names[1], "<html>")};
        FtpClient client;
        Recorder recorder(client);
        qsizetype next = 0;
        int refused = 0;
        const auto count = [&](const Status &status) { refused += status ? 0 : 1; };
        const auto sendNext = [&] {
            count(next < names.size() ? client.sendFile(paths[next], names[next]) : client.quit());
            ++next;
        };
        // As a session would: each signal starts the next operation at once.
        connect(&client, &FtpClient::loggedIn, this, [&] { count(client.probe()); });
        connect(&client, &FtpClient::probeAnswered, this, [&] { count(client.changeDirectory("/pub")); });
        connect(&client, &FtpClient::directoryChanged, this, [&] { count(client.setBinary()); });
        connect(&client, &FtpClient::typeSet, this, sendNext);
        connect(&client, &FtpClient::fileSent, this, sendNext);
        client.setHost(peer.hostBox());
        client.setPassword(Email);
        QVERIFY(client.connectToHost());
        QVERIFY2(recorder.waitFor("finished"), qPrintable(recorder.errorText()));
        QCOMPARE(refused, 0);
        QVERIFY(recorder.errors.isEmpty());
        QCOMPARE(recorder.sent, names);
        QCOMPARE(peer.verbs(), (Verbs{"USER", "PASS", "VURN", "CWD", "TYPE", "EPSV", "STOR", "EPSV", "STOR", "QUIT"}));
        QCOMPARE(peer.uploaded("a.gif"), readFile(paths[0]));
        QCOMPARE(peer.uploaded("b.html"), QByteArray("<html>"));
    }

    void replyFraming()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setGreeting("220-Welcome\r\n220-to the peer\r\n220 Ready\r\n");
        // The answer to CWD starts inside the answer to the probe, ended by a
        // bare LF: it can only arrive in two reads.
        peer.setReply(FtpClient::probeCommand(), "500 Unknown command.\n25");
        peer.setHandler("CWD", [&](const QByteArray &) {
            peer.send("0-Changing\r\n 250 not the end\r\n250-still not\n250 Done\r\n");
        });
        peer.setReply("TYPE", "200-Binary\r\n200 it is\r\n");
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QCOMPARE(recorder.texts.first(), QString("220-Welcome\n220-to the peer\n220 Ready"));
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
        QTest::addColumn<Error::Kind>("kind");
        const Error::Kind broken = Error::Kind::ProtocolBroken;
        const Error::Kind forNow = Error::Kind::RefusedForNow;

        QTest::newRow("line over 8 KiB") << QByteArray("CWD") << "250 " + QByteArray(9000, 'a') + "\r\n"
                                         << "longer than 8192" << broken;
        QByteArray huge;
        for (int i = 0; i < 80; ++i)
            huge += "250-" + QByteArray(1000, 'b') + "\r\n";
        QTest::newRow("reply over 64 KiB") << QByteArray("CWD") << huge + "250 Done\r\n" << "longer than 65536" << broken;
        QTest::newRow("NUL byte") << QByteArray("CWD") << QByteArray("250 Don\0e\r\n", 11) << "NUL" << broken;
        QTest::newRow("no reply code") << QByteArray("CWD") << QByteArray("Directory changed\r\n") << "no reply" << broken;
        QTest::newRow("421 greeting") << QByteArray() << QByteArray("421 Too many users.\r\n")
                                      << "421 Too many users." << forNow;
        QTest::newRow("421 to CWD") << QByteArray("CWD") << QByteArray("421 Shutting down.\r\n")
                                    << "421 Shutting down." << forNow;
        QTest::newRow("421 during STOR") << QByteArray("STOR") << QByteArray("150 Ok.\r\n421 Shutting down.\r\n")
                                         << "421 Shutting down." << forNow;
        QTest::newRow("421 to EPSV") << QByteArray("EPSV") << QByteArray("421 Timeout.\r\n") << "421 Timeout." << forNow;
    }
    void connectionLost()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(QString, errorPart);
        QFETCH(Error::Kind, kind);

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
            QVERIFY2(recorder.waitFor("logged in"), qPrintable(recorder.errorText()));
            if (verb == "CWD")
                QVERIFY(client.changeDirectory("/pub"));
            else
                QVERIFY(client.sendFile(writeLocal("page.html", randomBytes(100'000, 1)), "page.html"));
        }
        CHECKED(expectConnectionLost(client, recorder, kind, errorPart));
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
        CHECKED(expectConnectionLost(client, recorder, Error::Kind::RefusedForNow, "421 Idle too long, bye."));
    }

    // Replies that break the protocol are errors, never progress: the
    // connection is given up and nothing counts as sent.
    void protocolErrors_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("endReply");
        QTest::addColumn<QString>("errorPart");
        const QByteArray standardEnd("226 Transfer complete.\r\n");
        QTest::newRow("EPSV answered 150, then 226")
            << QByteArray("EPSV") << QByteArray("150 Here it comes.\r\n226 Done.\r\n") << standardEnd
            << "answered EPSV with a preliminary reply";
        QTest::newRow("EPSV answered 226") << QByteArray("EPSV") << QByteArray("226 Done.\r\n") << standardEnd
                                           << "answered EPSV with a reply that opens no passive port";
        QTest::newRow("PASV answered 150") << QByteArray("PASV") << QByteArray("150 Here it comes.\r\n")
                                           << standardEnd << "answered PASV with a preliminary reply";
        QTest::newRow("PASV answered 200") << QByteArray("PASV") << QByteArray("200 Fine.\r\n") << standardEnd
                                           << "answered PASV with a reply that opens no passive port";
        QTest::newRow("second 150 to STOR") << QByteArray("STOR") << QByteArray("150 Ok.\r\n150 Again.\r\n")
                                            << standardEnd << "second preliminary reply";
        QTest::newRow("150 after the data ended")
            << QByteArray("STOR") << QByteArray("150 Ok.\r\n") << QByteArray("150 Late.\r\n226 Done.\r\n")
            << "breaks the protocol";
        QTest::newRow("226 twice to STOR") << QByteArray("STOR") << QByteArray("150 Ok.\r\n")
                                           << QByteArray("226 Done.\r\n226 Done again.\r\n")
                                           << "answers no command";
        QTest::newRow("reply to nothing") << QByteArray() << QByteArray("226 Transfer complete.\r\n")
                                          << standardEnd << "answers no command, which breaks the protocol: 226 Transfer complete.";
    }
    void protocolErrors()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, endReply);
        QFETCH(QString, errorPart);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        if (verb == "PASV")
            peer.setReply("EPSV", "502 Not implemented.\r\n");
        if (!verb.isEmpty())
            peer.setReply(verb, reply);
        peer.setTransferEndReply(endReply);
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        if (verb.isEmpty()) {
            peer.send(reply);
        } else {
            QVERIFY(client.sendFile(writeLocal("page.html", randomBytes(1000, 4)), "page.html"));
            if (verb == "STOR" && endReply.contains("again")) {
                // The second 226 answers nothing. The first completes the
                // file only if the data's end was seen before the second came,
                // which is a race: the fault is reported either way.
                QVERIFY(recorder.waitForError());
                QCOMPARE(recorder.errors.size(), 1);
                QCOMPARE(recorder.kinds.first(), Error::Kind::ProtocolBroken);
                QVERIFY2(recorder.errors.first().contains(errorPart), qPrintable(recorder.errorText()));
                QCOMPARE(client.state(), FtpClient::State::Closed);
                return;
            }
        }
        CHECKED(expectConnectionLost(client, recorder, Error::Kind::ProtocolBroken, errorPart));
        QCOMPARE(recorder.count("opened"), verb == "STOR" ? 1 : 0);
        if (verb == "EPSV" || verb == "PASV")
            QVERIFY(!peer.verbs().contains("STOR"));
        QTRY_VERIFY(!peer.hasControlClient());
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
        CHECKED(expectConnectionLost(client, recorder, Error::Kind::ConnectionLost, errorPart));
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
        QVERIFY(client.unfinishedFile().isEmpty());
        // Nothing was left half done: the connection goes on.
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(client.changeDirectory("/other"));
        QVERIFY(recorder.waitFor("directory", 2));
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

        // Opened once and sent once, whichever codes the server used; its words kept.
        QCOMPARE(recorder.count("opened"), 1);
        QCOMPARE(recorder.count("sent"), 1);
        // Logged in, probe, directory, type, then the transfer's two.
        QCOMPARE(recorder.replyTexts.at(4), openedText);
        QCOMPARE(recorder.replyTexts.constLast(), completedText);
        QCOMPARE(client.replyText(), completedText);
        QCOMPARE(recorder.acknowledgedAtSent, QList<qint64>{content.size()});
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
        // Sent once, and only when the whole file was delivered.
        QCOMPARE(recorder.acknowledgedAtSent, QList<qint64>{content.size()});
        QVERIFY(recorder.indexOf("opened") < recorder.indexOf("sent"));
        QTRY_VERIFY(peer.hasUpload("archive.zip"));
        QVERIFY(peer.uploaded("archive.zip") == content);
    }

    void storeFails_data()
    {
        QTest::addColumn<QByteArray>("storReply");
        QTest::addColumn<QByteArray>("endReply");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("partial"); // the server may hold part of the file
        // "Not now" replies may pass; a full disk, or a refusal, does not.
        QTest::addColumn<Error::Kind>("kind");

        const QByteArray go("150 Ok to send data.\r\n");
        const Error::Kind forNow = Error::Kind::RefusedForNow;
        const Error::Kind refused = Error::Kind::Refused;
        // The data connection broke: what a new connection cures.
        QTest::newRow("426") << go << QByteArray("426 Connection closed; transfer aborted.\r\n") << 426 << true
                             << Error::Kind::ConnectionLost;
        QTest::newRow("451") << go << QByteArray("451 Local error in processing.\r\n") << 451 << true << forNow;
        QTest::newRow("452") << go << QByteArray("452 Insufficient storage space.\r\n") << 452 << true << forNow;
        QTest::newRow("452 disk full") << go << QByteArray("452 Disk full.\r\n") << 452 << true << refused;
        QTest::newRow("452 quota") << go << QByteArray("452 Quota exceeded.\r\n") << 452 << true << refused;
        QTest::newRow("552") << go << QByteArray("552 Exceeded storage allocation.\r\n") << 552 << true << refused;
        QTest::newRow("553 refused") << QByteArray("553 Could not create file.\r\n") << QByteArray() << 553 << false
                                     << refused;
    }
    void storeFails()
    {
        QFETCH(QByteArray, storReply);
        QFETCH(QByteArray, endReply);
        QFETCH(int, code);
        QFETCH(bool, partial);
        QFETCH(Error::Kind, kind);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("STOR", storReply);
        peer.setTransferEndReply(endReply);
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QVERIFY(client.sendFile(writeLocal("photo.jpg", randomBytes(150'000, 2)), "photo.jpg"));
        QVERIFY(recorder.waitForError());
        QCOMPARE(recorder.errors.size(), 1);
        QCOMPARE(recorder.kinds.first(), kind);
        QVERIFY2(recorder.errors.first().contains("photo.jpg"), qPrintable(recorder.errorText()));
        QVERIFY2(recorder.errors.first().contains(": " + QString::number(code) + ' '), qPrintable(recorder.errorText()));
        QCOMPARE(recorder.count("sent"), 0);
        QCOMPARE(client.unfinishedFile(), partial ? QString("photo.jpg") : QString());
        // The server's final word came: the connection stays in step.
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(!client.isBusy());
        QVERIFY(client.quit());
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("finished") == 1; }, WaitMs));
    }

    // A file of 1 MiB or more is asked about with SIZE once the server has
    // stored it, and counts as sent only when the size is the one sent; a
    // server that does not know SIZE is asked once. A smaller file costs no
    // command more.
    void sizeChecked_data()
    {
        QTest::addColumn<QByteArray>("sizeReply"); // "same": the bytes that arrived; empty: 500
        QTest::addColumn<QString>("failure");      // empty: every file counts as sent
        QTest::addColumn<int>("sizeAsked");
        QTest::addColumn<QString>("note");
        QTest::addColumn<Error::Kind>("kind"); // of the failure
        const Error::Kind none = Error::Kind::Other;
        QTest::newRow("as stored") << QByteArray("same") << "" << 2 << "holds \"big1.zip\" whole" << none;
        QTest::newRow("another size")
            << QByteArray("213 1000\r\n")
            << "The server holds 1000 bytes of \"big1.zip\" after storing it, not the 1048576 bytes sent: 213 1000"
            << 1 << "" << Error::Kind::SizeMismatch;
        QTest::newRow("no number") << QByteArray("213 lots\r\n") << "gave no size for \"big1.zip\"" << 1 << ""
                                   << Error::Kind::ProtocolBroken;
        QTest::newRow("SIZE unknown") << QByteArray() << "" << 1 << "does not answer SIZE" << none;
        QTest::newRow("refused for the file") << QByteArray("550 Could not get file size.\r\n") << "" << 2
                                              << "did not give the size of \"big2.zip\"" << none;
    }
    void sizeChecked()
    {
        QFETCH(QByteArray, sizeReply);
        QFETCH(QString, failure);
        QFETCH(int, sizeAsked);
        QFETCH(QString, note);
        QFETCH(Error::Kind, kind);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        if (sizeReply == "same") {
            peer.setHandler("SIZE", [&peer](const QByteArray &name) {
                peer.send("213 " + QByteArray::number(peer.uploaded(name).size()) + "\r\n");
            });
        } else if (!sizeReply.isEmpty()) {
            peer.setReply("SIZE", sizeReply);
        }
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const qint64 mebibyte = FtpClient::SizeCheckBytes;
        QCOMPARE(mebibyte, 1024 * 1024);
        const QString big1 = writeLocal("big1.zip", randomBytes(mebibyte, 31));
        const QString big2 = writeLocal("big2.zip", randomBytes(mebibyte + 1, 32));
        const QString small = writeLocal("small.zip", randomBytes(mebibyte - 1, 33));

        if (!failure.isEmpty()) {
            QVERIFY(client.sendFile(big1, "big1.zip"));
            QVERIFY(recorder.waitForError());
            QCOMPARE(recorder.errors.size(), 1);
            QCOMPARE(recorder.kinds.first(), kind);
            QVERIFY2(recorder.errorText().contains(failure), qPrintable(recorder.errorText()));
            QCOMPARE(recorder.count("sent"), 0);
            // The server may hold something else than was sent.
            QCOMPARE(client.unfinishedFile(), QString("big1.zip"));
            QCOMPARE(client.state(), FtpClient::State::Connected);
            QVERIFY(!client.isBusy());
            QCOMPARE(peer.verbs().count("SIZE"), sizeAsked);
            QCOMPARE(peer.commands().constLast(), QByteArray("SIZE big1.zip"));
            return;
        }
        CHECKED(send(client, recorder, big1, "big1.zip"));
        CHECKED(send(client, recorder, big2, "big2.zip"));
        const qsizetype beforeSmall = peer.verbs().size();
        CHECKED(send(client, recorder, small, "small.zip"));
        QCOMPARE(recorder.sentBytes, (QList<qint64>{mebibyte, mebibyte + 1, mebibyte - 1}));
        QCOMPARE(peer.verbs().count("SIZE"), sizeAsked);
        QCOMPARE(peer.verbs().mid(beforeSmall), (Verbs{"EPSV", "STOR"}));
        QVERIFY(client.unfinishedFile().isEmpty());
        QVERIFY2(recorder.notes.filter(note).size() >= 1, qPrintable(recorder.notes.join('\n')));
        QVERIFY(recorder.errors.isEmpty());
    }

    // A host box without a scheme and a server that refuses AUTH TLS: what
    // the client was told of the server decides. Without a word on it, the
    // client asks, with nothing sent but AUTH TLS; a server that spoke TLS
    // before is refused; "ftp://" never asks.
    void tlsRefused_data()
    {
        QTest::addColumn<QString>("known");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<Verbs>("verbs");
        QTest::addColumn<QString>("outcome"); // "asked", "logged in" or a part of the error
        const QString tampering = "tampering";
        QTest::newRow("nothing known, go on") << "" << "" << Verbs{"AUTH"} << "asked";
        QTest::newRow("nothing known, always") << "" << "" << Verbs{"AUTH"} << "asked always";
        QTest::newRow("plain FTP allowed") << "Plain" << "" << Verbs{"AUTH", "USER", "PASS"} << "logged in";
        QTest::newRow("TLS seen") << "TLS" << "" << Verbs{"AUTH"} << tampering;
        QTest::newRow("certificate trusted") << "certificate" << "" << Verbs{"AUTH"} << tampering;
        QTest::newRow("ftp:// after TLS seen") << "TLS" << "ftp://" << Verbs{"USER", "PASS"} << "logged in";
        QTest::newRow("ftps://") << "" << "ftps://" << Verbs{"AUTH"} << "which \"ftps://\" in the host box requires";
    }
    void tlsRefused()
    {
        QFETCH(QString, known);
        QFETCH(QString, scheme);
        QFETCH(Verbs, verbs);
        QFETCH(QString, outcome);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        const QString key = TrustedCertificates::keyFor("127.0.0.1", peer.port());
        QHash<QString, QString> stored;
        TlsHistory::Storage storage;
        storage.read = [&](const QString &k) -> std::optional<QString> {
            return stored.contains(k) ? std::optional<QString>(stored.value(k)) : std::nullopt;
        };
        storage.write = [&](const QString &k, const QString &value) -> Status {
            stored.insert(k, value);
            return {};
        };
        if (known == "Plain" || known == "TLS")
            stored.insert(key, known);
        TrustedCertificates::Storage certificates;
        certificates.read = [&](const QString &k) -> std::optional<QString> {
            if (known == "certificate" && k == key)
                return QStringLiteral("AA:BB");
            return std::nullopt;
        };
        certificates.write = [](const QString &, const QString &) -> Status { return {}; };

        FtpClient client;
        client.setTlsHistory(TlsHistory(storage));
        client.setTrustedCertificates(TrustedCertificates(certificates));
        Recorder recorder(client);
        client.setHost(scheme + QString("127.0.0.1:%1").arg(peer.port()));
        client.setPassword(Email);
        QVERIFY(client.connectToHost());

        if (outcome == "logged in") {
            QVERIFY2(recorder.waitFor("logged in"), qPrintable(recorder.errorText()));
            QCOMPARE(peer.verbs(), verbs);
            QCOMPARE(recorder.count("no tls"), 0);
            return;
        }
        if (!outcome.startsWith("asked")) {
            if (outcome == "tampering")
                outcome = QString("The server 127.0.0.1:%1 offered TLS before and refuses it now; someone may be "
                                  "tampering with the connection. Nothing was sent.")
                              .arg(peer.port());
            CHECKED(expectConnectionLost(client, recorder, Error::Kind::TlsRefused, outcome));
            QTRY_VERIFY(!peer.hasControlClient());
            QCOMPARE(peer.verbs(), verbs);
            QCOMPARE(recorder.count("no tls"), 0);
            return;
        }
        // Asked: the connection is gone, the user's address was not sent.
        QVERIFY(recorder.waitFor("no tls"));
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QCOMPARE(client.serverWithoutTls(), QString("127.0.0.1:%1").arg(peer.port()));
        QTRY_VERIFY(!peer.hasControlClient());
        QCOMPARE(peer.verbs(), verbs);
        QVERIFY(recorder.errors.isEmpty());
        const bool always = outcome == "asked always";
        QVERIFY(client.allowPlainFtp(always));
        QCOMPARE(stored.value(key), always ? QString("Plain") : QString());
        QVERIFY(client.connectToHost());
        QVERIFY2(recorder.waitFor("logged in"), qPrintable(recorder.errorText()));
        QCOMPARE(peer.verbs(), (Verbs{"AUTH", "AUTH", "USER", "PASS"}));
        QCOMPARE(recorder.count("no tls"), 1);
        QVERIFY2(recorder.notes.filter("plain FTP, as allowed").size() == 1, qPrintable(recorder.notes.join('\n')));

        // Another connection of the same upload follows the choice unasked;
        // one of a later upload only when it was kept.
        for (const bool sameUpload : {true, false}) {
            FtpClient other;
            other.setTlsHistory(sameUpload ? client.tlsHistory() : TlsHistory(storage));
            QSignalSpy otherAsked(&other, &FtpClient::tlsNotOffered);
            QSignalSpy otherIn(&other, &FtpClient::loggedIn);
            other.setHost(QString("127.0.0.1:%1").arg(peer.port()));
            QVERIFY(other.connectToHost());
            QVERIFY(QTest::qWaitFor([&] { return otherAsked.size() + otherIn.size() > 0; }, WaitMs));
            QCOMPARE(otherIn.size(), sameUpload || always ? 1 : 0);
            QCOMPARE(otherAsked.size(), sameUpload || always ? 0 : 1);
        }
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
        CHECKED(expectConnectionLost(client, recorder, Error::Kind::ConnectionLost, "Cannot send \"movie.zip\""));
        QVERIFY(broken);
        QVERIFY(!peer.hasUpload("movie.zip"));
    }

    // The count of bytes sent is what the server's side has acknowledged:
    // never more than has reached it, however much the system has taken.
    void acknowledgedBytes()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setSlowReading(16 * 1024);
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray content = randomBytes(3 * 1024 * 1024, 13);
        qsizetype reports = 0;
        qsizetype behind = 0;   // reports while the system held bytes not yet acknowledged
        QStringList overstated;
        connect(&client, &FtpClient::transferProgress, this, [&](qint64 acknowledged, qint64) {
            ++reports;
            const qint64 arrived = peer.dataBytesArrived();
            if (acknowledged > arrived)
                overstated << QString("%1 > %2").arg(acknowledged).arg(arrived);
            if (client.data()->bytesWritten() > acknowledged)
                ++behind;
        });
        CHECKED(send(client, recorder, writeLocal("slow.zip", content), "slow.zip"));
        QVERIFY2(overstated.isEmpty(), qPrintable(overstated.join('\n')));
        QVERIFY(reports > 2);
        QVERIFY(behind > 0);
        QCOMPARE(recorder.acknowledgedAtSent, QList<qint64>{content.size()});
        QCOMPARE(peer.uploaded("slow.zip"), content);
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

        Status refused;
        if (field == "password" || field == "user") {
            client.setHost(peer.hostBox());
            client.setUser(field == "user" ? value : "anonymous");
            client.setPassword(field == "password" ? value : Email);
            refused = client.connectToHost();
            QCOMPARE(client.state(), FtpClient::State::Idle);
            QCoreApplication::processEvents();
            QVERIFY(recorder.states.isEmpty());
        } else {
            CHECKED(logIn(client, recorder, peer.hostBox()));
            const qsizetype commandsBefore = peer.commands().size();
            if (field == "file")
                refused = client.sendFile(writeLocal("a.html", "<html>"), value);
            else
                refused = client.changeDirectory(value);
            // Nothing went out: the next command the peer sees is the probe.
            QVERIFY(client.probe());
            QVERIFY(recorder.waitFor("probe"));
            QCOMPARE(peer.commands().size(), commandsBefore + 1);
            QCOMPARE(peer.commands().last(), FtpClient::probeCommand());
        }
        QVERIFY(!refused);
        QVERIFY2(refused.error().message.contains("control character"), qPrintable(refused.error().message));
        QVERIFY(recorder.errors.isEmpty());
    }

    void timeouts_data()
    {
        QTest::addColumn<QString>("silence");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("connecting") << "connect" << "took longer than 0.3 s";
        QTest::newRow("greeting") << "greeting" << "with its greeting within 0.3 s";
        QTest::newRow("reply") << "reply" << "the command CWD within 0.3 s";
        // "Wait a moment" replies do not stretch the time a reply is due in.
        QTest::newRow("120 again and again") << "preliminary" << "the command CWD within 0.3 s";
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
        QTimer waitAMoment;
        waitAMoment.setInterval(100);
        connect(&waitAMoment, &QTimer::timeout, &peer, [&] { peer.send("120 Wait a moment.\r\n"); });
        peer.setHandler("CWD", [&](const QByteArray &) {
            if (silence == "preliminary")
                waitAMoment.start();
        });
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
            if (silence == "reply" || silence == "preliminary")
                QVERIFY(client.changeDirectory("/pub"));
            else
                QVERIFY(client.sendFile(
                    writeLocal("big.zip", randomBytes(silence == "data" ? 32 * 1024 * 1024 : 100'000, 8)), "big.zip"));
        }
        CHECKED(expectConnectionLost(client, recorder, Error::Kind::TimedOut, errorPart));
        waitAMoment.stop();
        // Not at once: timers may fire a little early, but not by a third.
        QVERIFY(elapsed.elapsed() >= 200);
        if (silence == "preliminary") {
            QVERIFY(recorder.countCode(120) >= 2);
            QVERIFY2(elapsed.elapsed() < 5'000, "the 120 replies stretched the time-out");
        }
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
        const Status started = client.connectToHost();
        QCOMPARE(bool(started), accepted);
        QString message;
        if (accepted) {
            QVERIFY(recorder.waitForError());
            QCOMPARE(recorder.errors.size(), 1);
            message = recorder.errors.first();
        } else {
            message = started.error().message;
        }
        QVERIFY2(message.contains(errorPart, Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(client.state(), accepted ? FtpClient::State::Closed : FtpClient::State::Idle);
    }

    // Only regular files are sent; anything else is refused at once, by
    // name, without a word to the server and without blocking (opening a
    // FIFO for reading would wait for a writer for ever).
    void onlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("missing") << "missing" << "No such file";
        QTest::newRow("folder") << "folder" << "it is a folder";
        QTest::newRow("FIFO") << "fifo" << "not a regular file";
        QTest::newRow("device") << "device" << "not a regular file";
    }
    void onlyRegularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, errorPart);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        QString path = m_files->filePath("odd.html");
        if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "device")
            path = "/dev/zero";
        const Status refused = client.sendFile(path, "odd.html");
        QVERIFY(!refused);
        QVERIFY2(refused.error().message.contains(path), qPrintable(refused.error().message));
        QVERIFY2(refused.error().message.contains(errorPart), qPrintable(refused.error().message));
        QVERIFY(!client.isBusy());
        QVERIFY(!peer.verbs().contains("EPSV"));
        // The connection goes on with the next file.
        CHECKED(send(client, recorder, writeLocal("there.html", "<p>"), "there.html"));
        QCOMPARE(peer.uploaded("there.html"), QByteArray("<p>"));
        QVERIFY(recorder.errors.isEmpty());
    }

    // A name that is not UTF-8 (an old Latin-1 one) goes out as its own
    // bytes, and the local file is opened by its own bytes: neither passes
    // through text, which would turn the byte into U+FFFD. The signals name
    // the file as it is shown.
    void nameSentAsItsBytes()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray name = "caf\xE9.gif.m.p";
        const QByteArray path = QFile::encodeName(m_files->path()) + '/' + name;
        const QByteArray content = randomBytes(5000, 8);
        FILE *file = std::fopen(path.constData(), "wb");
        QVERIFY(file);
        const auto removeFile = qScopeGuard([&] { ::unlink(path.constData()); });
        QVERIFY(std::fwrite(content.constData(), 1, size_t(content.size()), file) == size_t(content.size()));
        QCOMPARE(std::fclose(file), 0);

        QVERIFY(client.sendFile(path, name));
        QVERIFY2(recorder.waitFor("sent"), qPrintable(recorder.errorText()));
        QVERIFY(peer.commands().contains("STOR " + name));
        QCOMPARE(peer.uploaded(name), content);
        QCOMPARE(recorder.sent, QStringList{QStringLiteral(u"caf\uFFFD.gif.m.p")});
    }

    void oneOperationAtATime()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        Recorder recorder(client);
        Status refused = client.probe();
        QVERIFY(!refused);
        QVERIFY(refused.error().message.contains("not connected"));
        QVERIFY(!client.quit());

        peer.setHandler("CWD", [](const QByteArray &) {});
        CHECKED(logIn(client, recorder, peer.hostBox()));
        QVERIFY(client.changeDirectory("/pub"));
        QVERIFY(client.isBusy());
        QVERIFY(QTest::qWaitFor([&] { return peer.verbs().contains("CWD"); }, WaitMs));
        refused = client.setBinary();
        QVERIFY(!refused);
        QVERIFY(refused.error().message.contains("still under way"));
        QVERIFY(!client.sendFile(writeLocal("a.gif", "GIF"), "a.gif"));
        QVERIFY(!client.quit());
        QCOMPARE(peer.verbs(), (Verbs{"USER", "PASS", "CWD"}));

        // The refusals did not disturb the operation under way.
        peer.send("250 Directory successfully changed.\r\n");
        QVERIFY(recorder.waitFor("directory"));
        QVERIFY(!client.isBusy());
        QVERIFY(recorder.errors.isEmpty());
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
        QVERIFY(QTest::qWaitFor([&] { return recorder.count("opened") == 1 && recorder.lastAcknowledged > 0; },
                                WaitMs));

        const QStringList before = recorder.events;
        client.abort();
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QVERIFY(controlClosed.wait(WaitMs));
        QCOMPARE(recorder.events, before);
        QVERIFY(!client.isBusy());
        QCOMPARE(client.unfinishedFile(), QString("big.zip"));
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
        QVERIFY(QTest::qWaitFor([&] { return recorder.lastAcknowledged > 0; }, WaitMs));
        delete client;
        QVERIFY(controlClosed.wait(WaitMs));
    }

    // A handler may end the client from inside one of its signals: abort()
    // drops what was still to be reported, delete ends it outright.
    void endedFromItsOwnSignal_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("abort") << false;
        QTest::newRow("delete") << true;
    }
    void endedFromItsOwnSignal()
    {
        QFETCH(bool, destroy);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        auto *client = new FtpClient;
        QPointer<FtpClient> alive(client);
        Recorder recorder(*client);
        bool handled = false;
        connect(client, &FtpClient::stateChanged, this, [&](FtpClient::State state) {
            if (state != FtpClient::State::Contacted || handled)
                return;
            handled = true;
            if (destroy)
                delete client;
            else
                client->abort();
        });
        client->setHost(peer.hostBox());
        QVERIFY(client->connectToHost());
        QTRY_VERIFY_WITH_TIMEOUT(handled, WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient(), WaitMs);
        QVERIFY(!peer.verbs().contains("PASS"));
        QCOMPARE(recorder.count("logged in"), 0);
        QCOMPARE(recorder.count("error"), 0);
        if (destroy) {
            QVERIFY(!alive);
        } else {
            QCOMPARE(client->state(), FtpClient::State::Closed);
            delete client;
        }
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
        bool nestedDone = false;
        // A modal box shown from the handler runs its own event loop, and the
        // user may go on from there before it returns.
        connect(&client, &FtpClient::failed, this, [&] {
            if (nestedDone)
                return;
            nestedDone = true;
            QVERIFY(client.setBinary());
            // The answer is taken in while this handler still runs, and
            // reported once it returns.
            QVERIFY(QTest::qWaitFor([&] { return typeAnswered && !client.isBusy(); }, WaitMs));
            QCOMPARE(recorder.count("type"), 0);
        });
        QVERIFY(client.changeDirectory("/missing"));
        QVERIFY(recorder.waitFor("type"));
        QVERIFY(nestedDone);
        QCOMPARE(recorder.errors.size(), 1);
        QCOMPARE(client.state(), FtpClient::State::Connected);
        QVERIFY(!client.isBusy());
        QVERIFY(recorder.indexOf("error") < recorder.indexOf("type"));
    }

    void ipv6Loopback()
    {
        ScriptedFtpPeer peer;
        if (!peer.start(QHostAddress(QHostAddress::LocalHostIPv6)))
            QSKIP("no IPv6 loopback here");
        QVERIFY(peer.hostBox().startsWith("ftp://[::1]:"));
        FtpClient client;
        Recorder recorder(client);
        CHECKED(prepare(client, recorder, peer.hostBox(), "/pub"));
        const QByteArray content = randomBytes(100'000, 10);
        CHECKED(send(client, recorder, writeLocal("six.html", content), "six.html"));
        QCOMPARE(peer.uploaded("six.html"), content);
        QVERIFY(!client.usesPasv());
    }
};

VURN_CORE_TEST_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
