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

// Exercises the transfer log as a file on disk and the window that shows it. Most tests write
// entries through a TransferLog, get them to disk by flush(), by destroying the log or by letting
// the event loop run, then read the file back and compare it with the time stamps stripped. The
// rotation tests use numbered lines, so that a lost, doubled or misplaced entry shows up as a gap
// in the count. The window tests compare the text on display with what was logged. Each test works
// in a temporary folder of its own, so no log carries over to the next.
const QString Password = QStringLiteral("s3cret");
// Given as the PASS argument in the tests; masking() checks that it is absent from the file in
// every row.
const QString Email = QStringLiteral("joe@example.com");

// Gives an empty array when the file cannot be opened, so a polling comparison can start before
// the log has created its file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes behind the log's back, as an earlier run or another process would. It creates the file if
// needed but not its folder, which must exist already.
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
    // Each entry ends in a newline, so the split leaves an empty string at the end. Removing it
    // makes an empty log give an empty list. A last line without its newline is kept.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        line.remove(stamp);
    return lines;
}

// The number is padded to seven digits, so each entry has the same length: 13 bytes of time stamp,
// 2 of "< ", 77 of text and 1 newline make 93. The size sums in the rotation tests rest on this.
QString numbered(int n)
{
    return QStringLiteral("200 line %1 ").arg(n, 7, 10, QLatin1Char('0')) + QString(60, u'x');
}

// Whether the lines are "200 line n" for consecutive n starting at first.
[[nodiscard]] bool consecutive(const QStringList &lines, int first)
{
    // An empty list passes, so callers must check by other means that there are lines at all.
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
    // Qt Test runs this before every test function and every data row. Assigning the new folder
    // destroys the previous one and deletes its contents.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The "vurn" subfolder is deliberately not created here: the log has to make it.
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
        // A bare PASS still gets the stars.
        QTest::newRow("PASS without argument") << Password << true << "PASS" << "> PASS ****";
        // The argument is replaced as a whole, so a password inside it does not lead to a second
        // mask.
        QTest::newRow("PASS of the password itself") << Password << true << "PASS " + Password << "> PASS ****";
        QTest::newRow("staged name") << Password << true << "STOR p1.htm.joe." + Password
                                     << "> STOR p1.htm.joe.****";
        QTest::newRow("twice in one line") << Password << true << "RNFR a." + Password + ".b." + Password
                                           << "> RNFR a.****.b.****";
        // Servers may change the case of a name they echo, so the secret has to be found whatever
        // its case.
        QTest::newRow("echoed in another case") << Password << false
                                                << "553 Could not create file P1.HTM.JOE.S3CRET."
                                                << "< 553 Could not create file P1.HTM.JOE.****.";
        QTest::newRow("other commands as sent") << Password << true << "USER anonymous" << "> USER anonymous";
        // An empty secret must leave the text alone, since an empty search string matches at every
        // position.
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
        // Every string contains the empty string, so this check would always fail in the row
        // without a password.
        if (!secret.isEmpty())
            QVERIFY(!QString::fromUtf8(file).contains(secret, Qt::CaseInsensitive));
    }

    // A session as the upload writes it: the header names the TLS taken up
    // on the session's own connection, so it waits for the handshake, and
    // what was said before it follows it in order; each line carries its
    // connection's number, and the probe's lines their remark.
    void aSession()
    {
        {
            TransferLog log(m_path);
            log.setSecret(Password);
            TransferLog::Session session{QDateTime(QDate(2026, 5, 1), QTime(10, 30, 5)), QStringLiteral("127.0.0.1"),
                                         2121, QStringLiteral("/upload"), {}, {}};
            log.beginSession(session);
            log.reply(QStringLiteral("220 Welcome\r\n"), 1);
            log.command(QStringLiteral("AUTH TLS"), 1);
            log.reply(QStringLiteral("234 Proceed with negotiation.\r\n"), 1);
            log.tlsStarted(QStringLiteral("1.3"), QStringLiteral("TLS_AES_128_GCM_SHA256"), 1);
            log.command(QStringLiteral("USER anonymous"), 1);
            log.reply(QStringLiteral("331 Please specify the password.\r\n"), 1);
            log.command(QStringLiteral("PASS ") + Email, 1);
            log.reply(QStringLiteral("230-Hello\r\n230 Login successful.\r\n"), 1);
            log.command(QStringLiteral("VURN"), 1, QStringLiteral("the probe"));
            log.reply(QStringLiteral("500-Unknown\r\n500 command.\r\n"), 1, QStringLiteral("as expected"));
            log.command(QStringLiteral("STOR a.htm.joe.") + Password, 1);
            log.reply(QStringLiteral("150 Ok to send data.\r\n"), 1);
            log.reply(QStringLiteral("226 Transfer \x1b[31mcomplete.\r\n"), 1);
            log.file(TransferLog::Outcome::Sent, QStringLiteral("a.htm.joe.") + Password, 1234, 12, {}, 1);
            // A further connection's TLS is a line of its own.
            log.tlsStarted(QStringLiteral("1.3"), QStringLiteral("TLS_AES_256_GCM_SHA384"), 2);
            log.event(QStringLiteral("Connection 2 is logged on"), 2);
            log.file(TransferLog::Outcome::Skipped, QStringLiteral("b.gif.joe.") + Password, 2048, 0);
            // A run passed over in one go, one with a name that is not UTF-8.
            log.filesSkipped({StagedFile::at("/stage/x.htm.joe." + Password.toUtf8()),
                              StagedFile::at("/stage/d.jpg.joe." + Password.toUtf8()),
                              StagedFile::at("/stage/caf\xe9.htm.joe." + Password.toUtf8())},
                             {{1, 10}, {2, 0}});
            log.file(TransferLog::Outcome::Failed, QStringLiteral("c.zip.joe.") + Password, 512, 300,
                     QStringLiteral("553 Could not create file."), 2);
            log.note(QStringLiteral("The server closed the connection."), 2);
            log.endSession(QStringLiteral("1 file sent (1.2 KB) in 0.3 s, 1 unchanged"));

            // A session that knows its TLS from the start writes its header at once.
            TransferLog::Session tls = session;
            tls.tlsVersion = QStringLiteral("1.2");
            tls.tlsCipher = QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384");
            log.beginSession(tls);
        }
        const QStringList lines = entries(readFile(m_path));
        const QString started = QDateTime(QDate(2026, 5, 1), QTime(10, 30, 5)).toString(Qt::ISODate);
        const QStringList expected{
            "==== Session of " + started
                + ": server 127.0.0.1 port 2121, directory /upload, TLS 1.3, cipher TLS_AES_128_GCM_SHA256",
            "[1] < 220 Welcome",
            "[1] > AUTH TLS",
            "[1] < 234 Proceed with negotiation.",
            "[1] = TLS 1.3, cipher TLS_AES_128_GCM_SHA256",
            "[1] > USER anonymous",
            "[1] < 331 Please specify the password.",
            "[1] > PASS ****",
            "[1] < 230-Hello",
            "[1] < 230 Login successful.",
            QStringLiteral("[1] > VURN \u2014 the probe"),
            "[1] < 500-Unknown",
            QStringLiteral("[1] < 500 command. \u2014 as expected"),
            "[1] > STOR a.htm.joe.****",
            "[1] < 150 Ok to send data.",
            "[1] < 226 Transfer \\x1b[31mcomplete.",
            "[1] = sent a.htm.joe.**** (1234 bytes in 0.012 s)",
            "[2] = TLS 1.3, cipher TLS_AES_256_GCM_SHA384",
            "[2] = Connection 2 is logged on",
            "= skipped b.gif.joe.**** (2048 bytes, unchanged)",
            "= skipped d.jpg.joe.**** (10 bytes, unchanged)",
            QStringLiteral("= skipped caf\uFFFD.htm.joe.**** (0 bytes, unchanged)"),
            "[2] = failed c.zip.joe.**** (512 bytes in 0.300 s): 553 Could not create file.",
            "[2] ! The server closed the connection.",
            "==== End of session: 1 file sent (1.2 KB) in 0.3 s, 1 unchanged",
            "==== Session of " + started
                + ": server 127.0.0.1 port 2121, directory /upload, TLS 1.2, cipher ECDHE-RSA-AES256-GCM-SHA384",
        };
        QCOMPARE(lines, expected);
    }

    // Until the session's own connection has said whether it took up TLS,
    // the header and the lines after it wait; whatever settles it, the
    // header comes first and names what is known.
    void headerWaitsForTheHandshake_data()
    {
        QTest::addColumn<QString>("settledBy");
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QStringList>("after"); // the entries after the two held lines
        QTest::newRow("TLS of the own connection") << "tls 1" << "TLS 1.2, cipher AES"
                                                   << QStringList{"[1] = TLS 1.2, cipher AES"};
        QTest::newRow("TLS without a number") << "tls 0" << "TLS 1.2, cipher AES"
                                              << QStringList{"= TLS 1.2, cipher AES"};
        QTest::newRow("log-on in the clear") << "plain" << "no TLS" << QStringList{};
        QTest::newRow("a failure") << "note" << "no TLS" << QStringList{"[1] ! Cannot connect"};
        QTest::newRow("the session's end") << "end" << "no TLS" << QStringList{"==== End of session: stopped"};
        QTest::newRow("the next session") << "session" << "no TLS"
                                          << QStringList{"==== Session of 2026-05-02T08:00:00: server h port 21, "
                                                         "directory /, TLS 1.3, cipher X"};
        QTest::newRow("a flush") << "flush" << "no TLS so far" << QStringList{};
    }
    void headerWaitsForTheHandshake()
    {
        QFETCH(QString, settledBy);
        QFETCH(QString, tls);
        QFETCH(QStringList, after);
        {
            TransferLog log(m_path);
            log.beginSession({QDateTime(QDate(2026, 5, 1), QTime(10, 30, 5)), QStringLiteral("h"), 21,
                              QStringLiteral("/"), {}, {}});
            log.reply(QStringLiteral("220 Welcome"), 1);
            log.command(QStringLiteral("AUTH TLS"), 1);
            // Another connection's TLS says nothing of the session's own.
            if (settledBy == "tls 1")
                log.tlsStarted(QStringLiteral("1.3"), QStringLiteral("OTHER"), 2);
            if (settledBy == "tls 1" || settledBy == "tls 0")
                log.tlsStarted(QStringLiteral("1.2"), QStringLiteral("AES"), settledBy == "tls 1" ? 1 : 0);
            else if (settledBy == "plain")
                log.withoutTls(1);
            else if (settledBy == "note")
                log.note(QStringLiteral("Cannot connect"), 1);
            else if (settledBy == "end")
                log.endSession(QStringLiteral("stopped"));
            else if (settledBy == "session")
                log.beginSession({QDateTime(QDate(2026, 5, 2), QTime(8, 0)), QStringLiteral("h"), 21,
                                  QStringLiteral("/"), QStringLiteral("1.3"), QStringLiteral("X")});
            if (settledBy != "flush")
                QTRY_VERIFY(!readFile(m_path).isEmpty());
            QVERIFY(log.flush());
            // Settled once: what follows is written as it comes.
            log.command(QStringLiteral("NOOP"), 1);
        }
        QStringList expected{
            "==== Session of 2026-05-01T10:30:05: server h port 21, directory /, " + tls,
            "[1] < 220 Welcome",
            "[1] > AUTH TLS",
        };
        if (settledBy == "tls 1")
            expected << "[2] = TLS 1.3, cipher OTHER";
        expected << after << "[1] > NOOP";
        QCOMPARE(entries(readFile(m_path)), expected);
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
        // The second condition allows for midnight between the write and the check. A stamp of
        // 23:59:59.900 read at 00:00:00.100 is 86,399,800 ms apart, within 5 seconds of a full
        // day.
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
        // Only the group and other bits are looked at; none of them may be set.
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
                // The number of lines is a multiple of 50, so the last batch is flushed too.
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
        // Just one older file is kept; what it held before is dropped at the next rotation.
        QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".2")));
        QVERIFY(current.endsWith('\n') && older.endsWith('\n'));

        // Only whole lines, none lost or doubled between the two files, the
        // newest last.
        const QStringList olderLines = entries(older);
        const QStringList currentLines = entries(current);
        QVERIFY(consecutive(olderLines, firstNumber(olderLines)));
        // The current file must carry on at the number after the older file's last, which ties the
        // two together.
        QVERIFY(consecutive(currentLines, firstNumber(olderLines) + int(olderLines.size())));
        // With the last entry numbered 119,999, the first number plus the count gives 120,000.
        QCOMPARE(firstNumber(currentLines) + currentLines.size(), lines);
    }

    void rotationCountsWhatIsThere()
    {
        // A log left nearly full by an earlier run is rotated before it
        // passes the limit.
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        // This comes to 9 bytes under the limit. The QUIT entry takes 20 bytes, so adding it would
        // pass the limit by 11.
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
        // Both flushes report failure by their return value, but the signal comes only for the
        // first.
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
        // With a limit of 4000 bytes, the first line and two batches of 1860 make 3813, so the
        // third batch forces a rotation and later ones follow.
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

    // Neither the file nor its folder exists when the window opens, so it has to notice both being
    // created later.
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
        // Keyboard focus can only be given once the window is on screen; it arrives
        // asynchronously, hence the retrying checks below.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("txtTransferLog"));
        auto *label = window.findChild<QLabel *>(QStringLiteral("lblTransferLog"));
        auto *close = window.findChild<QPushButton *>(QStringLiteral("btnClose"));
        QVERIFY(text && label && close);
        QCOMPARE(window.windowTitle(), QStringLiteral("vurn Transfer Log"));
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(!text->accessibleName().isEmpty());
        // The buddy link lets the label's Alt+L shortcut, used below, put the focus in the log
        // text.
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
    // Owns the folder on disk, which is deleted with this object; a test's files last only until
    // the next init().
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

VURN_TEST_MAIN(TestTransferLog)
#include "tst_transferlog.moc"
