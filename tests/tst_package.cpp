// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/mimetype.h"
#include "support/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Builds the Debian package from the source tree and examines the result with the Debian tools.
// built() runs the build script at most once and extracted() unpacks the .deb at most once; the
// tests that need either call it first, so a test can also run alone. Two tests read only the
// source tree, comparing the control file and changelog with the package lists and the program's
// version. The helpers below run the tools, with a time limit and their output kept for failure
// messages, and parse the Debian files. Only installsWithAptAndStarts() changes the machine.
const QString SourceDir = QDir::cleanPath(QStringLiteral(VURN_TEST_SOURCE_DIR "/.."));
const QString OutputDir = QStringLiteral(VURN_TEST_BINARY_DIR "/package");
// built() looks for exactly this name, so the version compiled into the test and the one in
// debian/changelog have to agree.
const QString DebName = QStringLiteral("vurn_" VURN_VERSION "_amd64.deb");

struct Outcome {
    bool ok = false; // ended by itself with status 0
    // Keeps -1 when the tool was killed or crashed, which no real exit status can be.
    int status = -1;
    QString out; // standard output and error together
};

Outcome runTool(const QString &program, const QStringList &arguments, int timeoutMs = 120000,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // One stream keeps error messages among the lines they belong to, and callers search a single
    // text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        // A killed tool counts as a crash exit, so status stays -1 and ok false. The second wait
        // lets the process end before its output and exit status are read.
        process.kill();
        process.waitForFinished();
        outcome.out = QStringLiteral("%1 did not end within %2 s\n").arg(program).arg(timeoutMs / 1000);
    }
    // Added to the timeout message, not put in its place, so the log also shows how far the tool
    // got.
    outcome.out += QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        outcome.status = process.exitCode();
    outcome.ok = outcome.status == 0;
    return outcome;
}

[[nodiscard]] bool runsCleanly(const QString &tool, const QStringList &arguments)
{
    // A missing tool fails the test instead of skipping it, and the warning says where to find the
    // package to install.
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
        qWarning("%s is missing (debian-packages-test.txt lists its package)", qPrintable(tool));
        return false;
    }
    const Outcome run = runTool(tool, arguments);
    if (!run.ok)
        qWarning("%s %s:\n%s", qPrintable(tool), qPrintable(arguments.join(u' ')), qPrintable(run.out));
    return run.ok;
}

// The names of a package list, as tools/dev.sh reads it.
QStringList listedPackages(const QString &file)
{
    QFile list(file);
    // An unreadable list gives no names, and a test that looks for a name in it then fails.
    if (!list.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (QString line : QString::fromUtf8(list.readAll()).split(u'\n')) {
        // Keeps what stands before the first #: "cmake # build system" gives "cmake", and a line
        // that is all comment becomes empty and is left out.
        line = line.section(u'#', 0, 0).trimmed();
        if (!line.isEmpty())
            names.append(line);
    }
    return names;
}

// One field of a control paragraph, its continuation lines joined.
QString controlField(const QString &paragraph, const QString &name)
{
    QString value;
    bool inField = false;
    for (const QString &line : paragraph.split(u'\n')) {
        // A comment line is passed over without ending the field, so the continuation lines after
        // it still belong to the field.
        if (line.startsWith(u'#'))
            continue;
        if (inField && (line.startsWith(u' ') || line.startsWith(u'\t'))) {
            value += u' ' + line.trimmed();
            continue;
        }
        // The colon is part of the match, so "Build-Depends" does not also take
        // "Build-Depends-Indep". Only the first field of that name is read: the loop stops at the
        // next line that does not continue it.
        inField = line.startsWith(name + u':');
        if (inField)
            value = line.mid(name.size() + 1).trimmed();
        else if (!value.isEmpty())
            break;
    }
    return value;
}

// The package names of a relationship field: versions, architectures and
// alternatives after the first dropped.
QStringList relationNames(const QString &field)
{
    QStringList names;
    for (const QString &entry : field.split(u',', Qt::SkipEmptyParts)) {
        // Trimmed before the cut below, since a leading blank would count as a separator and give
        // an empty name.
        const QString first = entry.section(u'|', 0, 0).trimmed();
        // Cuts at the first blank, bracket or colon: "debhelper-compat (= 13)" gives
        // "debhelper-compat", "python3:any" gives "python3".
        const QString name = first.section(QRegularExpression(QStringLiteral("[\\s(\\[:]")), 0, 0);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

bool packageInstalled(const QString &name)
{
    // The whole status is matched because dpkg still knows a removed package whose configuration
    // files remain, with a different status.
    return runTool(QStringLiteral("dpkg-query"), {"-W", "-f=${Status}", name}).out.contains("install ok installed");
}

QProcessEnvironment offscreen()
{
    // Starts from the full system environment, so PATH and the rest are kept, and only the Qt
    // platform is changed to one that needs no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The program's own check, run as a packager would: every toolbar picture
// loads, and the manual is found where it belongs.
[[nodiscard]] bool programPassesItsCheck(const QString &program, const QString &manual)
{
    const Outcome run = runTool(program, {"--check-installation"}, 60000, offscreen());
    // The line ends belong to the match: "toolbar buttons: 150" would not pass for 15, nor a
    // longer path for the manual's. The count has to follow the toolbar when buttons are added or
    // removed.
    const bool good = run.ok && run.out.contains(QStringLiteral("toolbar buttons: 15\n"))
                      && run.out.contains(QStringLiteral("manual: %1\n").arg(manual));
    if (!good)
        qWarning("%s --check-installation (status %d):\n%s", qPrintable(program), run.status, qPrintable(run.out));
    return good;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

    bool m_buildTried = false;
    // Qt Test runs all slots on one object, so these members carry the results from test to test.
    // The "tried" flags are separate from the results so that a failure is remembered too, and a
    // broken build is not run again for every test.
    bool m_built = false;
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir m_extracted;
    bool m_extractTried = false;
    bool m_extractedOk = false;

    QString debFile() const { return OutputDir + u'/' + DebName; }

    // The package is built once, from a copy of the source tree, by the
    // first test that needs it.
    [[nodiscard]] bool built()
    {
        if (!m_buildTried) {
            m_buildTried = true;
            // A .deb from an earlier run must not pass for the result of this one. The directory
            // itself goes too, so build.log can be written only if the script makes it again.
            QDir(OutputDir).removeRecursively();
            // Allows 25 minutes, as this is a whole build.
            const Outcome run = runTool(SourceDir + "/tools/build-deb.sh", {OutputDir}, 1500 * 1000);
            QFile log(OutputDir + "/build.log");
            if (log.open(QIODevice::WriteOnly))
                log.write(run.out.toLocal8Bit());
            // The script's success is not enough: the file has to exist under the expected name.
            m_built = run.ok && QFileInfo(debFile()).isFile();
            if (!m_built)
                qWarning("tools/build-deb.sh failed (whole output in %s):\n%s", qPrintable(log.fileName()),
                         qPrintable(run.out.right(6000)));
        }
        return m_built;
    }

    [[nodiscard]] bool extracted()
    {
        if (!m_extractTried) {
            m_extractTried = true;
            // Nothing is unpacked after a failed build. dpkg -x only writes out the files; it runs
            // no package scripts and registers nothing, so it works without root.
            m_extractedOk = built() && runsCleanly("dpkg", {"-x", debFile(), m_extracted.path()});
        }
        return m_extractedOk;
    }

    QString field(const QString &name) const
    {
        // With one field named, dpkg-deb prints the bare value. Should it fail, its error text
        // comes back instead and does not match what the caller expects.
        return runTool("dpkg-deb", {"-f", debFile(), name}).out.trimmed();
    }

private slots:
    // The packages tools/dev.sh run installs are enough to build the
    // package: dpkg-checkbuilddeps would refuse otherwise.
    void buildDependsAreInThePackageList()
    {
        QFile control(SourceDir + "/debian/control");
        QVERIFY(control.open(QIODevice::ReadOnly));
        const QStringList buildDepends = relationNames(controlField(QString::fromUtf8(control.readAll()),
                                                                    "Build-Depends"));
        // Shows that the field was found and parsed; with an empty list the loop below would check
        // nothing and pass.
        QVERIFY(buildDepends.contains("cmake"));
        const QStringList listed = listedPackages(SourceDir + "/debian-packages.txt");
        for (QString name : buildDepends) {
            if (name == "debhelper-compat")
                name = "debhelper"; // the package that provides it
            QVERIFY2(listed.contains(name), qPrintable(name + " is missing from debian-packages.txt"));
        }
        // Nothing only the tests need in the first list.
        const QStringList testOnly = listedPackages(SourceDir + "/debian-packages-test.txt");
        // Each name must be missing from the first list and present in the second.
        for (const char *name : {"vsftpd", "python3-pyftpdlib", "clang", "lintian"}) {
            QVERIFY2(!listed.contains(name), name);
            QVERIFY2(testOnly.contains(name), name);
        }
    }

    void changelogCarriesTheProgramsVersion()
    {
        const Outcome run = runTool("dpkg-parsechangelog", {"-l", SourceDir + "/debian/changelog", "-S", "Version"});
        QVERIFY2(run.ok, qPrintable(run.out));
        // The whole version is compared, so a changelog entry with a Debian revision, say 1.2-1,
        // would not equal a program version of 1.2.
        QCOMPARE(run.out.trimmed(), QString(VURN_VERSION));
    }

    void packageIsBuilt()
    {
        QVERIFY(built());
        QCOMPARE(field("Package"), QString("vurn"));
        QCOMPARE(field("Version"), QString(VURN_VERSION));
        QCOMPARE(field("Architecture"), QString("amd64"));
    }

    void dependsOnWhatItLoads_data()
    {
        QTest::addColumn<QString>("package");
        // Plugins, fonts and programs that no linker sees.
        QTest::newRow("SVG icon engine") << "libqt6svg6";
        QTest::newRow("SQLite driver") << "libqt6sql6-sqlite";
        QTest::newRow("Arial metrics") << "fonts-liberation";
        QTest::newRow("address opener") << "xdg-utils";
        // What the shared-library scan finds.
        QTest::newRow("Qt Widgets") << "libqt6widgets6";
        QTest::newRow("Qt Network") << "libqt6network6";
        QTest::newRow("libsodium") << "libsodium23";
        QTest::newRow("C library") << "libc6";
    }

    void dependsOnWhatItLoads()
    {
        QFETCH(QString, package);
        QVERIFY(built());
        const QString depends = field("Depends");
        // Names must match in full, and relationNames() keeps only the first of several
        // alternatives, so a package named after a | does not count.
        QVERIFY2(relationNames(depends).contains(package), qPrintable(depends));
    }

    void filesLieWhereTheyBelong_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << "usr/bin/vurn";
        QTest::newRow("desktop entry") << "usr/share/applications/" VURN_DESKTOP_ID ".desktop";
        QTest::newRow("FileSet type") << "usr/share/mime/packages/" VURN_DESKTOP_ID ".xml";
        QTest::newRow("AppStream metadata") << "usr/share/metainfo/" VURN_DESKTOP_ID ".metainfo.xml";
        QTest::newRow("man page") << "usr/share/man/man1/vurn.1.gz";
        QTest::newRow("manual") << "usr/share/vurn/help/index.html";
        QTest::newRow("manual's style") << "usr/share/vurn/help/style.css";
        QTest::newRow("copyright") << "usr/share/doc/vurn/copyright";
    }

    void filesLieWhereTheyBelong()
    {
        QFETCH(QString, path);
        QVERIFY(extracted());
        // The paths in the table have no leading slash: filePath() returns an absolute path
        // unchanged, and the test would then look at the machine instead of the unpacked package.
        const QFileInfo file(QDir(m_extracted.path()).filePath(path));
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
        if (path == "usr/bin/vurn")
            QVERIFY(file.isExecutable());
    }

    void extractedPackageIsComplete()
    {
        QVERIFY(extracted());
        const QDir root(m_extracted.path());
        // Not under share/doc, which a system may drop.
        QVERIFY(!QFileInfo::exists(root.filePath("usr/share/doc/vurn/help")));

        QStringList icons;
        QDirIterator it(root.filePath("usr/share/icons/hicolor"), {"vurn.png", "vurn.svg"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            icons.append(root.relativeFilePath(it.next()));
        QVERIFY2(icons.contains("usr/share/icons/hicolor/48x48/apps/vurn.png")
                     || icons.contains("usr/share/icons/hicolor/scalable/apps/vurn.svg"),
                 qPrintable(icons.join(u' ')));

        QFile copyright(root.filePath("usr/share/doc/vurn/copyright"));
        QVERIFY(copyright.open(QIODevice::ReadOnly));
        QVERIFY(copyright.readAll().contains("License: GPL-3+"));

        QVERIFY(runsCleanly("desktop-file-validate",
                            {root.filePath("usr/share/applications/" VURN_DESKTOP_ID ".desktop")}));
        // The desktop takes "*.vurn" for the type the desktop entry opens.
        QVERIFY(vurn::test::registersFileSetType(root.filePath("usr/share/mime/packages")));
        QFile desktop(root.filePath("usr/share/applications/" VURN_DESKTOP_ID ".desktop"));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QList<QByteArray> entry = desktop.readAll().split('\n');
        QVERIFY(entry.contains("MimeType=" + vurn::test::FileSetMimeType.toLatin1() + ';'));
        QVERIFY(entry.contains("Exec=vurn %f"));
        QVERIFY(runsCleanly("appstreamcli", {"validate", "--no-net",
                                             root.filePath("usr/share/metainfo/" VURN_DESKTOP_ID ".metainfo.xml")}));
        QVERIFY(runsCleanly("appstreamcli", {"validate-tree", "--no-net", root.path()}));

        // Unpacked anywhere, the program finds its manual relative to itself.
        QVERIFY(programPassesItsCheck(root.filePath("usr/bin/vurn"), root.filePath("usr/share/vurn/help/index.html")));
    }

    // lintian's verdict on the whole upload; its remaining tags are printed
    // for the reader of the log.
    void lintianFindsNoError()
    {
        QVERIFY(built());
        // Checked here because runsCleanly() does not hand back the output, which is needed below
        // even when lintian succeeds.
        if (QStandardPaths::findExecutable("lintian").isEmpty())
            QFAIL("lintian is missing (debian-packages-test.txt lists it)");
        const QString changes = OutputDir + "/vurn_" VURN_VERSION "_amd64.changes";
        // A limit of 0 shows every occurrence of a tag, so no line is cut from the log.
        const Outcome run = runTool("lintian", {"--display-info", "--tag-display-limit", "0", changes}, 600000);
        QStringList errors;
        for (const QString &line : run.out.split(u'\n', Qt::SkipEmptyParts)) {
            // Only E: lines are collected as errors; the other kinds are just logged by the next
            // check.
            if (line.startsWith("E: "))
                errors.append(line);
            if (line.contains(QRegularExpression("^[EWIPNX]: ")))
                qInfo("lintian: %s", qPrintable(line));
        }
        // Comes before the check of the exit status so that a failure names the errors alone. The
        // second check catches the rest, such as a run that was killed for taking too long.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QVERIFY2(run.ok, qPrintable(run.out));
    }

    // Installed with apt as a user would, the program starts offscreen with
    // every toolbar picture (the SVG plugin comes with the dependencies) and
    // opens the manual from /usr/share. This changes the machine, so it runs
    // only as root (as CI does), and takes the package away again when it
    // was not installed before.
    void installsWithAptAndStarts()
    {
        // The skips come before built(), so a run without root does not start a long build for a
        // test it cannot do.
        if (!isRoot())
            QSKIP("installing a package needs root");
        if (QStandardPaths::findExecutable("apt-get").isEmpty())
            QSKIP("no apt-get on this machine");
        QVERIFY(built());

        // Has to be asked before the install, after which the answer would always be yes.
        const bool wasInstalled = packageInstalled("vurn");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps package configuration from stopping to ask questions nobody would answer.
        environment.insert("DEBIAN_FRONTEND", "noninteractive");
        // Other builds on the machine may be installing packages too.
        const QStringList lockWait{"-o", "DPkg::Lock::Timeout=600"};
        // Recommended packages are left out, so the program has to start with its hard
        // dependencies alone. Waiting for the lock may take 600 s, which leaves 300 s of the 900 s
        // limit for the work itself.
        const Outcome install = runTool("apt-get", QStringList{"install", "-y", "-q", "--no-install-recommends"}
                                                       + lockWait + QStringList{debFile()},
                                        900 * 1000, environment);
        QVERIFY2(install.ok, qPrintable(install.out));

        // Both results are only stored here. A failing QVERIFY leaves the function at once, and
        // the package would stay on the machine, so they are checked after the removal.
        const bool started = programPassesItsCheck("/usr/bin/vurn", "/usr/share/vurn/help/index.html");
        const bool listed = runTool("dpkg", {"-L", "vurn"}).out.contains("/usr/share/applications/" VURN_DESKTOP_ID ".desktop");

        if (!wasInstalled) {
            const Outcome remove = runTool("apt-get", QStringList{"remove", "-y", "-q"} + lockWait + QStringList{"vurn"},
                                           600 * 1000, environment);
            QVERIFY2(remove.ok, qPrintable(remove.out));
        }
        QVERIFY(started);
        QVERIFY(listed);
    }
};

VURN_TEST_MAIN(TestPackage)
#include "tst_package.moc"
