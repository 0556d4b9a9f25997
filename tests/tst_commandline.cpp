// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "app/commandline.h"
#include "core/passwordprotection.h"
#include "core/settingsstore.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

using namespace vurn;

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

enum class Where { Offscreen, NoDisplay };

QProcessEnvironment environmentFor(Where display)
{
    return display == Where::Offscreen ? offscreen() : withoutDisplay();
}

// Sets environment variables for as long as it lives; an empty value unsets.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const QList<std::pair<const char *, QByteArray>> &values)
    {
        for (const auto &[name, value] : values) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (const Saved &saved : std::as_const(m_saved)) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

// Where the program keeps its files, as its own code finds them now.
QStringList keptFiles()
{
    return {SettingsStore::filePath(), passwordprotection::keyFilePath(), TransferLog::defaultPath(), RecordStore::defaultPath()};
}

} // namespace

Q_DECLARE_METATYPE(Where)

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
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        if (help) {
            QVERIFY2(run.out.startsWith("Usage: " VURN_PROGRAM " [options] [fileset.vurn]\n"), qPrintable(run.out));
            // What a newcomer needs: the options, the argument, the forms of
            // the host box and where the certificates are checked.
            for (const char *text : {"-h, --help", "-v, --version", "--check-installation", "-platform offscreen",
                                     "upload names", "fileset.vurn", "A FileSet file (.vurn) to open",
                                     "ftps://host[:port]", "ftp://host[:port]", "  host[:port]", "[::1]:2121",
                                     "SSL_CERT_FILE", "[TrustedCertificates]",
                                     // Publishing from a script: the options, the exit
                                     // status and an example for a script and for cron.
                                     "--convert", "--upload", "--skip-unchanged", "--no-skip-unchanged",
                                     "--connections <N>", "--delete-after-upload", "--keep-staged", "--dry-run",
                                     "-q, --quiet", "--json", "--trust-certificate <SHA256-FINGERPRINT>",
                                     "--allow-plain", "Exit status:", "  130 ", "vurn --convert --upload site.vurn",
                                     "* * * vurn --convert --upload --quiet"})
                QVERIFY2(run.out.contains(QLatin1String(text)), text);
        } else {
            QCOMPARE(run.out, QString("vurn " VURN_VERSION "\n"));
        }
    }

    // The help names the files where the program's own code keeps them:
    // under the home folder by default, under the XDG folders when those
    // are set.
    void helpNamesTheFilesWhereTheyAre()
    {
        const Outcome run = runProgram({"--help"}, withoutDisplay());
        QVERIFY(run.finished);
        QCOMPARE(run.status, 0);
        QStringList defaults;
        {
            const ScopedEnvironment home({{"HOME", "/home/newcomer"},
                                          {"XDG_CONFIG_HOME", {}},
                                          {"XDG_DATA_HOME", {}},
                                          {"XDG_STATE_HOME", {}}});
            for (const QString &path : keptFiles()) {
                QVERIFY2(path.startsWith("/home/newcomer/"), qPrintable(path));
                defaults.append("~" + path.mid(QStringLiteral("/home/newcomer").size()));
            }
        }
        QStringList underVariables;
        {
            const ScopedEnvironment xdg({{"XDG_CONFIG_HOME", "/x/config"},
                                         {"XDG_DATA_HOME", "/x/data"},
                                         {"XDG_STATE_HOME", "/x/state"}});
            for (QString path : keptFiles()) {
                path.replace("/x/config/", "$XDG_CONFIG_HOME/")
                    .replace("/x/data/", "$XDG_DATA_HOME/")
                    .replace("/x/state/", "$XDG_STATE_HOME/");
                underVariables.append(path);
            }
        }
        QCOMPARE(defaults.size(), 4);
        for (const QString &path : defaults + underVariables)
            QVERIFY2(run.out.contains(path), qPrintable(path + " is not in:\n" + run.out));
    }

    void badCommandLineGivesUsageOnStandardError_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Where>("display");
        QTest::addColumn<QString>("reason");
        const QString unknown = "Unknown option 'bogus'.";
        for (const Where display : {Where::Offscreen, Where::NoDisplay}) {
            const char *where = display == Where::Offscreen ? "offscreen" : "no display";
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", name, where);
            };
            row("unknown long option") << QStringList{"--bogus"} << display << unknown;
            row("unknown single-dash word") << QStringList{"-bogus"} << display << unknown;
            row("unknown option after a FileSet") << QStringList{"set.vurn", "--bogus"} << display << unknown;
            row("two FileSet files") << QStringList{"a.vurn", "b.vurn"} << display
                                     << "vurn opens one FileSet file at a time, not 'a.vurn' and 'b.vurn'.";
            // Qt's own options, with their values, are no FileSet files and
            // no unknown options.
            row("after Qt's -platform") << QStringList{"-platform", "offscreen", "--bogus"} << display << unknown;
            row("after Qt's -style") << QStringList{"-style", "fusion", "--bogus"} << display << unknown;
            row("after Qt's --style=") << QStringList{"--style=fusion", "-reverse", "--bogus"} << display << unknown;
            // What runs without a window is judged before anything is read
            // or touched.
            row("--dry-run alone") << QStringList{"--dry-run"} << display
                                   << "--dry-run goes with --convert or --upload.";
            row("--json alone, beside a FileSet") << QStringList{"set.vurn", "--json"} << display
                                                  << "--json goes with --convert or --upload.";
            row("an upload's option with --convert only") << QStringList{"--convert", "--connections", "2"} << display
                                                          << "--connections goes with --upload.";
            row("too many connections") << QStringList{"--upload", "--connections", "5"} << display
                                        << "--connections takes a number from 1 to 4, not '5'.";
            row("connections not a number") << QStringList{"--upload", "--connections", "two"} << display
                                            << "--connections takes a number from 1 to 4, not 'two'.";
            row("a FileSet with --upload only") << QStringList{"--upload", "set.vurn"} << display
                                                << "A FileSet goes with --convert: --upload sends every file of the "
                                                   "staging folder.";
            row("skip and send every file") << QStringList{"--upload", "--skip-unchanged", "--no-skip-unchanged"}
                                            << display << "--skip-unchanged and --no-skip-unchanged do not go together.";
            row("delete and keep") << QStringList{"--upload", "--keep-staged", "--delete-after-upload"} << display
                                   << "--delete-after-upload and --keep-staged do not go together.";
            row("a fingerprint too short") << QStringList{"--upload", "--trust-certificate", "AB:CD"} << display
                                           << "--trust-certificate takes a SHA-256 fingerprint (64 hexadecimal "
                                              "digits, in pairs joined by colons or not), not 'AB:CD'.";
            row("a check of the installation besides") << QStringList{"--convert", "--check-installation"} << display
                                                       << "--check-installation does not go with --convert or "
                                                          "--upload.";
        }
    }

    void badCommandLineGivesUsageOnStandardError()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Where, display);
        QFETCH(QString, reason);
        const Outcome run = runProgram(arguments, environmentFor(display));
        QVERIFY(run.finished);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, "vurn: " + reason + "\nUsage: " VURN_PROGRAM " [options] [fileset.vurn]\n"
                          "vurn --help says more.\n");
    }

    // The FileSet file the program is given, with Qt's options and their
    // values taken out, as an absolute path from the folder it started in.
    void fileSetArgument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fileSet");
        const QString here = QDir::currentPath();
        QTest::newRow("none") << QStringList{"-platform", "offscreen"} << QString();
        QTest::newRow("relative") << QStringList{"sets/../sets/pages.vurn"} << here + "/sets/pages.vurn";
        QTest::newRow("absolute") << QStringList{"/srv/web/pages.vurn"} << "/srv/web/pages.vurn";
        QTest::newRow("after Qt options with values")
            << QStringList{"-style", "fusion", "--platform", "offscreen", "-qwindowtitle", "x", "pages.vurn"}
            << here + "/pages.vurn";
        QTest::newRow("after Qt options without") << QStringList{"-reverse", "-style=fusion", "pages.vurn"}
                                                  << here + "/pages.vurn";
        QTest::newRow("before an option") << QStringList{"pages.vurn", "-platform", "offscreen"}
                                          << here + "/pages.vurn";
        QTest::newRow("a name like an option, after --") << QStringList{"--", "-style"} << here + "/-style";
    }

    void fileSetArgument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fileSet);
        CommandLine commandLine;
        QVERIFY2(commandLine.parse(QStringList{"vurn"} + arguments), qPrintable(commandLine.errorText()));
        QCOMPARE(commandLine.fileSet(), fileSet);
        QVERIFY(!commandLine.wantsHelp() && !commandLine.wantsVersion() && !commandLine.wantsCheck());
        QVERIFY(!commandLine.wantsPublish());
    }

    // What a run without a window is asked to do: the stored toggles unless
    // an option overrides one.
    void publishOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("convert");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("fileSet");
        QTest::addColumn<int>("skipUnchanged"); // -1 as stored, else 0 or 1
        QTest::addColumn<int>("connections");   // 0 as stored
        QTest::addColumn<int>("deleteAfterUpload");
        const QString here = QDir::currentPath();
        QTest::newRow("upload, all as stored") << QStringList{"--upload"} << false << true << QString() << -1 << 0 << -1;
        QTest::newRow("convert a FileSet") << QStringList{"--convert", "sets/pages.vurn"} << true << false
                                           << here + "/sets/pages.vurn" << -1 << 0 << -1;
        QTest::newRow("both, every override")
            << QStringList{"-platform", "offscreen", "--convert", "--upload", "pages.vurn", "--no-skip-unchanged",
                           "--connections", "3", "--keep-staged"}
            << true << true << here + "/pages.vurn" << 0 << 3 << 0;
        QTest::newRow("the other way") << QStringList{"--upload", "--skip-unchanged", "--connections=1",
                                                      "--delete-after-upload"}
                                       << false << true << QString() << 1 << 1 << 1;
    }

    void publishOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, convert);
        QFETCH(bool, upload);
        QFETCH(QString, fileSet);
        QFETCH(int, skipUnchanged);
        QFETCH(int, connections);
        QFETCH(int, deleteAfterUpload);
        CommandLine commandLine;
        QVERIFY2(commandLine.parse(QStringList{"vurn"} + arguments), qPrintable(commandLine.errorText()));
        QVERIFY(commandLine.wantsPublish());
        const PublishOptions &options = commandLine.publishOptions();
        QCOMPARE(options.convert, convert);
        QCOMPARE(options.upload, upload);
        QCOMPARE(options.fileSet, fileSet);
        const auto asInt = [](std::optional<bool> value) { return value ? int(*value) : -1; };
        QCOMPARE(asInt(options.skipUnchanged), skipUnchanged);
        QCOMPARE(options.connections.value_or(0), connections);
        QCOMPARE(asInt(options.deleteAfterUpload), deleteAfterUpload);
        QVERIFY(!options.dryRun && !options.quiet && !options.json && !options.allowPlain);
        QVERIFY(options.trustFingerprint.isEmpty());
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
