// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/ftpservers.h"
#include "support/multiftppeer.h"
#include "support/testfiles.h"
#include "support/tlsservers.h"

#include "ftp/ftpclient.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "upload/connectionpool.h"
#include "upload/transfermeter.h"
#include "upload/uploadsession.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

using namespace vurn;
using namespace vurn::test;

namespace {

// Checks the upload code from plain values up to whole sessions: staged paths, the transfer meter
// and the size texts first, then an UploadSession driving an FtpClient against a ScriptedFtpPeer.
// The session tests build peer, client and session in that order, connect their signals before
// start(), and then let the event loop run until a phase, signal or flag shows that the wanted
// point is reached. Only then do they compare what the session reported with what it should have,
// and where it matters, with the verbs the peer received.
constexpr int WaitMs = 30'000;

using Readings = QList<std::pair<qint64, qint64>>;

// The lines of a transfer log without their time stamps.
QStringList logLines(TransferLog &log)
{
    if (!log.flush())
        return {QStringLiteral("the log could not be written")};
    return transferLogLines(log.path());
}

// The numbers of the connections that have tagged lines in the log.
QSet<int> taggedConnections(const QStringList &lines)
{
    static const QRegularExpression tag(QStringLiteral("^\\[(\\d)\\] "));
    QSet<int> numbers;
    for (const QString &line : lines) {
        if (const QRegularExpressionMatch match = tag.match(line); match.hasMatch())
            numbers.insert(match.captured(1).toInt());
    }
    return numbers;
}

} // namespace

class TestUploadSession : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QTemporaryDir m_state;
    test::TestCertificates m_certificates;

    QList<UploadSession::File> makeSized(int count, qint64 size)
    {
        QList<UploadSession::File> files;
        for (int i = 0; i < count; ++i) {
            QFile file(m_files.filePath(QStringLiteral("sized%1-%2.htm.m.p").arg(size).arg(i)));
            if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
                return {};
            files.append(UploadSession::File::at(QFile::encodeName(file.fileName())));
        }
        return files;
    }

    // Writes each file with its own name as the content, so a test knows the size and the bytes to
    // expect at the peer: "one.gif.m.p" gives 11 bytes. An empty list means a file could not be
    // written.
    QList<UploadSession::File> makeFiles(const QStringList &names)
    {
        QList<UploadSession::File> files;
        for (const QString &name : names) {
            QFile file(m_files.filePath(name));
            // write() returns bytes while name.size() counts UTF-16 units, so the names must be
            // ASCII; any other name would look like a failed write.
            if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8()) != name.size())
                return {};
            files.append(UploadSession::File::at(QFile::encodeName(file.fileName())));
        }
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.errorString()));
        // The test CA vouches for the TLS server's certificate.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certificates.caFile()));
    }

    // The files of one folder share one buffer: each path, its staged name
    // and its folder come out whole, and each path ends in a NUL for the
    // system's calls.
    void stagedFilesOfAFolder_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("expectedFolder");
        QTest::newRow("folder") << QByteArray("/home/m/stage") << QByteArray("/home/m/stage");
        QTest::newRow("trailing slash") << QByteArray("/home/m/stage/") << QByteArray("/home/m/stage");
        // The root's folder comes out empty, so that folder, slash and name give "/b" and not
        // "//b".
        QTest::newRow("root") << QByteArray("/") << QByteArray();
    }
    void stagedFilesOfAFolder()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, expectedFolder);
        // The lone byte 0xE9 is not valid UTF-8, so this name survives only if names are handled
        // as raw bytes and never decoded.
        const QList<QByteArrayView> names{"a.htm.m.p", "caf\xe9.gif.m.p", "b"};
        const QList<StagedFile> files = StagedFile::inFolder(folder, names);
        QCOMPARE(files.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QByteArray path = expectedFolder + '/' + names.at(i).toByteArray();
            QCOMPARE(files.at(i).path().toByteArray(), path);
            QCOMPARE(files.at(i).localPath(), path);
            // Built from a bare pointer, the copy runs up to the first NUL. Without a terminator
            // right after this path it would run on into whatever follows in the buffer.
            QCOMPARE(QByteArray(files.at(i).pathData()), path);
            QCOMPARE(QByteArray(files.at(i).stagedNameData()), names.at(i).toByteArray());
            QCOMPARE(files.at(i).stagedName().toByteArray(), names.at(i).toByteArray());
            QCOMPARE(files.at(i).folder().toByteArray(), expectedFolder);
            // Holds for the root too, where folder() is empty, so an empty folder() does not mean
            // that there is none.
            QVERIFY(files.at(i).hasFolder());
        }
        QVERIFY(StagedFile::inFolder(folder, {}).isEmpty());

        // A name without a slash is its own path, and this is the case where hasFolder() is false.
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

    // After a standstill without readings the rate counts from the moment
    // the bytes move again, not from the last reading before it: a minute
    // of silence must not dilute the next seconds' rate.
    void meterAfterAStandstill()
    {
        TransferMeter meter;
        meter.sample(0, 0);
        // Nothing yet, but a window has not passed: the first bytes will
        // count from the start.
        meter.sample(500, 0);
        QVERIFY(!meter.atRest());
        meter.sample(1000, 4'000'000);
        meter.sample(3500, 4'000'000);
        QVERIFY(!meter.atRest());
        meter.sample(5000, 4'000'000);
        QCOMPARE(meter.rate(), 0.0);
        QVERIFY(meter.atRest());
        QCOMPARE(meter.highest(), 4e6);
        meter.standStillUntil(65'000);
        QCOMPARE(meter.rate(), 0.0);
        meter.sample(65'250, 4'500'000);
        QCOMPARE(meter.rate(), 2e6);
        QVERIFY(!meter.atRest());
        QCOMPARE(meter.highest(), 4e6);
        // Never from before the last reading.
        meter.standStillUntil(60'000);
        meter.sample(65'500, 5'000'000);
        QCOMPARE(meter.rate(), 2e6);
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
        // The unit is chosen after rounding: 999.95 KB would print as "1000.0 KB", so it moves up
        // to MB, while 999,949 still rounds down to 999.9 KB.
        QTest::newRow("rounds up to a megabyte") << 999'950.0 << "1.0 MB" << "1.0 MB/s";
        QTest::newRow("megabytes") << 1'234'567.0 << "1.2 MB" << "1.2 MB/s";
        // Units are powers of 1000: 20 MiB are 20,971,520 bytes, which round to 21.0 MB.
        QTest::newRow("20 MiB") << 20.0 * 1024 * 1024 << "21.0 MB" << "21.0 MB/s";
        QTest::newRow("gigabytes") << 1.5e9 << "1.5 GB" << "1.5 GB/s";
        // TB is the largest unit, so the number before it grows past 999.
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
        connect(&session, &UploadSession::failed, this,
                [&](const Error &error) { events << "failed " + error.message; });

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
        // EPSV comes before STOR, so these replies look like a complete transfer although no file
        // was offered yet.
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
        // The client turns to PASV only when EPSV is refused, so this row has to refuse both.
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
        // wait() sees only signals emitted while it runs, so the failure has to arrive through the
        // event loop and not from within start().
        QVERIFY(failed.wait(WaitMs));
        // Gives a second failure or a late log-off the chance to show up before the counts are
        // taken.
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(loggedOff.count(), 0);
        QCOMPARE(session.filesSent(), 0);
        QVERIFY(!session.isOver());
        // The fault may come before the first file has begun or during it, but never later.
        QVERIFY(session.fileIndex() <= 0);
        QVERIFY(!peer.verbs().contains("QUIT"));
        // A STOR that went wrong is not repeated by the session on its own.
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
        // When waiting, TYPE gets no answer, which holds the session in place until the test calls
        // stop().
        peer.setHandler("TYPE", [&](const QByteArray &) {
            // A refusal, and at once a reply to nothing: two reports due.
            peer.send(fromHandler ? "504 No.\r\n200 Binary.\r\n" : "");
            answered = true;
        });
        // Sender and receiver share a thread, so stop() runs inside the emission of failed, while
        // the session is still reporting.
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
        // Without any turn of the event loop after stop(), the phase and the client's state have
        // already changed.
        QCOMPARE(session.phase(), UploadSession::Phase::Stopped);
        QCOMPARE(client.state(), FtpClient::State::Closed);
        // The peer learns of the closed connection only through the event loop, hence a wait here.
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient(), WaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);
        QCOMPARE(reports.count(), 0);
        QCOMPARE(failed.count(), fromHandler ? 1 : 0);
        // The connection is dropped without a QUIT, so TYPE remains the last verb.
        QCOMPARE(peer.verbs().constLast(), QByteArray("TYPE"));
        QVERIFY(session.unfinishedFile().isEmpty());
    }

    // Stopped in the middle of a file, the session names it: the server may
    // hold it cut short.
    void stopMidFileNamesIt()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        // With the peer not reading, the big file stalls once the socket buffers are full, which
        // leaves time to stop in the middle of it.
        peer.setReadData(false);
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        QList<UploadSession::File> files = makeFiles({"small.gif.m.p"});
        QFile big(m_files.filePath("big.zip.m.p"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Sets the size without writing the content; it has to be more than the socket buffers can
        // swallow.
        QVERIFY(big.resize(32 * 1024 * 1024));
        big.close();
        files.append(UploadSession::File::at(QFile::encodeName(big.fileName())));
        session.setFiles(files);
        QSignalSpy progress(&client, &FtpClient::transferProgress);
        session.start();
        // The index shows that the second file has begun, the count that bytes have gone out. The
        // isEmpty() test must come first, as constLast() needs an entry.
        QTRY_VERIFY_WITH_TIMEOUT(session.fileIndex() == 1 && !progress.isEmpty()
                                     && progress.constLast().at(0).toLongLong() > 0,
                                 WaitMs);
        session.stop();
        QCOMPARE(session.unfinishedFile(), QString("big.zip.m.p"));
        // The small file was completed before the stop and still counts.
        QCOMPARE(session.filesSent(), 1);
    }

    // The session's header in the log names the TLS of its connection, which
    // is known only once the handshake is done.
    void logHeaderNamesTls_data()
    {
        QTest::addColumn<test::TlsVersions>("versions");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("version");
        QTest::newRow("TLS 1.3, no scheme") << test::TlsVersions::UpToTls13 << "" << "1.3";
        QTest::newRow("TLS 1.2, ftps://") << test::TlsVersions::Tls12Only << "ftps://" << "1.2";
    }
    void logHeaderNamesTls()
    {
        QFETCH(test::TlsVersions, versions);
        QFETCH(QString, scheme);
        QFETCH(QString, version);
        test::TlsServerOptions options;
        options.certificateFile = m_certificates.certificateFile(test::TestCertificates::Trusted);
        options.keyFile = m_certificates.keyFile(test::TestCertificates::Trusted);
        options.versions = versions;
        test::TlsVsftpdServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        TransferLog log(m_state.filePath(QStringLiteral("tls-%1.log").arg(version)));
        FtpClient client;
        client.setPassword("me@example.org");
        client.setHost(scheme + server.address());
        QSignalSpy tls(&client, &FtpClient::tlsStarted);
        UploadSession session(&client);
        session.setServer({"127.0.0.1", server.port(), server.remoteUploadDir()});
        session.setDirectory(server.remoteUploadDir());
        session.setFiles(makeFiles({"tls.htm.m.p"}));
        session.setLog(&log);
        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.phase(), UploadSession::Phase::Finished, WaitMs);
        QCOMPARE(tls.size(), 1);
        const QString cipher = tls.first().at(1).toString();
        QVERIFY(!cipher.isEmpty());
        QCOMPARE(tls.first().at(0).toString(), version);

        const QStringList lines = logLines(log);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), QString("==== Session of %1: server 127.0.0.1 port %2, directory %3, TLS %4, cipher %5")
                                    .arg(lines.first().section(u' ', 3, 3).chopped(1))
                                    .arg(server.port())
                                    .arg(server.remoteUploadDir(), version, cipher));
        // What came before the handshake follows the header, in order.
        QVERIFY2(lines.at(1).startsWith("[1] < 220"), qPrintable(lines.join('\n')));
        QCOMPARE(lines.at(2), QString("[1] > AUTH TLS"));
        QVERIFY2(lines.contains(QString("[1] = TLS %1, cipher %2").arg(version, cipher)), qPrintable(lines.join('\n')));
    }

    // Further connections of the pool: every line of each is tagged with its
    // number, the pool's notes are in the log, and they follow the choices
    // made on the first connection unasked: plain FTP with a server that has
    // no TLS, a certificate trusted for this upload.
    void extraConnectionsLogged_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("pyftpdlib without TLS, no scheme") << "pyftpdlib";
        QTest::newRow("a certificate trusted for this upload") << "untrusted";
        QTest::newRow("a 421 to further connections") << "421";
    }
    void extraConnectionsLogged()
    {
        QFETCH(QString, server);
        std::unique_ptr<test::FtpTestServer> ftpd;
        test::MultiFtpPeer peer;
        QString host;
        QString directory = "/upload";
        if (server == "pyftpdlib") {
            ftpd = test::makeFtpTestServer(server);
            QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));
            host = ftpd->address();
            directory = ftpd->remoteUploadDir();
        } else if (server == "untrusted") {
            test::TlsServerOptions options;
            options.certificateFile = m_certificates.certificateFile(test::TestCertificates::Untrusted);
            options.keyFile = m_certificates.keyFile(test::TestCertificates::Untrusted);
            ftpd = std::make_unique<test::TlsVsftpdServer>(options);
            QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));
            host = "ftps://" + ftpd->address();
            directory = ftpd->remoteUploadDir();
        } else {
            peer.setMostConnections(1);
            QVERIFY(peer.start());
            host = peer.hostBox();
        }
        TransferLog log(m_state.filePath(server + ".log"));
        FtpClient client;
        client.setPassword("me@example.org");
        client.setHost(host);
        UploadSession session(&client);
        session.setDirectory(directory);
        session.setFiles(makeSized(12, 64 * 1024));
        session.setLog(&log);
        ConnectionPool pool(&session, &client);
        pool.setDirectory(directory);
        pool.setClientFactory([&] {
            auto *extra = new FtpClient;
            extra->setPassword("me@example.org");
            extra->setHost(host);
            return extra;
        });
        QSignalSpy asked(&session, &UploadSession::tlsNotOffered);
        QSignalSpy failed(&session, &UploadSession::failed);
        connect(&session, &UploadSession::tlsNotOffered, this, [&] {
            // Go on, for this upload only.
            QVERIFY(client.allowPlainFtp(false));
            session.logOnAgain();
        });
        QSignalSpy untrusted(&session, &UploadSession::certificateUntrusted);
        connect(&session, &UploadSession::certificateUntrusted, this, [&] {
            // The client's trust is kept in memory, for this upload only.
            QVERIFY(client.trustCertificate());
            session.logOnAgain();
        });
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.isOver() || !failed.isEmpty(), WaitMs);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(session.phase(), UploadSession::Phase::Finished);
        QCOMPARE(session.filesSent(), 12);
        QCOMPARE(asked.size(), server == "pyftpdlib" ? 1 : 0);
        QCOMPARE(untrusted.size(), server == "untrusted" ? 1 : 0);

        const QStringList lines = logLines(log);
        const QString all = lines.join('\n');
        if (server == "untrusted")
            QVERIFY2(lines.first().contains(", TLS 1."), qPrintable(lines.first()));
        else
            QVERIFY2(lines.first().endsWith(", no TLS"), qPrintable(lines.first()));
        // No line of a connection goes untagged: only the header, the end and
        // files passed over are the session's own.
        for (const QString &line : lines)
            QVERIFY2(line.startsWith('[') || line.startsWith("===="), qPrintable(line));
        if (server == "untrusted") {
            QVERIFY2(pool.extrasUsed() >= 1, qPrintable(all));
            QVERIFY2(lines.filter(" ! ").isEmpty(), qPrintable(all));
            for (const int number : taggedConnections(lines)) {
                const QString tag = QString("[%1] ").arg(number);
                QVERIFY2(lines.filter(QRegularExpression("^" + QRegularExpression::escape(tag) + "= TLS 1\\.")).size() == 1,
                         qPrintable(tag + '\n' + all));
            }
        } else if (server == "pyftpdlib") {
            QVERIFY2(pool.extrasUsed() >= 1, qPrintable(all));
            QVERIFY2(taggedConnections(lines).size() >= 2, qPrintable(all));
            const auto probed = [&lines](const QString &tag) {
                return std::any_of(lines.begin(), lines.end(),
                                   [&tag](const QString &line) { return line.startsWith(tag + "> VURN"); });
            };
            for (const int number : taggedConnections(lines)) {
                const QString tag = QString("[%1] ").arg(number);
                QVERIFY2(lines.contains(tag + "> USER anonymous"), qPrintable(tag + '\n' + all));
                // The choice made on the first connection holds on each, and
                // the refusal it heard spares the others asking for TLS; only
                // the first sends the probe.
                if (number == 1) {
                    QVERIFY2(lines.contains(tag + "> AUTH TLS"), qPrintable(tag + '\n' + all));
                    QVERIFY2(lines.contains(tag + "= The server " + host + " does not offer TLS; plain FTP, as "
                                                                            "allowed for it"),
                             qPrintable(tag + '\n' + all));
                    QVERIFY2(probed(tag), qPrintable(tag + '\n' + all));
                } else {
                    QVERIFY2(!lines.contains(tag + "> AUTH TLS"), qPrintable(tag + '\n' + all));
                    QVERIFY2(lines.contains(tag + "= The server " + host + " refused TLS on the first connection; "
                                                                            "plain FTP, as allowed for it"),
                             qPrintable(tag + '\n' + all));
                    QVERIFY2(!probed(tag), qPrintable(tag + '\n' + all));
                }
                if (number > 1) {
                    QVERIFY2(lines.contains(QString("[%1] = Connection %1 is logged on and takes files of the queue")
                                                .arg(number)),
                             qPrintable(all));
                }
            }
            QCOMPARE(lines.filter(" the user is asked whether to go on unencrypted").size(), 1);
            // Every file's outcome is logged under the connection that sent it.
            QCOMPARE(lines.filter(QRegularExpression("^\\[\\d\\] = sent ")).size(), 12);
        } else {
            QVERIFY2(lines.contains("[2] < 421 There are too many connections from your internet address."),
                     qPrintable(all));
            static const QRegularExpression notUsed("^\\[2\\] ! Connection 2 to the server is not used: .*421 ");
            QVERIFY2(lines.filter(notUsed).size() == 1, qPrintable(all));
        }
    }

    // Skip Unchanged Files on several connections, for a second upload whose
    // record holds rows for the server: the record's answers come only after
    // the further connections have logged on. Those wait for the answers, as
    // the session's own connection does, and then share the changed files;
    // with nothing changed they log off once the answers are in.
    void recordAnswersLate_data()
    {
        QTest::addColumn<bool>("someChanged");
        QTest::newRow("eight of twelve files changed") << true;
        QTest::newRow("no file changed") << false;
    }
    void recordAnswersLate()
    {
        QFETCH(bool, someChanged);
        constexpr int Count = 12;
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        QTemporaryDir folder;
        QList<UploadSession::File> files;
        QHash<QByteArray, QByteArray> bytes;
        for (int i = 0; i < Count; ++i) {
            const QString name = QStringLiteral("late%1.htm.m.p").arg(i);
            const QByteArray content = randomBytes(32 * 1024 + i, quint32(i + 1));
            QVERIFY(writeFile(folder.filePath(name), content));
            files.append(UploadSession::File::at(QFile::encodeName(folder.filePath(name))));
            bytes.insert(name.toUtf8(), content);
        }
        test::MultiFtpPeer peer;
        QVERIFY(peer.start());
        UploadRecord record(m_state.filePath(tag + ".sqlite"));
        const ServerKey server{"127.0.0.1", 21, "/upload"};
        {
            // The first upload, on one connection, fills the record.
            FtpClient client;
            client.setPassword("me@example.org");
            client.setHost(peer.hostBox());
            UploadSession session(&client);
            session.setDirectory("/upload");
            session.setFiles(files);
            session.setServer(server);
            session.setRecord(&record, true);
            QSignalSpy failed(&session, &UploadSession::failed);
            session.start();
            QTRY_VERIFY_WITH_TIMEOUT(session.isOver() || !failed.isEmpty(), WaitMs);
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).value<Error>().message));
            QCOMPARE(session.filesSent(), Count);
        }
        QSignalSpy settled(&record, &UploadRecord::settled);
        record.settle();
        QVERIFY(settled.wait(WaitMs));
        QList<QByteArray> changed;
        for (int i = 0; i < Count && someChanged; ++i) {
            if (i % 3 == 2)
                continue;
            const QString name = QStringLiteral("late%1.htm.m.p").arg(i);
            const QByteArray content = randomBytes(48 * 1024 + i, quint32(100 + i));
            QVERIFY(writeFile(folder.filePath(name), content));
            bytes.insert(name.toUtf8(), content);
            changed.append(name.toUtf8());
        }

        TransferLog log(m_state.filePath(tag + ".log"));
        FtpClient client;
        client.setPassword("me@example.org");
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        session.setFiles(files);
        session.setServer(server);
        session.setLog(&log);
        session.setRecord(&record, true);
        // The session hears the record's answers only when the test hands
        // them on, once the further connections are logged on: later than
        // that they cannot come.
        QVERIFY(QObject::disconnect(&record, &UploadRecord::checkedAll, &session, nullptr));
        QSignalSpy answers(&record, &UploadRecord::checkedAll);
        ConnectionPool pool(&session, &client);
        pool.setMaxConnections(3);
        pool.setDirectory("/upload");
        pool.setClientFactory([&peer] {
            auto *extra = new FtpClient;
            extra->setPassword("me@example.org");
            extra->setHost(peer.hostBox());
            return extra;
        });
        QSignalSpy noted(&pool, &ConnectionPool::noted);
        QSignalSpy failed(&session, &UploadSession::failed);
        const qsizetype storesBefore = peer.stores().size();
        const auto extrasLoggedOn = [&noted] {
            int count = 0;
            for (const QList<QVariant> &arguments : std::as_const(noted))
                count += arguments.at(0).toString().endsWith(" is logged on and takes files of the queue") ? 1 : 0;
            return count;
        };
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(answers.size() == 1 && session.hasStartedSending() && extrasLoggedOn() == 2, WaitMs);
        QCOMPARE(session.filesSent(), 0);
        session.setRecord(&record, true);
        emit record.checkedAll(answers.first().at(0).value<quint64>(), answers.first().at(1).value<QList<qint64>>());

        QTRY_VERIFY_WITH_TIMEOUT(session.isOver() || !failed.isEmpty(), WaitMs);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).value<Error>().message));
        QCOMPARE(session.phase(), UploadSession::Phase::Finished);
        QCOMPARE(session.filesSent(), int(changed.size()));
        QCOMPARE(session.filesSkipped(), Count - int(changed.size()));
        // Each changed file went once, no other; every file is there whole.
        QList<QByteArray> stored = peer.stores().mid(storesBefore);
        std::sort(stored.begin(), stored.end());
        std::sort(changed.begin(), changed.end());
        QCOMPARE(stored, changed);
        QCOMPARE(peer.uploads(), bytes);
        QTRY_COMPARE_WITH_TIMEOUT(peer.openControlConnections(), 0, WaitMs);

        const QStringList lines = logLines(log);
        QSet<int> senders;
        static const QRegularExpression sentBy(QStringLiteral("^\\[(\\d)\\] = sent "));
        for (const QString &line : lines) {
            if (const QRegularExpressionMatch match = sentBy.match(line); match.hasMatch())
                senders.insert(match.captured(1).toInt());
        }
        // Each of the three connections is free when the answers come, and
        // more files wait than there are connections.
        const QSet<int> allThree{1, 2, 3};
        QCOMPARE(senders, someChanged ? allThree : QSet<int>());
        QCOMPARE(pool.extrasUsed(), someChanged ? 2 : 0);
    }

    // What further connections send is recorded as what the session's own
    // connection sends: after an upload over three connections, the next
    // with Skip Unchanged Files passes over every file.
    void filesOfFurtherConnectionsRecorded()
    {
        constexpr int Count = 12;
        QTemporaryDir folder;
        QList<UploadSession::File> files;
        for (int i = 0; i < Count; ++i) {
            const QString name = QStringLiteral("spread%1.htm.m.p").arg(i);
            QVERIFY(writeFile(folder.filePath(name), randomBytes(32 * 1024 + i, quint32(i + 1))));
            files.append(UploadSession::File::at(QFile::encodeName(folder.filePath(name))));
        }
        test::MultiFtpPeer peer;
        QVERIFY(peer.start());
        UploadRecord record(m_state.filePath("spread.sqlite"));
        const ServerKey server{"127.0.0.1", 21, "/upload"};
        const auto upload = [&](int connections, int *extrasUsed) {
            FtpClient client;
            client.setPassword("me@example.org");
            client.setHost(peer.hostBox());
            UploadSession session(&client);
            session.setDirectory("/upload");
            session.setFiles(files);
            session.setServer(server);
            session.setRecord(&record, true);
            ConnectionPool pool(&session, &client);
            pool.setMaxConnections(connections);
            pool.setDirectory("/upload");
            pool.setClientFactory([&peer] {
                auto *extra = new FtpClient;
                extra->setPassword("me@example.org");
                extra->setHost(peer.hostBox());
                return extra;
            });
            QSignalSpy failed(&session, &UploadSession::failed);
            QSignalSpy noted(&pool, &ConnectionPool::noted);
            // The record's answers go on only once every further connection
            // is logged on, so that each of them takes files.
            QVERIFY(QObject::disconnect(&record, &UploadRecord::checkedAll, &session, nullptr));
            QSignalSpy answers(&record, &UploadRecord::checkedAll);
            const auto extrasLoggedOn = [&noted] {
                int count = 0;
                for (const QList<QVariant> &arguments : std::as_const(noted))
                    count += arguments.at(0).toString().endsWith(" is logged on and takes files of the queue") ? 1 : 0;
                return count;
            };
            session.start();
            QTRY_VERIFY_WITH_TIMEOUT(answers.size() == 1 && session.hasStartedSending()
                                         && extrasLoggedOn() == connections - 1,
                                     WaitMs);
            session.setRecord(&record, true);
            emit record.checkedAll(answers.first().at(0).value<quint64>(), answers.first().at(1).value<QList<qint64>>());
            QTRY_VERIFY_WITH_TIMEOUT(session.isOver() || !failed.isEmpty(), WaitMs);
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).value<Error>().message));
            *extrasUsed = pool.extrasUsed();
            QSignalSpy settled(&record, &UploadRecord::settled);
            record.settle();
            QVERIFY(settled.wait(WaitMs));
        };
        int extrasUsed = 0;
        upload(3, &extrasUsed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(extrasUsed, 2);
        const qsizetype storesBefore = peer.stores().size();
        upload(1, &extrasUsed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(peer.stores().size(), storesBefore);
    }

    // After the final reply for a big file the session asks its size: the
    // log shows the check, and a size that differs fails the file, which the
    // record does not take for sent.
    void bigFileChecked_data()
    {
        QTest::addColumn<bool>("differs");
        QTest::newRow("as sent") << false;
        QTest::newRow("differs") << true;
    }
    void bigFileChecked()
    {
        QFETCH(bool, differs);
        test::ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setHandler("SIZE", [&peer, differs](const QByteArray &name) {
            peer.send("213 " + QByteArray::number(peer.uploaded(name).size() - (differs ? 1 : 0)) + "\r\n");
        });
        TransferLog log(m_state.filePath(QStringLiteral("size-%1.log").arg(differs)));
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        QList<UploadSession::File> files = makeSized(1, FtpClient::SizeCheckBytes);
        files += makeFiles({"after.htm.m.p"});
        session.setFiles(files);
        session.setLog(&log);
        QSignalSpy failed(&session, &UploadSession::failed);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.isOver() || !failed.isEmpty(), WaitMs);
        const QString name = QStringLiteral("sized1048576-0.htm.m.p");
        const QStringList lines = logLines(log);
        const QString all = lines.join('\n');
        QVERIFY2(lines.contains("[1] > SIZE " + name), qPrintable(all));
        if (!differs) {
            QCOMPARE(session.phase(), UploadSession::Phase::Finished);
            QVERIFY2(lines.contains(QString("[1] = The server holds \"%1\" whole: SIZE gives the 1048576 bytes sent")
                                        .arg(name)),
                     qPrintable(all));
            QCOMPARE(peer.verbs().count("SIZE"), 1);
            return;
        }
        QCOMPARE(failed.size(), 1);
        const QString why = QString("The server holds 1048575 bytes of \"%1\" after storing it, not the 1048576 "
                                    "bytes sent: 213 1048575")
                                .arg(name);
        QCOMPARE(failed.first().at(0).value<Error>().message, why);
        QCOMPARE(session.filesSent(), 0);
        QVERIFY(!session.isOver());
        QVERIFY2(lines.filter(QRegularExpression("^\\[1\\] = failed " + QRegularExpression::escape(name)
                                                 + " \\(\\d+ bytes in [\\d.]+ s\\): " + QRegularExpression::escape(why)
                                                 + "$"))
                         .size()
                     == 1,
                 qPrintable(all));
        QVERIFY(!peer.verbs().contains("QUIT"));
        QCOMPARE(peer.verbs().count("STOR"), 1);
        session.stop();
        QCOMPARE(session.unfinishedFile(), name);
    }
};

VURN_CORE_TEST_MAIN(TestUploadSession)
#include "tst_uploadsession.moc"
