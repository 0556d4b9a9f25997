// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/notificationservice.h"
#include "support/testmain.h"

#include "ui/desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <csignal>

#include <sys/prctl.h>

using namespace vurn;
using vurn::test::PrivateBus;
using vurn::test::StandInService;


class TestNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the tests, so nothing is sent to the bus of the
        // person running them.
        QVERIFY(m_bus.start());
        // The program's own session bus is this one: set before anything
        // in the process first asks for it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    }

    void init()
    {
        // A new object starts with no recorded calls, which lets the tests compare calls.size()
        // with 1 whatever ran before.
        m_service = std::make_unique<StandInService>();
    }

    void cleanup()
    {
        // Null until a test has called registerService(). The name and the path are given back
        // while the object still exists, and noServiceAnswers() relies on the name being free
        // again.
        if (m_serviceBus) {
            m_serviceBus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            m_serviceBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        m_service.reset();
    }

    void summaries_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("unchanged");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        // The enum passes through the table as an int, and summaries() casts it back.
        const int complete = int(UploadOutcome::End::Complete);
        const int stopped = int(UploadOutcome::End::Stopped);
        const int failed = int(UploadOutcome::End::Failed);
        QTest::newRow("complete, some unchanged")
            << complete << 1009 << 12 << 997 << qint64(3'400'000) << qint64(2100) << ""
            << "12 files sent (3.4 MB) in 2.1 s, 997 unchanged" << "";
        QTest::newRow("complete, nothing unchanged")
            << complete << 4 << 4 << 0 << qint64(2048) << qint64(40) << "" << "4 files sent (2.0 KB) in 0.0 s" << "";
        // A count of 1 takes the singular "file", and 130 ms is shown as 0.1 s.
        QTest::newRow("one file") << complete << 1 << 1 << 0 << qint64(512) << qint64(130) << ""
                                  << "1 file sent (512 B) in 0.1 s" << "";
        QTest::newRow("all unchanged") << complete << 997 << 0 << 997 << qint64(0) << qint64(400) << ""
                                       << "0 files sent (0 B) in 0.4 s, 997 unchanged" << "";
        // Sizes step by 1000, not 1024: 1,300,000,000 bytes is expected as 1.3 GB. The 125,000 ms
        // are 125 s, that is 2 min 5 s, without the decimal used below a minute.
        QTest::newRow("minutes") << complete << 3 << 3 << 0 << qint64(1'300'000'000) << qint64(125'000) << ""
                                 << "3 files sent (1.3 GB) in 2 min 5 s" << "";
        // 59,960 ms would round to 60.0 s with one decimal, so the expected text moves on to
        // minutes.
        QTest::newRow("just under a minute rounds up") << complete << 1 << 1 << 0 << qint64(1) << qint64(59'960) << ""
                                                       << "1 file sent (1 B) in 1 min 0 s" << "";
        // 3,725 s is 1 h 2 min 5 s; from an hour on the seconds are dropped.
        QTest::newRow("hours") << complete << 1 << 1 << 0 << qint64(1) << qint64(3'725'000) << ""
                               << "1 file sent (1 B) in 1 h 2 min" << "";
        // The files not sent are what is left of the selection: 12 selected - 5 sent - 2 unchanged
        // = 5.
        QTest::newRow("stopped") << stopped << 12 << 5 << 2 << qint64(1'200'000) << qint64(3000) << ""
                                 << "Upload stopped: 5 files sent (1.2 MB) in 3.0 s, 2 unchanged, 5 not sent" << "";
        // Here 2 - 2 - 0 leaves nothing, and the "not sent" part is left out rather than shown as
        // 0.
        QTest::newRow("stopped after the last") << stopped << 2 << 2 << 0 << qint64(10) << qint64(3000) << ""
                                                << "Upload stopped: 2 files sent (10 B) in 3.0 s" << "";
        // 999,950 bytes would round to 1000.0 KB, so 1.0 MB is expected. The failure text holds
        // "s3cret" while summaries() passes "S3CRET": the secret must be masked whatever its case.
        QTest::newRow("failed") << failed << 10 << 3 << 0 << qint64(999'950) << qint64(4000)
                                << "Cannot store p4.htm.joe.s3cret: 553 Could not create file."
                                << "Upload failed: 3 files sent (1.0 MB) in 4.0 s, 7 not sent"
                                << "Cannot store p4.htm.joe.****: 553 Could not create file.";
        QTest::newRow("failed at log-on") << failed << 10 << 0 << 0 << qint64(0) << qint64(30'000)
                                          << "The server 127.0.0.1 refused the log-on: 530 Login incorrect."
                                          << "Upload failed: 0 files sent (0 B) in 30.0 s, 10 not sent"
                                          << "The server 127.0.0.1 refused the log-on: 530 Login incorrect.";
    }
    void summaries()
    {
        QFETCH(int, end);
        QFETCH(int, selected);
        QFETCH(int, sent);
        QFETCH(int, unchanged);
        QFETCH(qint64, bytes);
        QFETCH(qint64, ms);
        QFETCH(QString, failure);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        const UploadOutcome outcome{UploadOutcome::End(end), selected, sent, unchanged, bytes, ms, failure};
        // The same secret is passed for every row; only the row whose failure text contains it
        // expects a changed body.
        const Notification notification = uploadNotification(outcome, QStringLiteral("S3CRET"));
        QCOMPARE(notification.summary, summary);
        QCOMPARE(notification.body, body);
    }

    void shownByTheService()
    {
        QVERIFY(registerService());
        // The notifier made without a bus uses the session bus.
        DesktopNotifier notifier;
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);
        QSignalSpy notShown(&notifier, &DesktopNotifier::notShown);
        // The spies are made before this call, so no signal can be missed.
        notifier.notify({QStringLiteral("12 files sent (3.4 MB) in 2.1 s, 997 unchanged"), QString()});
        QVERIFY(shown.wait(10'000));
        QCOMPARE(shown.first().first().toUInt(), 42u);
        QCOMPARE(notShown.count(), 0);
        QCOMPARE(m_service->calls.size(), 1);
        const StandInService::Call &call = m_service->calls.first();
        QCOMPARE(call.appName, QStringLiteral("vurn"));
        // In the notification protocol 0 means that no earlier notification is replaced, and the
        // -1 checked below leaves the display time to the service.
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.summary, QStringLiteral("12 files sent (3.4 MB) in 2.1 s, 997 unchanged"));
        QCOMPARE(call.body, QString());
        QCOMPARE(call.actions, QStringList());
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("vurn"));
        QCOMPARE(call.expireTimeout, -1);
    }

    void noServiceAnswers()
    {
        // Nobody owns the notification name at this point, so the bus itself answers the call with
        // an error.
        DesktopNotifier notifier(QDBusConnection::sessionBus());
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);
        QSignalSpy notShown(&notifier, &DesktopNotifier::notShown);
        notifier.notify({QStringLiteral("1 file sent (1 B) in 0.1 s"), QString()});
        QCOMPARE(notShown.count(), 0); // told from the event loop, not inside the call
        QVERIFY(notShown.wait(10'000));
        QCOMPARE(shown.count(), 0);
    }

    void noBusAtAll()
    {
        // Nothing listens at this path, so the connection object exists but is not connected. It
        // is registered in Qt under its name, which is why the end of the test drops that name.
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + QDir::tempPath() + QStringLiteral("/vurn-no-such-bus"),
            QStringLiteral("vurn-test-nobus"));
        QVERIFY(!none.isConnected());
        DesktopNotifier notifier(none);
        QSignalSpy notShown(&notifier, &DesktopNotifier::notShown);
        notifier.notify({QStringLiteral("x"), QString()});
        QCOMPARE(notShown.count(), 0);
        QVERIFY(notShown.wait(10'000));
        QDBusConnection::disconnectFromBus(QStringLiteral("vurn-test-nobus"));
    }

    void nothingWaitsForASlowService()
    {
        // The service takes the call and does not answer. The caller goes on
        // at once: the call reaches the service (which runs on this very
        // thread, so a waiting caller would never let it) while the
        // notifier's answer is still to come.
        QVERIFY(registerService());
        // Must be set before notify(), or the service would answer the call as it arrives.
        m_service->holding = true;
        DesktopNotifier notifier(QDBusConnection::sessionBus());
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);
        QSignalSpy notShown(&notifier, &DesktopNotifier::notShown);
        notifier.notify({QStringLiteral("Upload failed: 0 files sent (0 B) in 0.1 s, 1 not sent"),
                         QStringLiteral("530 Login incorrect.")});
        QTRY_COMPARE(m_service->calls.size(), 1);
        // The call has arrived, yet neither signal may come until release() lets the answer go.
        QCOMPARE(shown.count() + notShown.count(), 0);
        QCOMPARE(m_service->calls.first().body, QStringLiteral("530 Login incorrect."));
        // The held answer goes out on the service's own connection, the one the call came in on.
        m_service->release(*m_serviceBus);
        QVERIFY(shown.wait(10'000));
        QCOMPARE(shown.first().first().toUInt(), 77u);
    }

private:
    [[nodiscard]] bool registerService()
    {
        // Connected at the first use and kept for later tests; cleanup() takes back only the name
        // and the object.
        if (!m_serviceBus)
            m_serviceBus = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("vurn-test-service")));
        if (!m_serviceBus->isConnected())
            return false;
        // The object goes on the bus before the name, so whoever finds the name also finds the
        // object behind it. False if either step fails.
        return m_serviceBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_service.get(),
                                            QDBusConnection::ExportAllSlots)
               && m_serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // Declared first and so destroyed last: the service and its connection go while the bus is
    // still there.
    PrivateBus m_bus;
    std::unique_ptr<QDBusConnection> m_serviceBus;
    std::unique_ptr<StandInService> m_service;
};

VURN_TEST_MAIN(TestNotifier)
#include "tst_notifier.moc"
