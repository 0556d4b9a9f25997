// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/ftpservers.h"
#include "support/multiftppeer.h"
#include "support/testfiles.h"

#include "ftp/ftpclient.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "upload/connectionpool.h"
#include "upload/uploadsession.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(vurn::test::MultiFtpPeer::Cut)

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 60'000;
constexpr qint64 MiB = 1024 * 1024;

using Cut = MultiFtpPeer::Cut;

// The lines of a transfer log without their time stamps.
QStringList logLines(TransferLog &log)
{
    if (!log.flush())
        return {QStringLiteral("the log could not be written")};
    return transferLogLines(log.path());
}

// The commands of the peer's connections that begin with the verb and name
// the file.
int countCommands(const MultiFtpPeer &peer, const QByteArray &verb, const QByteArray &name = {})
{
    int count = 0;
    for (const QByteArray &line : peer.allCommands()) {
        const QByteArray command = line.mid(line.indexOf(' ') + 1);
        if (command.startsWith(verb + ' ') && (name.isEmpty() || command.endsWith(' ' + name)))
            ++count;
        else if (command == verb && name.isEmpty())
            ++count;
    }
    return count;
}

// One session over the client it drives, with a log, as a front end sets
// them up: the retries of the Setup value and waits short enough for a test.
class Rig
{
public:
    Rig(const QString &hostBox, const QList<UploadSession::File> &files, int retries, const QString &logPath,
        const QList<int> &waitsMs = {20})
        : log(logPath)
        , session(&client)
        , retrying(&session, &UploadSession::retrying)
        , failed(&session, &UploadSession::failed)
        , sent(&session, &UploadSession::fileSent)
    {
        client.setPassword("me@example.org");
        client.setHost(hostBox);
        session.setDirectory("/upload");
        session.setFiles(files);
        session.setLog(&log);
        session.setRetries(retries);
        session.setRetryWaits(waitsMs);
    }

    [[nodiscard]] bool waitUntilOverOrFailed()
    {
        return QTest::qWaitFor([this] { return session.isOver() || !failed.isEmpty(); }, WaitMs);
    }
    QString failure() const { return failed.isEmpty() ? QString() : failed.first().at(0).value<Error>().message; }
    Error::Kind failureKind() const { return failed.first().at(0).value<Error>().kind; }

    TransferLog log;
    FtpClient client;
    UploadSession session;
    QSignalSpy retrying;
    QSignalSpy failed;
    QSignalSpy sent;
};

} // namespace

class TestRetries : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QTemporaryDir m_state;

    // A file of random bytes in the staging folder, under its staged name.
    UploadSession::File makeFile(const QString &name, qint64 size, QByteArray *bytes = nullptr)
    {
        const QByteArray content = randomBytes(size, quint32(size));
        if (!writeFile(m_files.filePath(name), content))
            return UploadSession::File::at("");
        if (bytes)
            *bytes = content;
        return UploadSession::File::at(QFile::encodeName(m_files.filePath(name)));
    }

    QString logPath() const
    {
        return m_state.filePath(QString::fromLatin1(QTest::currentTestFunction()) + '-'
                                + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + ".log");
    }

private slots:
    // A big file cut off in the middle, on the data connection alone (the
    // server answers 426 and goes on) or with the control connection: the
    // rest follows REST and STOR where the server restarts transfers, APPE
    // where it does not, the whole file where it appends neither, and the
    // failure says what the server refused where it takes none of them. A
    // file assembled from two sends is checked with the server's hash
    // command where FEAT offers one, and sent again whole, once, when the
    // server's copy is not the file.
    void resumesCutFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<Cut>("cut");
        QTest::addColumn<QList<QByteArray>>("features");
        QTest::addColumn<QString>("refuse"); // "rest", "append", "overwrite", joined by "+"
        QTest::addColumn<bool>("spoil");
        QTest::addColumn<bool>("arrives");
        QTest::addColumn<QByteArray>("restWay");   // the verb after which the rest goes; empty: none
        QTest::addColumn<int>("rests");            // REST commands sent
        QTest::addColumn<QByteArray>("checkVerb"); // the hash command asked; empty: none
        QTest::addColumn<double>("mostSent");      // of the file's size, at the server

        const QList<QByteArray> rest{"REST STREAM", "SIZE"};
        const QList<QByteArray> none;
        const QByteArray viaRest("REST");
        const QByteArray viaAppe("APPE");
        const QByteArray no;
        QTest::newRow("64 MiB, data connection cut at half, REST STREAM")
            << 64 * MiB << Cut::DataOnly << rest << "" << false << true << viaRest << 1 << no << 1.1;
        QTest::newRow("control connection cut, no FEAT: REST tried and taken")
            << 4 * MiB << Cut::ControlToo << none << "" << false << true << viaRest << 1 << no << 1.1;
        QTest::newRow("REST refused: APPE")
            << 4 * MiB << Cut::DataOnly << none << "rest" << false << true << viaAppe << 1 << no << 1.1;
        QTest::newRow("FEAT without REST: APPE at once")
            << 4 * MiB << Cut::ControlToo << QList<QByteArray>{"SIZE"} << "" << false << true << viaAppe << 0 << no
            << 1.1;
        QTest::newRow("REST and APPE refused: the whole file again")
            << 4 * MiB << Cut::DataOnly << rest << "rest+append" << false << true << no << 1 << no << 1.6;
        QTest::newRow("REST, APPE and overwriting refused: reported")
            << 4 * MiB << Cut::DataOnly << rest << "rest+append+overwrite" << false << false << no << 1 << no << 0.6;
        QTest::newRow("HASH with SHA-256 selected")
            << 4 * MiB << Cut::DataOnly << QList<QByteArray>{"REST STREAM", "HASH SHA-256*;SHA-1;MD5"} << ""
            << false << true << viaRest << 1 << QByteArray("HASH") << 1.1;
        QTest::newRow("HASH with an algorithm of its own selected: OPTS HASH")
            << 4 * MiB << Cut::DataOnly << QList<QByteArray>{"REST STREAM", "HASH TIGER*;MD5"} << "" << false
            << true << viaRest << 1 << QByteArray("HASH") << 1.1;
        QTest::newRow("XCRC") << 4 * MiB << Cut::DataOnly << QList<QByteArray>{"REST STREAM", "XCRC"} << "" << false
                              << true << viaRest << 1 << QByteArray("XCRC") << 1.1;
        QTest::newRow("XMD5") << 4 * MiB << Cut::DataOnly << QList<QByteArray>{"REST STREAM", "XMD5"} << "" << false
                              << true << viaRest << 1 << QByteArray("XMD5") << 1.1;
        QTest::newRow("XSHA1") << 4 * MiB << Cut::ControlToo << QList<QByteArray>{"REST STREAM", "XSHA1"} << ""
                               << false << true << viaRest << 1 << QByteArray("XSHA1") << 1.1;
        // Cut after its last byte, before the server's word: nothing is
        // sent again, and the digest says the copy is whole.
        QTest::newRow("cut after the last byte: nothing again")
            << 4 * MiB << Cut::DataOnly << QList<QByteArray>{"REST STREAM", "HASH SHA-256*"} << "" << false << true
            << no << 0 << QByteArray("HASH") << 1.0;
        // Half, the rest, then the whole file.
        QTest::newRow("copy spoiled after REST: the whole file again, once")
            << 4 * MiB << Cut::DataOnly << QList<QByteArray>{"REST STREAM", "HASH SHA-256*"} << "" << true << true
            << viaRest << 1 << QByteArray("HASH") << 2.1;
    }
    void resumesCutFile()
    {
        QFETCH(qint64, size);
        QFETCH(Cut, cut);
        QFETCH(QList<QByteArray>, features);
        QFETCH(QString, refuse);
        QFETCH(bool, spoil);
        QFETCH(bool, arrives);
        QFETCH(QByteArray, restWay);
        QFETCH(int, rests);
        QFETCH(QByteArray, checkVerb);
        QFETCH(double, mostSent);
        const QByteArray name = "site.zip.m.p";
        QByteArray bytes;
        const UploadSession::File file = makeFile(QString::fromLatin1(name), size, &bytes);
        const UploadSession::File after = makeFile("after.htm.m.p", 1000);

        const bool cutAtEnd = QByteArray(QTest::currentDataTag()).startsWith("cut after the last byte");
        MultiFtpPeer peer;
        peer.setCutOnce(name, cutAtEnd ? size : size / 2, cut);
        peer.setFeatures(features);
        peer.setRefuseRest(refuse.contains("rest"));
        peer.setRefuseAppend(refuse.contains("append"));
        peer.setRefuseOverwrite(refuse.contains("overwrite"));
        peer.setSpoilResumed(spoil);
        QVERIFY(peer.start());
        UploadRecord record(m_state.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + ".db"));
        const ServerKey server{"127.0.0.1", 21, "/upload"};
        Rig rig(peer.hostBox(), {file, after}, 5, logPath());
        rig.session.setServer(server);
        rig.session.setRecord(&record, false);
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        const QStringList lines = logLines(rig.log);
        const QString all = lines.join(u'\n');

        // One try: at once on the connection that still answers, or after
        // the wait on a new one.
        QCOMPARE(rig.retrying.size(), 1);
        QCOMPARE(rig.retrying.first().at(1).toInt(), 1);
        QCOMPARE(rig.retrying.first().at(2).toInt(), 5);
        QCOMPARE(rig.retrying.first().at(3).toInt(), cut == Cut::DataOnly ? 0 : 1);
        QCOMPARE(peer.logOns(), cut == Cut::DataOnly ? 1 : 2);
        QVERIFY2(lines.contains(cut == Cut::DataOnly ? "[1] = Trying again at once on this connection (1 of 5)"
                                                     : "[1] = Trying again in 1 s (1 of 5)"),
                 qPrintable(all));
        QVERIFY2(peer.bytesReceivedFor(name) <= qint64(mostSent * double(size)),
                 qPrintable(QString("%1 of %2").arg(peer.bytesReceivedFor(name)).arg(size)));
        QCOMPARE(countCommands(peer, "FEAT"), 1);
        QCOMPARE(countCommands(peer, checkVerb.isEmpty() ? QByteArray("HASH") : checkVerb, name),
                 checkVerb.isEmpty() ? 0 : 1);
        QCOMPARE(countCommands(peer, "REST"), rests);
        if (rests > 0)
            QCOMPARE(countCommands(peer, "REST", QByteArray::number(size / 2)), 1);
        QCOMPARE(countCommands(peer, "APPE", name), restWay == "APPE" || refuse.contains("append") ? 1 : 0);

        if (!arrives) {
            // Reported, not tried again: what the server refused is said,
            // and the file does not count as sent.
            QCOMPARE(rig.failed.size(), 1);
            QCOMPARE(rig.failureKind(), Error::Kind::Refused);
            const QString why = rig.failure();
            QVERIFY2(why.contains(QString("The server holds \"%1\" cut short, %2 of its %3 bytes")
                                      .arg(QString::fromLatin1(name))
                                      .arg(size / 2)
                                      .arg(size)),
                     qPrintable(why));
            QVERIFY2(why.contains("REST: 502") || why.contains("STOR: 553"), qPrintable(why));
            QVERIFY2(why.contains("APPE: 550"), qPrintable(why));
            QCOMPARE(peer.files().value(name), bytes.left(size / 2));
            QCOMPARE(rig.session.filesSent(), 0);
            QVERIFY(rig.sent.isEmpty());
            QVERIFY(!rig.session.isOver());
            rig.session.stop();
            QCOMPARE(rig.session.unfinishedFile(), QString::fromLatin1(name));
        } else {
            QCOMPARE(rig.session.phase(), UploadSession::Phase::Finished);
            QVERIFY2(rig.failed.isEmpty(), qPrintable(rig.failure()));
            QVERIFY(peer.files().value(name) == bytes);
            QCOMPARE(rig.session.filesSent(), 2);
            QCOMPARE(rig.sent.first().at(2).toLongLong(), size);
            if (spoil) {
                QVERIFY2(lines.contains(QString("[1] = \"%1\" is sent again from its start").arg(QString::fromLatin1(name))),
                         qPrintable(all));
                QCOMPARE(countCommands(peer, "STOR", name), 3);
            } else if (cutAtEnd) {
                QCOMPARE(countCommands(peer, "STOR", name), 1);
                QVERIFY2(lines.contains(QString("[1] = The server holds all %1 bytes of \"%2\" already")
                                            .arg(size)
                                            .arg(QString::fromLatin1(name))),
                         qPrintable(all));
            }
            if (!spoil && !checkVerb.isEmpty()) {
                QVERIFY2(lines.contains(QString("[1] = The server holds \"%1\" whole: %2 gives the local file's digest")
                                            .arg(QString::fromLatin1(name), QString::fromLatin1(checkVerb))),
                         qPrintable(all));
            }
        }
        // The record holds a row for what arrived whole, and only for that.
        QSignalSpy checked(&record, &UploadRecord::checkedAll);
        record.settle();
        record.checkAll(server, {file, after});
        QVERIFY(checked.wait(WaitMs));
        const QList<qint64> unchanged = checked.first().at(1).value<QList<qint64>>();
        QCOMPARE(unchanged.value(0), arrives ? size : qint64(-1));
        QCOMPARE(unchanged.value(1), arrives ? qint64(1000) : qint64(-1));
    }

    // A 421 at the second log-on (after a control connection cut off in the
    // middle of a file): tried again after the next wait, and the session
    // completes with every file whole, each try in the log.
    void busyAtSecondLogOn()
    {
        QByteArray first, second, third;
        const QList<UploadSession::File> files{makeFile("one.htm.m.p", 40'000, &first),
                                               makeFile("two.htm.m.p", 40'001, &second),
                                               makeFile("three.htm.m.p", 40'002, &third)};
        MultiFtpPeer peer;
        peer.setCutOnce("two.htm.m.p", 20'000, Cut::ControlToo);
        peer.setLogOnReply(2, "421 Too many users, try later.\r\n");
        QVERIFY(peer.start());
        Rig rig(peer.hostBox(), files, 5, logPath(), {30, 40});
        QList<UploadSession::Phase> phasesAtRetry;
        connect(&rig.session, &UploadSession::retrying, this,
                [&] { phasesAtRetry << rig.session.phase(); });
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        QVERIFY2(rig.failed.isEmpty(), qPrintable(rig.failure()));
        QCOMPARE(rig.session.phase(), UploadSession::Phase::Finished);
        QCOMPARE(peer.logOns(), 3);
        QCOMPARE(rig.retrying.size(), 2);
        QCOMPARE(rig.retrying.at(0).at(0).value<Error>().kind, Error::Kind::ConnectionLost);
        QCOMPARE(rig.retrying.at(1).at(0).value<Error>().kind, Error::Kind::RefusedForNow);
        QVERIFY2(rig.retrying.at(1).at(0).value<Error>().message.contains("421 Too many users"),
                 qPrintable(rig.retrying.at(1).at(0).value<Error>().message));
        QCOMPARE(rig.retrying.at(1).at(1).toInt(), 2);
        QCOMPARE(phasesAtRetry, (QList<UploadSession::Phase>{UploadSession::Phase::WaitingToRetry,
                                                              UploadSession::Phase::WaitingToRetry}));
        QCOMPARE(rig.session.triesUsed(), 2);
        QCOMPARE(peer.uploads().value("one.htm.m.p"), first);
        QCOMPARE(peer.uploads().value("two.htm.m.p"), second);
        QCOMPARE(peer.uploads().value("three.htm.m.p"), third);
        // A small file goes again whole; the file sent before the cut once.
        QCOMPARE(countCommands(peer, "STOR", "one.htm.m.p"), 1);
        QCOMPARE(countCommands(peer, "STOR", "two.htm.m.p"), 2);
        QCOMPARE(countCommands(peer, "REST"), 0);
        // The probe once; the directory and binary mode on each connection.
        QCOMPARE(countCommands(peer, "VURN"), 1);
        QCOMPARE(countCommands(peer, "CWD"), 2);
        const QStringList lines = logLines(rig.log);
        const QString all = lines.join(u'\n');
        for (const QString &line : {QString("[1] = Trying again in 1 s (1 of 5)"), QString("[1] = Connecting again (1 of 5)"),
                                    QString("[1] = Trying again in 1 s (2 of 5)"), QString("[1] = Connecting again (2 of 5)"),
                                    QString("[1] = Logged on again; the files not yet sent follow")})
            QVERIFY2(lines.contains(line), qPrintable(line + "\n\n" + all));
        QVERIFY2(lines.filter(QRegularExpression("^\\[1\\] = failed two\\.htm\\.m\\.p ")).size() == 1, qPrintable(all));
        QVERIFY2(lines.filter(QRegularExpression("^\\[1\\] = sent two\\.htm\\.m\\.p ")).size() == 1, qPrintable(all));
    }

    // What a new try cannot cure is reported at once and never tried again.
    void notRetried_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<Error::Kind>("kind");
        QTest::newRow("530 log-on") << "530" << Error::Kind::LogOnRefused;
        QTest::newRow("550 directory") << "550" << Error::Kind::Refused;
        QTest::newRow("553 store") << "553" << Error::Kind::Refused;
        QTest::newRow("ftps:// to a server without TLS") << "tls" << Error::Kind::TlsRefused;
        QTest::newRow("connection refused, server never reached") << "refused" << Error::Kind::ConnectionLost;
    }
    void notRetried()
    {
        QFETCH(QString, fault);
        QFETCH(Error::Kind, kind);
        MultiFtpPeer multi;
        ScriptedFtpPeer scripted;
        QString host;
        if (fault == "530") {
            multi.setRefuseLogOn(1);
            QVERIFY(multi.start());
            host = multi.hostBox();
        } else if (fault == "refused") {
            host = QString("ftp://127.0.0.1:%1").arg(unusedPort());
        } else {
            QVERIFY(scripted.start());
            if (fault == "550")
                scripted.setReply("CWD", "550 Failed to change directory.\r\n");
            if (fault == "553")
                scripted.setReply("STOR", "553 Could not create file.\r\n");
            host = (fault == "tls" ? "ftps://" : "ftp://") + QString("127.0.0.1:%1").arg(scripted.port());
        }
        Rig rig(host, {makeFile("page.htm.m.p", 2 * MiB)}, 5, logPath());
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        QCOMPARE(rig.failed.size(), 1);
        QCOMPARE(rig.failureKind(), kind);
        QVERIFY(rig.retrying.isEmpty());
        QCOMPARE(rig.session.triesUsed(), 0);
        QVERIFY(!rig.session.isOver());
        if (fault == "530")
            QCOMPARE(multi.connectionsAccepted(), 1);
        else if (fault != "refused")
            QCOMPARE(scripted.verbs().count("USER"), fault == "tls" ? 0 : 1);
        rig.session.stop();
    }

    // Retries " 0": a cut is the session's error at once, as it always was:
    // no resume, no new connection, and the file does not count as sent.
    void retriesOffAsAlways_data()
    {
        QTest::addColumn<Cut>("cut");
        QTest::newRow("data connection cut") << Cut::DataOnly;
        QTest::newRow("control connection cut") << Cut::ControlToo;
    }
    void retriesOffAsAlways()
    {
        QFETCH(Cut, cut);
        MultiFtpPeer peer;
        peer.setCutOnce("big.zip.m.p", 2 * MiB, cut);
        peer.setFeatures({"REST STREAM"});
        QVERIFY(peer.start());
        Rig rig(peer.hostBox(), {makeFile("big.zip.m.p", 4 * MiB), makeFile("next.htm.m.p", 10)}, 0, logPath());
        QVERIFY(!rig.client.keepsControlAfterDataLoss());
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        QCOMPARE(rig.failed.size(), 1);
        QVERIFY(rig.retrying.isEmpty());
        QVERIFY2(rig.failure().contains("big.zip.m.p"), qPrintable(rig.failure()));
        QCOMPARE(rig.session.filesSent(), 0);
        QVERIFY(!rig.session.isOver());
        QCOMPARE(peer.connectionsAccepted(), 1);
        for (const QByteArray verb : {"FEAT", "REST", "APPE"})
            QCOMPARE(countCommands(peer, verb), 0);
        QCOMPARE(countCommands(peer, "SIZE"), 0);
        QCOMPARE(countCommands(peer, "STOR"), 1);
        rig.session.stop();
        QCOMPARE(rig.session.unfinishedFile(), QString("big.zip.m.p"));
    }

    // stop() during the wait ends it at once: no further connection, and
    // the file cut off is named as one the server may hold cut short.
    void stopDuringWait()
    {
        MultiFtpPeer peer;
        peer.setCutOnce("big.zip.m.p", 1 * MiB, Cut::ControlToo);
        QVERIFY(peer.start());
        Rig rig(peer.hostBox(), {makeFile("big.zip.m.p", 2 * MiB)}, 5, logPath(), {300});
        rig.session.start();
        QVERIFY(rig.retrying.wait(WaitMs));
        QCOMPARE(rig.session.phase(), UploadSession::Phase::WaitingToRetry);
        QCOMPARE(rig.retrying.first().at(3).toInt(), 1);
        QSignalSpy states(&rig.client, &FtpClient::stateChanged);
        rig.session.stop();
        QCOMPARE(rig.session.phase(), UploadSession::Phase::Stopped);
        // Well past the wait: nothing connects.
        QVERIFY(!states.wait(1500));
        QCOMPARE(peer.connectionsAccepted(), 1);
        QVERIFY(rig.failed.isEmpty());
        QCOMPARE(rig.session.unfinishedFile(), QString("big.zip.m.p"));
    }

    // Files that wait while the tries are used up: a server that stays busy
    // gets as many tries as the Setup value allows, each after a longer
    // wait, and then the failure is the session's; the files not sent are
    // those the session names.
    void triesRunOut()
    {
        MultiFtpPeer peer;
        for (int nth = 1; nth <= 10; ++nth)
            peer.setLogOnReply(nth, "421 Service not available, try later.\r\n");
        QVERIFY(peer.start());
        const QList<UploadSession::File> files{makeFile("a.htm.m.p", 10), makeFile("b.htm.m.p", 11)};
        Rig rig(peer.hostBox(), files, 3, logPath(), {10, 20, 30});
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        QCOMPARE(rig.failed.size(), 1);
        QCOMPARE(rig.failureKind(), Error::Kind::RefusedForNow);
        QCOMPARE(rig.retrying.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rig.retrying.at(i).at(1).toInt(), i + 1);
        QCOMPARE(peer.logOns(), 4);
        QCOMPARE(rig.session.unsentFiles(), (QList<int>{0, 1}));
        rig.session.stop();
    }

    // The production waits: 2 s, doubled each try, up to a minute.
    void productionWaits()
    {
        MultiFtpPeer peer;
        for (int nth = 1; nth <= 10; ++nth)
            peer.setLogOnReply(nth, "421 Busy.\r\n");
        QVERIFY(peer.start());
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        session.setRetries(1);
        QSignalSpy retrying(&session, &UploadSession::retrying);
        session.start();
        QVERIFY(retrying.wait(WaitMs));
        QCOMPARE(retrying.first().at(3).toInt(), 2);
        session.stop();
        QVERIFY(UploadSession::canCure(Error::Kind::ConnectionLost, true));
        QVERIFY(!UploadSession::canCure(Error::Kind::ConnectionLost, false));
        QVERIFY(UploadSession::canCure(Error::Kind::RefusedForNow, false));
        for (const Error::Kind kind : {Error::Kind::Refused, Error::Kind::LogOnRefused, Error::Kind::TlsRefused,
                                       Error::Kind::TlsFailed, Error::Kind::ProtocolBroken, Error::Kind::FileAccess})
            QVERIFY(!UploadSession::canCure(kind, true));
    }

    // Several connections: a big file cut on whichever connection sends it
    // is resumed on one of them, exactly once, and every file arrives whole.
    void severalConnectionsResumeOnce_data()
    {
        QTest::addColumn<Cut>("cut");
        QTest::newRow("data connection cut") << Cut::DataOnly;
        QTest::newRow("control connection cut") << Cut::ControlToo;
    }
    void severalConnectionsResumeOnce()
    {
        QFETCH(Cut, cut);
        QList<UploadSession::File> files;
        QList<QByteArray> contents;
        for (int i = 0; i < 8; ++i) {
            QByteArray bytes;
            files << makeFile(QString("part%1.zip.m.p").arg(i), 2 * MiB + i, &bytes);
            contents << bytes;
        }
        const QByteArray cutName = "part3.zip.m.p";
        MultiFtpPeer peer;
        peer.setCutOnce(cutName, MiB, cut);
        peer.setFeatures({"REST STREAM"});
        QVERIFY(peer.start());
        Rig rig(peer.hostBox(), files, 5, logPath());
        ConnectionPool pool(&rig.session, &rig.client);
        pool.setDirectory("/upload");
        pool.setClientFactory([&] {
            auto *extra = new FtpClient;
            extra->setPassword("me@example.org");
            extra->setHost(peer.hostBox());
            return extra;
        });
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        QVERIFY2(rig.failed.isEmpty(), qPrintable(rig.failure()));
        QCOMPARE(rig.session.phase(), UploadSession::Phase::Finished);
        QVERIFY(peer.connectionsLoggedIn() >= 2);
        for (int i = 0; i < 8; ++i)
            QVERIFY2(peer.files().value(QString("part%1.zip.m.p").arg(i).toUtf8()) == contents.at(i), qPrintable(QString::number(i)));
        QCOMPARE(countCommands(peer, "REST"), 1);
        QCOMPARE(countCommands(peer, "STOR", cutName), 2);
        QVERIFY(peer.bytesReceivedFor(cutName) <= qint64(1.1 * double(2 * MiB + 3)));
        for (int i = 0; i < 8; ++i) {
            if (i != 3)
                QCOMPARE(countCommands(peer, "STOR", QString("part%1.zip.m.p").arg(i).toUtf8()), 1);
        }
        QCOMPARE(rig.sent.size(), 8);
    }

    // The client against real servers that hold the first half of a file:
    // vsftpd that lets anonymous users change files restarts it; vsftpd that
    // does not refuses every way and keeps its half; pyftpdlib restarts it.
    void resumeAgainstRealServers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("otherWrite");
        QTest::newRow("vsftpd, anon_other_write_enable=YES") << "vsftpd" << true;
        QTest::newRow("vsftpd, anon_other_write_enable=NO") << "vsftpd" << false;
        QTest::newRow("pyftpdlib") << "pyftpdlib" << true;
    }
    void resumeAgainstRealServers()
    {
        QFETCH(QString, server);
        QFETCH(bool, otherWrite);
        std::unique_ptr<FtpTestServer> ftpd;
        VsftpdServer *vsftpd = nullptr;
        if (server == "vsftpd") {
            auto made = std::make_unique<VsftpdServer>();
            made->setOtherWriteAllowed(otherWrite);
            vsftpd = made.get();
            ftpd = std::move(made);
        } else {
            ftpd = makeFtpTestServer(server);
        }
        QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));
        QByteArray bytes;
        const UploadSession::File file = makeFile("half.zip.m.p", 4 * MiB, &bytes);
        const QString held = ftpd->uploadFolder() + "/half.zip.m.p";
        QVERIFY(writeFile(held, bytes.left(3 * MiB / 2)));
        // As if the server's own user had written it.
        QVERIFY(QFile::setPermissions(held, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther));
        FtpClient client;
        client.setPassword("me@example.org");
        client.setHost("ftp://" + ftpd->address());
        QStringList notes;
        connect(&client, &FtpClient::noted, this, [&](const QString &text) { notes << text; });
        QSignalSpy failed(&client, &FtpClient::failed);
        QSignalSpy sent(&client, &FtpClient::fileSent);
        QSignalSpy loggedIn(&client, &FtpClient::loggedIn);
        QSignalSpy typeSet(&client, &FtpClient::typeSet);
        QVERIFY(client.connectToHost());
        QVERIFY(loggedIn.wait(WaitMs));
        QSignalSpy changed(&client, &FtpClient::directoryChanged);
        QVERIFY(client.changeDirectory(ftpd->remoteUploadDir()));
        QVERIFY(changed.wait(WaitMs));
        QVERIFY(client.setBinary());
        QVERIFY(typeSet.wait(WaitMs));
        QVERIFY(client.resumeFile(file.localPath(), "half.zip.m.p"));
        QVERIFY(QTest::qWaitFor([&] { return !sent.isEmpty() || !failed.isEmpty(); }, WaitMs));
        const QString all = notes.join(u'\n');
        if (!otherWrite) {
            QCOMPARE(failed.size(), 1);
            const QString why = failed.first().at(0).value<Error>().message;
            QVERIFY2(why.contains("cut short, 1572864 of its 4194304 bytes"), qPrintable(why));
            QVERIFY2(why.contains("STOR: 553") && why.contains("APPE: 550"), qPrintable(why));
            QCOMPARE(readFile(held), bytes.left(3 * MiB / 2));
            QCOMPARE(client.unfinishedFile(), QString("half.zip.m.p"));
            return;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).value<Error>().message));
        QCOMPARE(sent.first().at(1).toLongLong(), 4 * MiB);
        QVERIFY(readFile(held) == bytes);
        QVERIFY2(notes.contains("The server holds 1572864 of the 4194304 bytes of \"half.zip.m.p\": the rest follows"),
                 qPrintable(all));
        QVERIFY2(notes.contains("\"half.zip.m.p\" is whole on the server: 2621440 bytes sent now after the 1572864 "
                                "it held"),
                 qPrintable(all));
        if (vsftpd)
            QVERIFY2(vsftpd->protocolLog().contains("\"REST 1572864\""), qPrintable(vsftpd->protocolLog().right(3000)));
    }

    // A real server whose session dies in the middle of a big file: a new
    // connection resumes it where the server allows that, and where it does
    // not the failure is the session's, the file not counted as sent.
    void vsftpdSessionKilled_data()
    {
        QTest::addColumn<bool>("otherWrite");
        QTest::newRow("anon_other_write_enable=YES") << true;
        QTest::newRow("anon_other_write_enable=NO") << false;
    }
    void vsftpdSessionKilled()
    {
        QFETCH(bool, otherWrite);
        VsftpdServer vsftpd;
        vsftpd.setOtherWriteAllowed(otherWrite);
        // Two seconds for the file, so that it can be caught in the middle.
        vsftpd.setMostRate(8 * MiB);
        QVERIFY2(vsftpd.start(), qPrintable(vsftpd.errorString()));
        QByteArray bytes;
        const UploadSession::File file = makeFile("killed.zip.m.p", 16 * MiB, &bytes);
        const QString held = vsftpd.uploadFolder() + "/killed.zip.m.p";
        Rig rig("ftp://" + vsftpd.address(), {file}, 5, logPath(), {50});
        rig.session.setDirectory(vsftpd.remoteUploadDir());
        int killed = 0;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (QFileInfo(held).size() >= 4 * MiB) {
                watch.stop();
                killed = vsftpd.killSessions();
            }
        });
        watch.start();
        rig.session.start();
        QVERIFY(rig.waitUntilOverOrFailed());
        QVERIFY(killed >= 1);
        QCOMPARE(rig.retrying.size(), 1);
        QCOMPARE(rig.retrying.first().at(0).value<Error>().kind, Error::Kind::ConnectionLost);
        const QString log = vsftpd.protocolLog();
        static const QRegularExpression rest(QStringLiteral("\"REST (\\d+)\""));
        const QRegularExpressionMatch restAt = rest.match(log);
        QVERIFY2(restAt.hasMatch(), qPrintable(log.right(3000)));
        QVERIFY(restAt.captured(1).toLongLong() >= 4 * MiB);
        if (otherWrite) {
            QVERIFY2(rig.failed.isEmpty(), qPrintable(rig.failure()));
            QCOMPARE(rig.session.phase(), UploadSession::Phase::Finished);
            QVERIFY(readFile(held) == bytes);
            return;
        }
        QCOMPARE(rig.failed.size(), 1);
        QVERIFY2(rig.failure().contains("cut short") && rig.failure().contains("553"), qPrintable(rig.failure()));
        QVERIFY(QFileInfo(held).size() < 16 * MiB);
        QCOMPARE(rig.session.filesSent(), 0);
        rig.session.stop();
    }
};

VURN_CORE_TEST_MAIN(TestRetries)
#include "tst_retries.moc"
