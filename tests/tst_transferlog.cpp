// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "history/transferlog.h"
#include "history/transferlogwindow.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vurn;

namespace {

const QString Password = QStringLiteral("s3cret");
const QString Email = QStringLiteral("joe@example.com");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

[[nodiscard]] bool appendRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

// The entries of a log file without their time stamps.
QStringList entries(const QByteArray &log)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    QStringList lines = QString::fromUtf8(log).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        line.remove(stamp);
    return lines;
}

QString numbered(int n)
{
    return QStringLiteral("200 line %1 ").arg(n, 7, 10, QLatin1Char('0')) + QString(60, u'x');
}

// Whether the lines are "200 line n" for consecutive n starting at first.
[[nodiscard]] bool consecutive(const QStringList &lines, int first)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != QStringLiteral("< ") + numbered(first + int(i))) {
            qWarning() << "entry" << i << "reads" << lines[i];
            return false;
        }
    }
    return true;
}

int firstNumber(const QStringList &lines)
{
    return lines.isEmpty() ? -1 : lines.first().mid(11, 7).toInt();
}

} // namespace

class TestTransferLog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->path() + QStringLiteral("/vurn/transfers.log");
    }

    void masking_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("isCommand");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("PASS argument") << Password << true << "PASS " + Email << "> PASS ****";
        QTest::newRow("PASS in lower case") << Password << true << "pass " + Email << "> pass ****";
        QTest::newRow("PASS without argument") << Password << true << "PASS" << "> PASS ****";
        QTest::newRow("PASS of the password itself") << Password << true << "PASS " + Password << "> PASS ****";
        QTest::newRow("staged name") << Password << true << "STOR p1.htm.joe." + Password
                                     << "> STOR p1.htm.joe.****";
        QTest::newRow("twice in one line") << Password << true << "RNFR a." + Password + ".b." + Password
                                           << "> RNFR a.****.b.****";
        QTest::newRow("echoed in another case") << Password << false
                                                << "553 Could not create file P1.HTM.JOE.S3CRET."
                                                << "< 553 Could not create file P1.HTM.JOE.****.";
        QTest::newRow("other commands as sent") << Password << true << "USER anonymous" << "> USER anonymous";
        QTest::newRow("no password set") << QString() << true << "STOR p1.htm.joe." << "> STOR p1.htm.joe.";
        // The escape of a control character must not spell the secret.
        QTest::newRow("secret spelled by an escape") << "x07" << false << "550 bad\x07name"
                                                     << "< 550 bad\\****name";
    }
    void masking()
    {
        QFETCH(QString, secret);
        QFETCH(bool, isCommand);
        QFETCH(QString, text);
        QFETCH(QString, logged);
        {
            TransferLog log(m_path);
            log.setSecret(secret);
            if (isCommand)
                log.command(text);
            else
                log.reply(text);
            QVERIFY(log.flush());
        }
        const QByteArray file = readFile(m_path);
        QCOMPARE(entries(file), QStringList{logged});
        QVERIFY(!file.contains(Email.toUtf8()));
        if (!secret.isEmpty())
            QVERIFY(!QString::fromUtf8(file).contains(secret, Qt::CaseInsensitive));
    }

    void aSession()
    {
        {
            TransferLog log(m_path);
            log.setSecret(Password);
            TransferLog::Session plain{QDateTime(QDate(2026, 5, 1), QTime(10, 30, 5)), QStringLiteral("127.0.0.1"),
                                       2121, QStringLiteral("/upload"), {}, {}};
            log.beginSession(plain);
            log.reply(QStringLiteral("220 Welcome\r\n"));
            log.command(QStringLiteral("AUTH TLS"));
            log.reply(QStringLiteral("234 Proceed with negotiation.\r\n"));
            log.tlsStarted(QStringLiteral("TLSv1.3"), QStringLiteral("TLS_AES_128_GCM_SHA256"));
            log.command(QStringLiteral("USER anonymous"));
            log.reply(QStringLiteral("331 Please specify the password.\r\n"));
            log.command(QStringLiteral("PASS ") + Email);
            log.reply(QStringLiteral("230-Hello\r\n230 Login successful.\r\n"));
            log.command(QStringLiteral("STOR a.htm.joe.") + Password);
            log.reply(QStringLiteral("150 Ok to send data.\r\n"));
            log.reply(QStringLiteral("226 Transfer \x1b[31mcomplete.\r\n"));
            log.file(TransferLog::Outcome::Sent, QStringLiteral("a.htm.joe.") + Password, 1234, 12);
            log.file(TransferLog::Outcome::Skipped, QStringLiteral("b.gif.joe.") + Password, 2048, 0);
            // A run passed over in one go, one with a name that is not UTF-8.
            log.filesSkipped({StagedFile::at("/stage/x.htm.joe." + Password.toUtf8()),
                              StagedFile::at("/stage/d.jpg.joe." + Password.toUtf8()),
                              StagedFile::at("/stage/caf\xe9.htm.joe." + Password.toUtf8())},
                             {{1, 10}, {2, 0}});
            log.file(TransferLog::Outcome::Failed, QStringLiteral("c.zip.joe.") + Password, 512, 300,
                     QStringLiteral("553 Could not create file."));
            log.note(QStringLiteral("The server closed the connection."));
            log.endSession(QStringLiteral("1 file sent (1.2 KB) in 0.3 s, 1 unchanged"));

            TransferLog::Session tls = plain;
            tls.tlsVersion = QStringLiteral("TLSv1.3");
            tls.tlsCipher = QStringLiteral("TLS_AES_256_GCM_SHA384");
            log.beginSession(tls);
        }
        const QStringList lines = entries(readFile(m_path));
        const QString started = QDateTime(QDate(2026, 5, 1), QTime(10, 30, 5)).toString(Qt::ISODate);
        const QStringList expected{
            "==== Session of " + started + ": server 127.0.0.1 port 2121, directory /upload, no TLS",
            "< 220 Welcome",
            "> AUTH TLS",
            "< 234 Proceed with negotiation.",
            "= TLS TLSv1.3, cipher TLS_AES_128_GCM_SHA256",
            "> USER anonymous",
            "< 331 Please specify the password.",
            "> PASS ****",
            "< 230-Hello",
            "< 230 Login successful.",
            "> STOR a.htm.joe.****",
            "< 150 Ok to send data.",
            "< 226 Transfer \\x1b[31mcomplete.",
            "= sent a.htm.joe.**** (1234 bytes in 0.012 s)",
            "= skipped b.gif.joe.**** (2048 bytes, unchanged)",
            "= skipped d.jpg.joe.**** (10 bytes, unchanged)",
            QStringLiteral("= skipped caf\uFFFD.htm.joe.**** (0 bytes, unchanged)"),
            "= failed c.zip.joe.**** (512 bytes in 0.300 s): 553 Could not create file.",
            "! The server closed the connection.",
            "==== End of session: 1 file sent (1.2 KB) in 0.3 s, 1 unchanged",
            "==== Session of " + started
                + ": server 127.0.0.1 port 2121, directory /upload, TLS TLSv1.3, cipher TLS_AES_256_GCM_SHA384",
        };
        QCOMPARE(lines, expected);
    }

    void timeStamps()
    {
        // Each entry starts with the local time of day, to the millisecond.
        TransferLog log(m_path);
        log.command(QStringLiteral("NOOP"));
        QVERIFY(log.flush());
        const QByteArray file = readFile(m_path);
        const QTime now = QTime::currentTime();
        const QTime stamped = QTime::fromString(QString::fromLatin1(file.left(12)), QStringLiteral("HH:mm:ss.zzz"));
        QVERIFY2(stamped.isValid(), file.constData());
        const int apart = qAbs(stamped.msecsTo(now));
        QVERIFY2(apart < 5000 || apart > 86'395'000, file.constData());
    }

    void writtenWithoutBeingAsked()
    {
        // The session never calls flush(); the lines reach the file soon
        // after, while the event loop runs.
        TransferLog log(m_path);
        log.command(QStringLiteral("NOOP"));
        QTRY_COMPARE(entries(readFile(m_path)), QStringList{QStringLiteral("> NOOP")});
    }

    void privateToTheUser()
    {
        TransferLog log(m_path);
        log.command(QStringLiteral("NOOP"));
        QVERIFY(log.flush());
        QCOMPARE(QFile::permissions(m_path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    void rotation()
    {
        // Well past two limits' worth, in the real size, each flush a small
        // batch as a session makes them.
        constexpr int lines = 120'000;
        {
            TransferLog log(m_path);
            for (int n = 0; n < lines; ++n) {
                log.reply(numbered(n));
                if (n % 50 == 49)
                    QVERIFY(log.flush());
            }
        }
        const QByteArray current = readFile(m_path);
        const QByteArray older = readFile(m_path + QStringLiteral(".1"));
        QVERIFY(current.size() <= TransferLog::RotateBytes);
        QVERIFY(older.size() <= TransferLog::RotateBytes);
        // Rotated where the next batch would not fit, not long before.
        QVERIFY(older.size() > TransferLog::RotateBytes - 50 * 100);
        QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".2")));
        QVERIFY(current.endsWith('\n') && older.endsWith('\n'));

        // Only whole lines, none lost or doubled between the two files, the
        // newest last.
        const QStringList olderLines = entries(older);
        const QStringList currentLines = entries(current);
        QVERIFY(consecutive(olderLines, firstNumber(olderLines)));
        QVERIFY(consecutive(currentLines, firstNumber(olderLines) + int(olderLines.size())));
        QCOMPARE(firstNumber(currentLines) + currentLines.size(), lines);
    }

    void rotationCountsWhatIsThere()
    {
        // A log left nearly full by an earlier run is rotated before it
        // passes the limit.
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        const QByteArray earlier = QByteArray(TransferLog::RotateBytes - 10, 'e').append('\n');
        QVERIFY(appendRaw(m_path, earlier.left(earlier.size() - 1)));
        QVERIFY(appendRaw(m_path, "\n"));
        TransferLog log(m_path);
        log.command(QStringLiteral("QUIT"));
        QVERIFY(log.flush());
        QCOMPARE(readFile(m_path + QStringLiteral(".1")), earlier);
        QCOMPARE(entries(readFile(m_path)), QStringList{QStringLiteral("> QUIT")});
    }

    void logThatCannotBeWritten()
    {
        // The log's folder is taken by a file: the session goes on, and is
        // told once.
        QVERIFY(appendRaw(m_dir->path() + QStringLiteral("/vurn"), "in the way"));
        TransferLog log(m_path);
        QSignalSpy failed(&log, &TransferLog::failed);
        log.command(QStringLiteral("NOOP"));
        QVERIFY(!log.flush());
        log.command(QStringLiteral("NOOP"));
        QVERIFY(!log.flush());
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains(m_dir->path()),
                 qPrintable(failed.first().first().toString()));
    }

    void defaultPath()
    {
        // The test environment points XDG_STATE_HOME at its own folder.
        QCOMPARE(TransferLog::defaultPath(), qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/vurn/transfers.log"));
    }

    void windowFollowsTheLog()
    {
        TransferLog log(m_path, 4000);
        log.reply(numbered(0));
        QVERIFY(log.flush());

        TransferLogWindow window(m_path);
        window.show();
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("txtTransferLog"));
        QVERIFY(text);
        QCOMPARE(entries(text->toPlainText().toUtf8()), QStringList{QStringLiteral("< ") + numbered(0)});

        // Through several rotations, waiting for the window after each batch
        // as the event loop would between a session's writes.
        int next = 1;
        for (int batch = 0; batch < 8; ++batch) {
            for (int i = 0; i < 20; ++i)
                log.reply(numbered(next++));
            QVERIFY(log.flush());
            QTRY_COMPARE(entries(text->toPlainText().toUtf8()).size(), next);
        }
        QVERIFY(QFileInfo::exists(m_path + QStringLiteral(".1")));
        QVERIFY(consecutive(entries(text->toPlainText().toUtf8()), 0));

        // A line is shown once it is whole.
        QVERIFY(appendRaw(m_path, "12:00:00.000 < half"));
        QVERIFY(appendRaw(m_path, " a line\n12:00:00.001 < next\n"));
        QTRY_VERIFY(text->toPlainText().endsWith(QStringLiteral("< half a line\n12:00:00.001 < next")));
    }

    void windowBeforeTheLogExists()
    {
        TransferLogWindow window(m_path);
        window.show();
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("txtTransferLog"));
        QVERIFY(text);
        QCOMPARE(text->toPlainText(), QString());
        TransferLog log(m_path);
        log.command(QStringLiteral("USER anonymous"));
        QVERIFY(log.flush());
        QTRY_COMPARE(entries(text->toPlainText().toUtf8()), QStringList{QStringLiteral("> USER anonymous")});
    }

    void windowFromTheKeyboard()
    {
        TransferLogWindow window(m_path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("txtTransferLog"));
        auto *label = window.findChild<QLabel *>(QStringLiteral("lblTransferLog"));
        auto *close = window.findChild<QPushButton *>(QStringLiteral("btnClose"));
        QVERIFY(text && label && close);
        QCOMPARE(window.windowTitle(), QStringLiteral("vurn Transfer Log"));
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(!text->accessibleName().isEmpty());
        QCOMPARE(label->buddy(), text);
        QVERIFY(text->tabChangesFocus());

        // Tab moves between the log and Close; Escape closes.
        text->setFocus();
        QTRY_VERIFY(text->hasFocus());
        QTest::keyClick(&window, Qt::Key_Tab);
        QTRY_VERIFY(close->hasFocus());
        QTest::keyClick(&window, Qt::Key_L, Qt::AltModifier);
        QTRY_VERIFY(text->hasFocus());
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(!window.isVisible());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

VURN_TEST_MAIN(TestTransferLog)
#include "tst_transferlog.moc"
