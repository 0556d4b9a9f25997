// SPDX-License-Identifier: GPL-3.0-or-later
// The commands a newcomer types first, run as the README writes them, from
// the source tree.
#include "support/ftpservers.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

const QString SourceDir = QDir::cleanPath(QStringLiteral(VURN_TEST_SOURCE_DIR "/.."));
// The run command's own build, apart from the one the tests were built in,
// so that the two never build in one folder at the same time.
const QString RunBuildDir = QStringLiteral(VURN_TEST_BINARY_DIR "/readme-run");

struct Outcome {
    bool finished = false;
    int status = -1; // -1 unless it ended by itself
    QString out;
    QString err;
};

// Runs a command line as a user types it into a shell in the source tree.
Outcome runInTree(const QString &commandLine, const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    process.setWorkingDirectory(SourceDir);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
    Outcome outcome;
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    if (process.exitStatus() == QProcess::NormalExit)
        outcome.status = process.exitCode();
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The command shown, indented as code, after the README line that
// introduces it.
QString readmeCommandAfter(const QString &introduction)
{
    const QStringList lines = readText(SourceDir + "/README.md").split(u'\n');
    qsizetype at = 0;
    while (at < lines.size() && !lines.at(at).startsWith(introduction))
        ++at;
    // The end of the introducing paragraph, then the block of code.
    qsizetype i = at;
    while (i < lines.size() && !lines.at(i).trimmed().isEmpty())
        ++i;
    while (i < lines.size() && lines.at(i).trimmed().isEmpty())
        ++i;
    if (i < lines.size() && lines.at(i).startsWith(QLatin1String("    ")))
        return lines.at(i).trimmed();
    return {};
}

QString readmeRunCommand()
{
    return readmeCommandAfter(QStringLiteral("Build and start vurn:"));
}

QString readmeTestCommand()
{
    return readmeCommandAfter(QStringLiteral("Build and run the whole test suite"));
}

QString tail(const QString &text)
{
    return text.right(4000);
}

} // namespace

class TestSetUpCommands : public QObject
{
    Q_OBJECT

private slots:
    void readmeNamesBothCommands()
    {
        QCOMPARE(readmeRunCommand(), QString("tools/dev.sh run"));
        QCOMPARE(readmeTestCommand(), QString("tools/dev.sh test"));
    }

    // The run command builds vurn and starts what it built, with the
    // arguments given after it. With every package of the list installed it
    // installs nothing, so it needs no network.
    void runCommandStartsTheProgramItBuilt_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("--version") << "--version" << QStringList{"vurn " VURN_VERSION "\n"};
        // The window itself, offscreen: the program that was started is the
        // one this build made, with its pictures and its manual.
        QTest::newRow("--check-installation")
            << "-platform offscreen --check-installation"
            << QStringList{"toolbar buttons: 15\n", "manual: " + RunBuildDir + "/"};
    }

    void runCommandStartsTheProgramItBuilt()
    {
        QFETCH(QString, arguments);
        QFETCH(QStringList, expected);
        const QString command = readmeRunCommand();
        QVERIFY(!command.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VURN_RUN_BUILD_DIR", RunBuildDir);
        environment.insert("VURN_JOBS", "4");
        // The first run configures and builds the whole program.
        const Outcome run = runInTree(command + u' ' + arguments, environment, 1500 * 1000);
        if (!run.finished || run.status != 0) {
            // A verdict's text is cut at about a thousand characters, which a
            // build's output passes at once: the whole of it goes to a file,
            // the ends of both streams to the test's output.
            QFile log(RunBuildDir + "-failed.log");
            if (log.open(QIODevice::WriteOnly))
                log.write((run.out + u'\n' + run.err).toLocal8Bit());
            qWarning("%s failed with status %d (whole output in %s)\nerrors:\n%s\noutput:\n%s",
                     qPrintable(command + u' ' + arguments), run.status, qPrintable(log.fileName()),
                     qPrintable(tail(run.err)), qPrintable(tail(run.out)));
        }
        QVERIFY2(run.finished, qPrintable(tail(run.out + run.err)));
        QVERIFY2(run.status == 0, qPrintable(QString("status %1\n").arg(run.status) + tail(run.out + run.err)));
        // Nothing was installed: every package was there already.
        QVERIFY2(!run.out.contains("Installing: "), qPrintable(tail(run.out)));
        for (const QString &part : expected)
            QVERIFY2(run.out.contains(part), qPrintable(part + " is missing from:\n" + tail(run.out)));
        // The program's words come last, after the build's.
        if (arguments == "--version")
            QVERIFY2(run.out.endsWith(expected.first()), qPrintable(tail(run.out)));
    }

    // The set-up script itself, cheaply: a wrong word builds nothing and
    // says how to call it.
    void devScriptExplainsItsUse_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::newRow("no argument") << "tools/dev.sh";
        QTest::newRow("unknown argument") << "tools/dev.sh install";
        QTest::newRow("option instead of a command") << "tools/dev.sh --help";
    }

    void devScriptExplainsItsUse()
    {
        QFETCH(QString, commandLine);
        const Outcome run = runInTree(commandLine, QProcessEnvironment::systemEnvironment(), 60000);
        QVERIFY(run.finished);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("usage: tools/dev.sh run"), qPrintable(run.err));
        QVERIFY2(run.err.contains("tools/dev.sh test"), qPrintable(run.err));
    }

    // CI runs the README's test command and nothing else, so that what CI
    // checks is what a newcomer runs.
    void ciRunsTheReadmesTestCommand()
    {
        QStringList commands;
        for (const QString &line : readText(SourceDir + "/.ci/run").split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith(u'#'))
                commands.append(trimmed);
        }
        QCOMPARE(commands, (QStringList{"set -euo pipefail", "cd \"$(dirname \"$0\")/..\"",
                                        "exec " + readmeTestCommand()}));
    }

    // The README's first try: a real FTP server that greets on the port it
    // was given and names what to type into the server dialog.
    void localFtpServerStarts()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess server;
        server.setWorkingDirectory(SourceDir);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setStandardInputFile(QProcess::nullDevice());
        QByteArray greeting;
        quint16 port = 0;
        // Another program may take the free port first; then the server
        // ends and another port is tried.
        for (int attempt = 0; attempt < 5 && greeting.isEmpty(); ++attempt) {
            port = vurn::test::unusedPort();
            server.start("tools/local-ftp.sh", {folder.path(), QString::number(port)});
            QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
            QTcpSocket socket;
            QTRY_VERIFY_WITH_TIMEOUT(server.state() != QProcess::Running || [&] {
                socket.abort();
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(1000) && socket.waitForReadyRead(5000);
            }(), 60000);
            if (server.state() == QProcess::Running)
                greeting = socket.readAll();
            else
                server.waitForFinished();
        }
        server.terminate();
        QVERIFY(server.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(server.readAll());
        QVERIFY2(greeting.startsWith("220"), qPrintable(said));
        QVERIFY2(said.contains(QString("Host Name:            127.0.0.1:%1\n").arg(port)), qPrintable(said));
        QVERIFY2(said.contains("Homestead Directory:  /homestead\n"), qPrintable(said));
        QVERIFY2(!said.contains("Installing: "), qPrintable(said));
        QVERIFY(QFileInfo(folder.filePath("homestead")).isDir());
    }
};

VURN_TEST_MAIN(TestSetUpCommands)
#include "tst_setupcommands.moc"
