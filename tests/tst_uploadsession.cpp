#include "support/ftpservers.h"
#include "support/testmain.h"

#include "upload/ftpclient.h"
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
            files.append({file.fileName(), name});
        }
        return files;
    }

private slots:
    void meter_data()
    {
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("highest");
        QTest::newRow("one reading") << Readings{{0, 0}} << 0.0 << 0.0;
        QTest::newRow("two at one time") << Readings{{100, 0}, {100, 5000}} << 0.0 << 0.0;
        QTest::newRow("first quarter second") << Readings{{0, 0}, {250, 250'000}} << 1e6 << 1e6;
        // Only the last half second counts once there is more.
        QTest::newRow("slowing down") << Readings{{0, 0}, {250, 250'000}, {500, 500'000}, {750, 500'000}}
                                      << 500'000.0 << 1e6;
        QTest::newRow("stalled") << Readings{{0, 0}, {250, 250'000}, {500, 500'000}, {750, 500'000},
                                             {1000, 500'000}}
                                 << 0.0 << 1e6;
        QTest::newRow("picking up") << Readings{{0, 0}, {250, 0}, {500, 0}, {750, 2'000'000}}
                                    << 4e6 << 4e6;
        QTest::newRow("readings far apart") << Readings{{0, 0}, {2000, 4'000'000}} << 2e6 << 2e6;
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
        connect(&session, &UploadSession::loggedOff, this, [&] { events << "logged off"; });
        connect(&session, &UploadSession::finished, this, [&] { events << "finished"; });

        QCOMPARE(session.phase(), UploadSession::Phase::Ready);
        session.start();
        session.start();
        QCOMPARE(session.phase(), UploadSession::Phase::LoggingOn);
        QTRY_COMPARE_WITH_TIMEOUT(session.phase(), UploadSession::Phase::Finished, WaitMs);
        QCOMPARE(events, (QStringList{"info Uploading...", "sending 2", "file 0 one.gif.m.p",
                                      "reply 150 Ok to send data.", "reply 226 Transfer complete.",
                                      "file 1 two.htm.m.p", "reply 150 Ok to send data.",
                                      "reply 226 Transfer complete.",
                                      // At once after QUIT: the reply so far.
                                      "reply 226 Transfer complete.", "reply 221 Goodbye.", "logged off",
                                      "finished"}));
        QCOMPARE(peer.verbs().count("USER"), 1);
        QCOMPARE(peer.uploaded("two.htm.m.p"), QByteArray("two.htm.m.p"));
        QCOMPARE(session.fileIndex(), 2);
        QCOMPARE(client.state(), FtpClient::State::Closed);
    }

    // While held, a reply that has come is not acted on; on release it is.
    void holdKeepsReports()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        peer.setHandler("CWD", [&](const QByteArray &) {
            session.hold();
            session.hold();
            peer.send("250 Okay.\r\n");
        });
        QSignalSpy replies(&client, &FtpClient::replyReceived);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(!replies.isEmpty() && replies.constLast().at(0).toInt() == 250, WaitMs);
        QCOMPARE(session.phase(), UploadSession::Phase::ChangingDirectory);
        QVERIFY(!client.isBusy());

        session.release();
        QCoreApplication::processEvents();
        QCOMPARE(session.phase(), UploadSession::Phase::ChangingDirectory);
        session.release();
        QTRY_COMPARE_WITH_TIMEOUT(session.phase(), UploadSession::Phase::Finished, WaitMs);
        QCOMPARE(peer.verbs(), (QList<QByteArray>{"USER", "PASS", FtpClient::probeCommand(), "CWD", "TYPE", "QUIT"}));
    }

    // After stop() nothing is reported and nothing more reaches the server,
    // also when replies were kept.
    void stopEndsEverything_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("waiting") << false;
        QTest::newRow("held with a kept reply") << true;
    }
    void stopEndsEverything()
    {
        QFETCH(bool, held);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        FtpClient client;
        client.setHost(peer.hostBox());
        UploadSession session(&client);
        session.setDirectory("/upload");
        session.setFiles(makeFiles({"a.gif.m.p"}));
        bool answered = false;
        peer.setHandler("TYPE", [&](const QByteArray &) {
            if (held)
                session.hold();
            peer.send(held ? "200 Binary.\r\n" : "");
            answered = true;
        });
        QSignalSpy reports(&session, &UploadSession::replyText);
        QSignalSpy started(&session, &UploadSession::sendingStarted);
        QSignalSpy replies(&client, &FtpClient::replyReceived);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(answered, WaitMs);
        if (held)
            QTRY_VERIFY_WITH_TIMEOUT(replies.constLast().at(0).toInt() == 200, WaitMs);

        session.stop();
        QCOMPARE(session.phase(), UploadSession::Phase::Stopped);
        QCOMPARE(client.state(), FtpClient::State::Closed);
        session.release();
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient(), WaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);
        QCOMPARE(reports.count(), 0);
        QCOMPARE(peer.verbs().constLast(), QByteArray("TYPE"));
    }
};

VURN_TEST_MAIN(TestUploadSession)
#include "tst_uploadsession.moc"
