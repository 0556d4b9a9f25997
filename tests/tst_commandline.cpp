// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// Runs the built program as a child process and checks its exit status, standard output and
// standard error. runProgram() fills an Outcome from one run in a given environment, and the tests
// compare its parts. Each test checks finished before the rest, because the other values say
// little about the program once it had to be killed. The help and version runs get an environment
// without a display; the others get Qt's offscreen platform.
struct Outcome {
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
};

Outcome runProgram(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VURN_PROGRAM), arguments);
    Outcome outcome;
    outcome.finished = process.waitForFinished(60000);
    // The second wait lets the killed process end, so that the QProcess is not destroyed while its
    // child still runs.
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    // An exit code means something only after a normal exit. A crash becomes -1, which is neither
    // the 0 nor the 2 that the tests expect.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

// A terminal without any display: what --help and --version must work on.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces an inherited value, so a platform set in the developer's shell does not
    // reach the program.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::newRow("--help") << QStringList{"--help"} << true;
        QTest::newRow("-h") << QStringList{"-h"} << true;
        QTest::newRow("--version") << QStringList{"--version"} << false;
        QTest::newRow("-v") << QStringList{"-v"} << false;
        // Qt's own options may come first; QApplication would read them.
        QTest::newRow("Qt option, then --version") << QStringList{"-style", "fusion", "--version"} << false;
    }

    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        const Outcome run = runProgram(arguments, withoutDisplay());
        QVERIFY(run.finished);
        // Standard error must be empty, so even a warning from Qt fails the row.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        if (help) {
            QVERIFY2(run.out.startsWith("Usage: "), qPrintable(run.out));
            for (const char *text : {"-h, --help", "-v, --version", "upload names"})
                QVERIFY2(run.out.contains(QLatin1String(text)), text);
            // The packagers' check is not offered to users.
            QVERIFY(!run.out.contains("check-installation"));
        } else {
            // The literals join at compile time, so VURN_VERSION must itself be a string literal.
            // The whole output is compared, line end included.
            QCOMPARE(run.out, QString("vurn " VURN_VERSION "\n"));
        }
    }

    void badCommandLineGivesUsageOnStandardError_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown long option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
        QTest::newRow("unknown single-dash word") << QStringList{"-bogus"} << "Unknown option 'bogus'.";
        QTest::newRow("argument") << QStringList{"index.html"} << "vurn takes no arguments: 'index.html'.";
        // The program must take the first two words as Qt's: were they left over, the reason would
        // name one of them and not bogus.
        QTest::newRow("after a Qt option") << QStringList{"-platform", "offscreen", "--bogus"}
                                           << "Unknown option 'bogus'.";
    }

    void badCommandLineGivesUsageOnStandardError()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const Outcome run = runProgram(arguments, offscreen());
        QVERIFY(run.finished);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("vurn: " + reason + "\n"), qPrintable(run.err));
        QVERIFY2(run.err.contains("Usage: ") && run.err.contains("--version"), qPrintable(run.err));
    }

    // Run from the build folder, the program finds the copy of the manual
    // the build puts beside it, and every toolbar picture.
    void buildFolderProgramFindsItsFiles()
    {
        const Outcome run = runProgram({"--check-installation"}, offscreen());
        QVERIFY(run.finished);
        QVERIFY2(run.status == 0, qPrintable(run.err));
        // The expected path is derived from the program's own: /b/vurn gives /b/help/index.html.
        const QString manual = QFileInfo(QStringLiteral(VURN_PROGRAM)).dir().filePath("help/index.html");
        QVERIFY2(run.out.contains("manual: " + manual + "\n"), qPrintable(run.out));
        // The line end belongs to the searched text: without it, a count of 150 would pass for 15.
        QVERIFY2(run.out.contains("toolbar buttons: 15\n"), qPrintable(run.out));
    }
};

VURN_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
