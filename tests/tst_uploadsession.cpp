// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/ftpservers.h"

#include "ftp/ftpclient.h"
#include "upload/transfermeter.h"
#include "upload/uploadsession.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 30'000;

using Readings = QList<std::pair<qint64, qint64>>;

} // namespace

class TestUploadSession : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;

    QList<UploadSession::File> makeFiles(const QStringList &names)
    {
        QList<UploadSession::File> files;
        for (const QString &name : names) {
            QFile file(m_files.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8()) != name.size())
                return {};
            files.append(UploadSession::File::at(QFile::encodeName(file.fileName())));
        }
        return files;
    }

private slots:
    // The files of one folder share one buffer: each path, its staged name
    // and its folder come out whole, and each path ends in a NUL for the
    // system's calls.
    void stagedFilesOfAFolder_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("expectedFolder");
        QTest::newRow("folder") << QByteArray("/home/m/stage") << QByteArray("/home/m/stage");
        QTest::newRow("trailing slash") << QByteArray("/home/m/stage/") << QByteArray("/home/m/stage");
        QTest::newRow("root") << QByteArray("/") << QByteArray();
    }
    void stagedFilesOfAFolder()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, expectedFolder);
        const QList<QByteArrayView> names{"a.htm.m.p", "caf\xe9.gif.m.p", "b"};
        const QList<StagedFile> files = StagedFile::inFolder(folder, names);
        QCOMPARE(files.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QByteArray path = expectedFolder + '/' + names.at(i).toByteArray();
            QCOMPARE(files.at(i).path().toByteArray(), path);
            QCOMPARE(files.at(i).localPath(), path);
            QCOMPARE(QByteArray(files.at(i).pathData()), path);
            QCOMPARE(QByteArray(files.at(i).stagedNameData()), names.at(i).toByteArray());
            QCOMPARE(files.at(i).stagedName().toByteArray(), names.at(i).toByteArray());
            QCOMPARE(files.at(i).folder().toByteArray(), expectedFolder);
            QVERIFY(files.at(i).hasFolder());
        }
        QVERIFY(StagedFile::inFolder(folder, {}).isEmpty());

        const StagedFile bare = StagedFile::at("name.htm.m.p");
        QVERIFY(!bare.hasFolder());
        QCOMPARE(bare.stagedName().toByteArray(), QByteArray("name.htm.m.p"));
        QCOMPARE(QByteArray(bare.pathData()), QByteArray("name.htm.m.p"));
    }

    void meter_data()
    {
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("highest");
        QTest::newRow("one reading") << Readings{{0, 0}} << 0.0 << 0.0;
        QTest::newRow("two at one time") << Readings{{100, 0}, {100, 5000}} << 0.0 << 0.0;
        QTest::newRow("first quarter second") << Readings{{0, 0}, {250, 250'000}} << 1e6 << 1e6;
        // Only the last three seconds count once there is more: a server
        // that reads in bursts a second or two apart shows a steady rate.
        QTest::newRow("slowing down") << Readings{{0, 0}, {1500, 1'500'000}, {3000, 3'000'000}, {4500, 3'000'000}}
                                      << 500'000.0 << 1e6;
        QTest::newRow("between two bursts") << Readings{{0, 0}, {250, 1'000'000}, {500, 1'000'000}, {750, 1'000'000},
                                                        {1000, 1'000'000}, {1250, 1'000'000}}
                                            << 800'000.0 << 4e6;
        QTest::newRow("stalled") << Readings{{0, 0}, {1500, 1'500'000}, {3000, 3'000'000}, {4500, 3'000'000},
                                             {6000, 3'000'000}}
                                 << 0.0 << 1e6;
        QTest::newRow("picking up") << Readings{{0, 0}, {1500, 0}, {3000, 0}, {4500, 12'000'000}}
                                    << 4e6 << 4e6;
        QTest::newRow("readings far apart") << Readings{{0, 0}, {8000, 16'000'000}} << 2e6 << 2e6;
    }
    void meter()
    {
        QFETCH(Readings, readings);
        QFETCH(double, rate);
        QFETCH(double, highest);
        TransferMeter meter;
        for (const auto &[at, bytes] : readings)
            meter.sample(at, bytes);
        QCOMPARE(meter.rate(), rate);
        QCOMPARE(meter.highest(), highest);
        meter.reset();
        QCOMPARE(meter.rate(), 0.0);
        QCOMPARE(meter.highest(), 0.0);
        meter.sample(5000, 1'000'000);
        QCOMPARE(meter.rate(), 0.0);
    }

    void texts_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("rate");
        QTest::newRow("nothing") << 0.0 << "0 B" << "0 B/s";
        QTest::newRow("bytes") << 999.0 << "999 B" << "999 B/s";
        QTest::newRow("one kilobyte") << 1000.0 << "1.0 KB" << "1.0 KB/s";
        QTest::newRow("below a megabyte") << 999'949.0 << "999.9 KB" << "999.9 KB/s";
        QTest::newRow("rounds up to a megabyte") << 999'950.0 << "1.0 MB" << "1.0 MB/s";
        QTest::newRow("megabytes") << 1'234'567.0 << "1.2 MB" << "1.2 MB/s";
        QTest::newRow("20 MiB") << 20.0 * 1024 * 1024 << "21.0 MB" << "21.0 MB/s";
        QTest::newRow("gigabytes") << 1.5e9 << "1.5 GB" << "1.5 GB/s";
        QTest::newRow("terabytes") << 3e15 << "3000.0 TB" << "3000.0 TB/s";
    }
    void texts()
    {
        QFETCH(double, bytes);
        QFETCH(QString, size);
        QFETCH(QString, rate);
        QCOMPARE(byteText(qint64(bytes)), size);
        QCOMPARE(rateText(bytes), rate);
        QCOMPARE(rateText(-1.0), QString("0 B/s"));
    }

    void performanceTexts_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole not known yet") << 1.2e6 << qint64(0) << qint64(-1) << "1.2 MB/s";
        QTest::newRow("no rate yet, no time left") << 0.0 << qint64(0) << qint64(120'000'000)
                                                   << u"0 B/s \u2014 0.0 of 120 MB"_qs;
        QTest::newRow("under way") << 1.2e6 << qint64(34'500'000) << qint64(120'000'000)
                                   << u"1.2 MB/s \u2014 34.5 of 120 MB, about 1 min left"_qs;
        QTest::newRow("all in") << 5e6 << qint64(120'000'000) << qint64(120'000'000)
                                << u"5.0 MB/s \u2014 120 of 120 MB"_qs;
        QTest::newRow("bytes") << 500.0 << qint64(100) << qint64(900) << u"500 B/s \u2014 100 of 900 B, about 2 s left"_qs;
        QTest::newRow("kilobytes") << 1000.0 << qint64(999) << qint64(2500)
                                   << u"1.0 KB/s \u2014 1.0 of 2.5 KB, about 2 s left"_qs;
        QTest::newRow("rounds up to the next unit") << 1e6 << qint64(500'000) << qint64(999'960)
                                                    << u"1.0 MB/s \u2014 0.5 of 1.0 MB, about 1 s left"_qs;
        QTest::newRow("gigabytes") << 10e6 << qint64(1'500'000'000) << qint64(2'400'000'000)
                                   << u"10.0 MB/s \u2014 1.5 of 2.4 GB, about 2 min left"_qs;
        QTest::newRow("more sent than known") << 1e3 << qint64(5000) << qint64(4000)
                                              << u"1.0 KB/s \u2014 4.0 of 4.0 KB"_qs;
    }
    void performanceTexts()
    {
        QFETCH(double, rate);
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(performanceText(rate, sent, total), text);
    }

    void timesLeft_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "about 1 s left";
        QTest::newRow("seconds") << qint64(7) << "about 7 s left";
        QTest::newRow("ten") << qint64(10) << "about 10 s left";
        QTest::newRow("by fives") << qint64(12) << "about 10 s left";
        QTest::newRow("by fives, up") << qint64(13) << "about 15 s left";
        QTest::newRow("under a minute") << qint64(57) << "about 55 s left";
        QTest::newRow("rounds to a minute") << qint64(58) << "about 1 min left";
        QTest::newRow("a minute and a half, down") << qint64(89) << "about 1 min left";
        QTest::newRow("a minute and a half, up") << qint64(90) << "about 2 min left";
        QTest::newRow("rounds to an hour") << qint64(3599) << "about 1 h 0 min left";
        QTest::newRow("hours") << qint64(4800) << "about 1 h 20 min left";
    }
    void timesLeft()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(timeLeftText(seconds), text);
    }

    // What the session reports, in order, over a whole upload.
    void reportsInOrder()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        client.setPassword("me@example.org");
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        const auto files = makeFiles({"one.gif.m.p", "two.htm.m.p"});
        QCOMPARE(files.size(), 2);
        session.setFiles(files);

        QStringList events;
        connect(&session, &UploadSession::infoText, this, [&](const QString &t) { events << "info " + t; });
        connect(&session, &UploadSession::replyText, this, [&](const QString &t) { events << "reply " + t; });
        connect(&session, &UploadSession::sendingStarted, this,
                [&](int n) { events << QString("sending %1").arg(n); });
        connect(&session, &UploadSession::fileStarted, this,
                [&](int i, const QString &name) { events << QString("file %1 %2").arg(i).arg(name); });
        connect(&session, &UploadSession::fileSent, this, [&](int i, const QString &name, qint64 bytes) {
            events << QString("sent %1 %2 %3").arg(i).arg(name).arg(bytes);
        });
        connect(&session, &UploadSession::loggedOff, this, [&] { events << "logged off"; });
        connect(&session, &UploadSession::finished, this, [&] { events << "finished"; });
        connect(&session, &UploadSession::failed, this, [&](const QString &t) { events << "failed " + t; });

        QCOMPARE(session.phase(), UploadSession::Phase::Ready);
        session.start();
        session.start();
        QCOMPARE(session.phase(), UploadSession::Phase::LoggingOn);
        QTRY_COMPARE_WITH_TIMEOUT(session.phase(), UploadSession::Phase::Finished, WaitMs);
        QCOMPARE(events, (QStringList{"info Uploading...", "sending 2", "file 0 one.gif.m.p",
                                      "reply 150 Ok to send data.", "reply 226 Transfer complete.",
                                      "sent 0 one.gif.m.p 11", "file 1 two.htm.m.p", "reply 150 Ok to send data.",
                                      "reply 226 Transfer complete.", "sent 1 two.htm.m.p 11",
                                      "reply 221 Goodbye.", "logged off", "finished"}));
        QCOMPARE(peer.verbs().count("USER"), 1);
        QCOMPARE(peer.uploaded("two.htm.m.p"), QByteArray("two.htm.m.p"));
        QCOMPARE(session.fileIndex(), 2);
        QCOMPARE(session.filesSent(), 2);
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QVERIFY(session.unfinishedFile().isEmpty());
    }

    // A server that answers out of turn cannot make the session skip a file
    // or log off early: it is told of the fault once and waits where it is.
    void neverSkipsAFile_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("EPSV answered 150, then 226") << QByteArray("EPSV")
                                                     << QByteArray("150 Ok to send data.\r\n226 Done.\r\n");
        QTest::newRow("second 150 to STOR") << QByteArray("STOR") << QByteArray("150 Ok.\r\n150 Again.\r\n");
        QTest::newRow("STOR refused") << QByteArray("STOR") << QByteArray("553 Could not create file.\r\n");
        QTest::newRow("passive mode refused") << QByteArray("PASV") << QByteArray("500 No.\r\n");
        QTest::newRow("226 to CWD, then 150") << QByteArray("CWD") << QByteArray("226 Done.\r\n150 Ok.\r\n");
    }
    void neverSkipsAFile()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        if (verb == "PASV")
            peer.setReply("EPSV", "500 No.\r\n");
        peer.setReply(verb, reply);
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        session.setFiles(makeFiles({"first.gif.m.p", "second.gif.m.p"}));
        QSignalSpy failed(&session, &UploadSession::failed);
        QSignalSpy sent(&session, &UploadSession::fileSent);
        QSignalSpy loggedOff(&session, &UploadSession::loggedOff);
        session.start();
        QVERIFY(failed.wait(WaitMs));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(loggedOff.count(), 0);
        QCOMPARE(session.filesSent(), 0);
        QVERIFY(!session.isOver());
        QVERIFY(session.fileIndex() <= 0);
        QVERIFY(!peer.verbs().contains("QUIT"));
        QCOMPARE(peer.verbs().count("STOR"), verb == "STOR" ? 1 : 0);
        session.stop();
    }

    // After stop() nothing is reported and nothing more reaches the server,
    // also when stop() comes from a handler of the session's own report.
    void stopEndsEverything_data()
    {
        QTest::addColumn<bool>("fromHandler");
        QTest::newRow("waiting") << false;
        QTest::newRow("from the failure's handler") << true;
    }
    void stopEndsEverything()
    {
        QFETCH(bool, fromHandler);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        session.setFiles(makeFiles({"a.gif.m.p"}));
        bool answered = false;
        peer.setHandler("TYPE", [&](const QByteArray &) {
            // A refusal, and at once a reply to nothing: two reports due.
            peer.send(fromHandler ? "504 No.\r\n200 Binary.\r\n" : "");
            answered = true;
        });
        if (fromHandler)
            connect(&session, &UploadSession::failed, &session, &UploadSession::stop);
        QSignalSpy reports(&session, &UploadSession::replyText);
        QSignalSpy started(&session, &UploadSession::sendingStarted);
        QSignalSpy failed(&session, &UploadSession::failed);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(answered, WaitMs);
        if (fromHandler)
            QTRY_COMPARE_WITH_TIMEOUT(session.phase(), UploadSession::Phase::Stopped, WaitMs);
        else
            session.stop();
        QCOMPARE(session.phase(), UploadSession::Phase::Stopped);
        QCOMPARE(client.state(), FtpClient::State::Closed);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient(), WaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);
        QCOMPARE(reports.count(), 0);
        QCOMPARE(failed.count(), fromHandler ? 1 : 0);
        QCOMPARE(peer.verbs().constLast(), QByteArray("TYPE"));
        QVERIFY(session.unfinishedFile().isEmpty());
    }

    // Stopped in the middle of a file, the session names it: the server may
    // hold it cut short.
    void stopMidFileNamesIt()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReadData(false);
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        QList<UploadSession::File> files = makeFiles({"small.gif.m.p"});
        QFile big(m_files.filePath("big.zip.m.p"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(32 * 1024 * 1024));
        big.close();
        files.append(UploadSession::File::at(QFile::encodeName(big.fileName())));
        session.setFiles(files);
        QSignalSpy progress(&client, &FtpClient::transferProgress);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.fileIndex() == 1 && !progress.isEmpty()
                                     && progress.constLast().at(0).toLongLong() > 0,
                                 WaitMs);
        session.stop();
        QCOMPARE(session.unfinishedFile(), QString("big.zip.m.p"));
        QCOMPARE(session.filesSent(), 1);
    }
};

VURN_CORE_TEST_MAIN(TestUploadSession)
#include "tst_uploadsession.moc"
