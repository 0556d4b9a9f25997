// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/tmpfsmount.h"

#include "convert/staging.h"
#include "convert/stagingrun.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vurn;
using vurn::test::TmpfsMount;

// Checks how files are copied into a staging folder under names that carry a member name and
// password, how those copies are found and deleted again, and what is reported when a step fails.
// The small helpers come first: they write, read and list files, set times, and turn results into
// comparable text. The slots then go from pure name rules through single copies to whole runs of a
// Stager and a StagingRun. Tests that touch files work in a temporary folder of their own and
// compare listings taken before and after, so that a leftover file shows as well as a wrong copy.
Q_DECLARE_METATYPE(vurn::CopyMethod)

namespace {

// Expected messages are put together with the same system text that strerror gives at run time, so
// the tests hold no fixed wording for an errno value.
QString err(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A failed check returns from this helper and not from the test that called it: the test is marked
// as failed but runs on, so later checks may fail as a consequence.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

// The marker text keeps a file that cannot be opened apart from an empty one. Without it a missing
// copy would compare equal to an expected empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Everything in a folder, hidden entries too: a stray temporary file shows.
QStringList everything(const QString &folder)
{
    // The System flag is what lets entries that are neither files nor folders, such as a FIFO or a
    // dangling link, appear in the list.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                               | QDir::NoDotAndDotDot);
    // QDir sorts by its own rules, which ignore case by default. This second sort orders by
    // character code, so expected lists have to be written in that order: ".bob.pw" comes before
    // "index.html.bob.pw".
    names.sort();
    return names;
}

// The descriptors this process holds open, each with what it is open on.
QStringList openDescriptors()
{
    QStringList open;
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The listing's own descriptor is closed again by now: it has none.
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        if (!target.isEmpty())
            open << fd + QStringLiteral(" -> ") + target;
    }
    open.sort();
    return open;
}

// The fixed seed gives the same bytes on each call, so a failure can be repeated. It also means
// that a shorter result is the beginning of a longer one: two files made this way differ in length
// but not in their first bytes, unless the caller puts something of its own in front.
QByteArray randomBytes(qsizetype size)
{
    // The array starts uninitialized, which is fine as the loop below sets every byte before it is
    // returned.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

// Gives 768 bytes, the values 0 to 255 three times over. NUL, carriage return and line feed are
// among them, so a copy that treats the data as text, or stops at a NUL, does not compare equal.
QByteArray everyByteValue()
{
    QByteArray data;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int value = 0; value < 256; ++value)
            data.append(char(value));
    }
    return data;
}

// Takes nanoseconds too, because the copy is expected to keep the modification time to that
// precision. Returns false when the call fails, so callers wrap it in QVERIFY.
bool setMtime(const QString &path, time_t seconds, long nanoseconds)
{
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// A file that cannot be examined gives -1 in both fields, which differs from the times the tests
// set, so a missing copy fails the comparison. A link is followed to its target.
struct timespec mtimeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {-1, -1};
    return st.st_mtim;
}

// Success becomes an empty string, so a test can compare outcome and wording in one step. The
// error is read only after the check, since a result that holds a value has no error to read.
QString messageOf(const Status &status)
{
    return status ? QString() : status.error().message;
}

// Wraps stageFile for tests that expect success. The bool alone would lose the reason, so it is
// printed as a warning before false is returned.
[[nodiscard]] bool staged(const QString &source, const QString &target)
{
    const Status result = stageFile(source, target);
    if (!result)
        qWarning("%s", qPrintable(result.error().message));
    return result.has_value();
}

// Every outcome of a run, by entry, checking that each entry has exactly one.
[[nodiscard]] bool collectOutcomes(StagingRun &run, qsizetype entries, std::map<int, QString> *outcomes)
{
    // An empty batch is the sign that the run has ended, so the loop must go on until it sees one.
    // The outcomes may arrive in whatever order they are handed over; the map sorts them by entry
    // index.
    for (auto batch = run.next(); !batch.empty(); batch = run.next()) {
        for (const StagingOutcome &outcome : batch) {
            // Success and failure become one string with different beginnings, so that maps can be
            // compared whole. The comparison with one-by-one staging builds the same strings
            // itself and the full-disk test looks for these beginnings, so a change of wording
            // here has to be made there too.
            const QString text = outcome.staged ? "staged as " + QString::fromUtf8(*outcome.staged)
                                                : "failed: " + outcome.staged.error().message;
            // emplace leaves an existing key alone and reports false, which reveals a second
            // outcome for the same entry.
            if (!outcomes->emplace(outcome.index, text).second) {
                qWarning("entry %d has two outcomes", outcome.index);
                return false;
            }
        }
    }
    // Duplicates have been ruled out above, so a count that differs from the number of entries
    // means that some are missing, or that there are more indexes than entries.
    if (qsizetype(outcomes->size()) != entries) {
        qWarning("%zu outcomes for %lld entries", outcomes->size(), qlonglong(entries));
        return false;
    }
    return true;
}

} // namespace

class TestStaging : public QObject
{
    Q_OBJECT
private slots:
    // A name is lower-cased in every row, with or without the toggle. With it, a name that ends in
    // "htm" gets an "l", whether or not a dot stands before: "Page.HTM" becomes "page.html" and
    // "myhtm" becomes "myhtml". "page.html" does not end in "htm", so it stays and does not grow a
    // second "l".
    void targetNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("autoRename");
        QTest::addColumn<QString>("target");
        QTest::newRow("INDEX.HTM off") << "INDEX.HTM" << false << "index.html";
        QTest::newRow("index.htm off") << "index.htm" << false << "index.html";
        QTest::newRow("index.htm on") << "index.htm" << true << "index.html";
        QTest::newRow("Page.HTM off") << "Page.HTM" << false << "page.htm";
        QTest::newRow("Page.HTM on") << "Page.HTM" << true << "page.html";
        QTest::newRow("myhtm on") << "myhtm" << true << "myhtml";
        QTest::newRow("news.shtm on") << "news.shtm" << true << "news.shtml";
        QTest::newRow("page.html off") << "page.html" << false << "page.html";
        QTest::newRow("page.html on") << "page.html" << true << "page.html";
        QTest::newRow("page.shtml off") << "page.shtml" << false << "page.shtml";
        QTest::newRow("page.shtml on") << "page.shtml" << true << "page.shtml";
        QTest::newRow("Note.HT off") << "Note.HT" << false << "note.ht";
        QTest::newRow("Note.HT on") << "Note.HT" << true << "note.ht";
        QTest::newRow("Logo.GIF off") << "Logo.GIF" << false << "logo.gif";
        QTest::newRow("Logo.GIF on") << "Logo.GIF" << true << "logo.gif";
        // Only the whole name "index.htm" is renamed without the toggle.
        QTest::newRow("myindex.htm off") << "myindex.htm" << false << "myindex.htm";
        QTest::newRow("index.htm.bak off") << "index.htm.bak" << false << "index.htm.bak";
        QTest::newRow("htm alone on") << "HTM" << true << "html";
        QTest::newRow("htm inside on") << "a.htm.txt" << true << "a.htm.txt";
    }
    void targetNames()
    {
        QFETCH(QString, entry);
        QFETCH(bool, autoRename);
        QFETCH(QString, target);
        QCOMPARE(targetName(entry, autoRename), target);
        // The same rule on the name's bytes.
        QCOMPARE(rawTargetName(entry.toUtf8(), autoRename), target.toUtf8());
    }

    // The staged name is the target name, a dot, the member, a dot and the password. Only the
    // target part is lower-cased: "Index.HTM" with "Bob" and "Se.Cret" gives
    // "index.html.Bob.Se.Cret". Dots and wildcards in the member or password go in unchanged.
    void stagedNames()
    {
        QCOMPARE(stagedName("Index.HTM", "Bob", "Se.Cret", false), QString("index.html.Bob.Se.Cret"));
        QCOMPARE(stagedName("Page.HTM", "m*", "p?", true), QString("page.html.m*.p?"));
        // A name that already carries the suffix gets it a second time.
        QCOMPARE(stagedName("a.gif.bob.pw", "bob", "pw", false), QString("a.gif.bob.pw.bob.pw"));
        QCOMPARE(stagedName("x", "", "", false), QString("x.."));
    }

    // A name belongs to a member when it ends in a dot, the member, a dot and the password,
    // compared letter for letter and with case. The leading dot is what keeps
    // "index.html.jimbob.pw" out of the copies of "bob". A star or question mark stands for
    // itself, so "b*" matches "a.b*.pw" but not "a.bob.pw": read as a wildcard it would delete the
    // copies of other members.
    void deletePattern_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("match");
        QTest::newRow("own copy") << "index.html.bob.pw" << "bob" << "pw" << true;
        QTest::newRow("empty run") << ".bob.pw" << "bob" << "pw" << true;
        QTest::newRow("suffix twice") << "a.bob.pw.bob.pw" << "bob" << "pw" << true;
        QTest::newRow("other member") << "index.html.alice.pw" << "bob" << "pw" << false;
        QTest::newRow("member ending alike") << "index.html.jimbob.pw" << "bob" << "pw" << false;
        QTest::newRow("earlier password") << "index.html.bob.old" << "bob" << "pw" << false;
        QTest::newRow("longer password") << "index.html.bob.pw2" << "bob" << "pw" << false;
        QTest::newRow("case differs") << "index.html.Bob.pw" << "bob" << "pw" << false;
        QTest::newRow("no dot before member") << "xbob.pw" << "bob" << "pw" << false;
        QTest::newRow("suffix inside") << "a.bob.pw.bak" << "bob" << "pw" << false;
        QTest::newRow("star member literal") << "a.b*.pw" << "b*" << "pw" << true;
        QTest::newRow("star does not widen") << "a.bob.pw" << "b*" << "pw" << false;
        QTest::newRow("question literal") << "a.bob.p?" << "bob" << "p?" << true;
        QTest::newRow("question does not widen") << "a.bob.pw" << "bob" << "p?" << false;
        QTest::newRow("star password alone") << "a.bob.*" << "bob" << "*" << true;
        QTest::newRow("star password no wider") << "a.bob.pw" << "bob" << "*" << false;
    }
    void deletePattern()
    {
        QFETCH(QString, name);
        QFETCH(QString, member);
        QFETCH(QString, password);
        QFETCH(bool, match);
        QCOMPARE(isStagedCopy(name, member, password), match);
    }

    // The rows with wildcards are chosen so that a pattern match would show: "b*" and "p?" read as
    // wildcards would also take "index.html.bob.pw", and "b?b" would too. The expected lists are
    // compared in order, so the names have to stand in the order in which they are returned.
    void deleteStagedCopies_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain member") << "bob" << "pw"
                                      << QStringList{".bob.pw", "index.html.bob.pw", "logo.gif.bob.pw"};
        QTest::newRow("earlier password") << "bob" << "old" << QStringList{"index.html.bob.old"};
        QTest::newRow("wildcards literal") << "b*" << "p?" << QStringList{"index.html.b*.p?"};
        QTest::newRow("question literal") << "b?b" << "pw" << QStringList{"index.html.b?b.pw"};
        QTest::newRow("nobody") << "carol" << "pw" << QStringList{};
    }
    // Builds one folder with copies of several members, unrelated files and look-alikes, deletes
    // for one member, and then checks three things: the returned names, what is left in the
    // folder, and that nothing behind a folder or link was touched.
    void deleteStagedCopies()
    {
        QFETCH(QString, member);
        QFETCH(QString, password);
        QFETCH(QStringList, expected);
        QTemporaryDir root;
        const QString staging = root.filePath("staging");
        const QString outside = root.filePath("outside");
        QVERIFY(QDir().mkpath(staging));
        QVERIFY(QDir().mkpath(outside));
        const QStringList files = {"index.html.bob.pw", "logo.gif.bob.pw", ".bob.pw", "index.html.alice.pw",
                                   "index.html.bob.old", "index.html.b*.p?", "index.html.b?b.pw",
                                   "readme.txt", "index.html.bob.pw.bak"};
        for (const QString &name : files)
            writeFile(staging + '/' + name, name.toUtf8());
        // Things named like a match that are no staged file: a folder with a
        // match inside it, and links to a file and a folder outside.
        const QString suffix = '.' + member + '.' + password;
        // For the first row this makes "sub.bob.pw", a folder whose name passes the suffix test.
        // The same suffix on the inner file and on the one outside makes them matches too, in case
        // the deletion went down into folders or followed links.
        const QString subfolder = staging + "/sub" + suffix;
        QVERIFY(QDir().mkpath(subfolder));
        writeFile(subfolder + "/inner" + suffix, "inner");
        writeFile(outside + "/target" + suffix, "outside");
        QVERIFY(QFile::link(outside + "/target" + suffix, staging + "/link" + suffix));
        QVERIFY(QFile::link(outside, staging + "/dirlink" + suffix));
        // Taken after the folder and both links exist, so that they belong to what must be left
        // over.
        const QStringList before = everything(staging);

        QList<CopyFailure> failures;
        // The namespace has to be written out: inside this class the plain name means the test
        // slot, which hides the function.
        const QStringList deleted = vurn::deleteStagedCopies(staging, member, password, &failures);
        QCOMPARE(deleted, expected);
        QVERIFY(failures.isEmpty());
        // What should remain is computed from the snapshot minus the expected names, so that a
        // deletion too many shows as well as one too few. The folder and links stay in the list
        // although their names match.
        QStringList left = before;
        for (const QString &name : expected)
            left.removeOne(name);
        QCOMPARE(everything(staging), left);
        QCOMPARE(readFile(subfolder + "/inner" + suffix), QByteArray("inner"));
        QCOMPARE(readFile(outside + "/target" + suffix), QByteArray("outside"));
        QCOMPARE(everything(outside), QStringList{"target" + suffix});
    }

    // Covers two levels of failure. A folder that cannot be read gives one failure under the path
    // of the folder; a file that cannot be deleted gives one failure under its bare name, and the
    // remaining matches are still tried.
    void deleteFailures()
    {
        QTemporaryDir root;
        QList<CopyFailure> failures;
        const QString missing = root.filePath("missing");
        QVERIFY(vurn::deleteStagedCopies(missing, "bob", "pw", &failures).isEmpty());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].name, missing);
        QCOMPARE(failures[0].reason, "could not be read (" + err(ENOENT) + ")");

        failures.clear();
        const QString staging = root.filePath("ro");
        // A read-only mount refuses the deletion for root as well, which permission bits on the
        // folder would not do. The files have to be written before the mount is made read-only.
        TmpfsMount mount(staging, "size=64k");
        REQUIRE_MOUNT(mount);
        writeFile(staging + "/a.bob.pw", "a");
        writeFile(staging + "/b.bob.pw", "b");
        writeFile(staging + "/c.txt", "c");
        QVERIFY(mount.makeReadOnly());
        QVERIFY(vurn::deleteStagedCopies(staging, "bob", "pw", &failures).isEmpty());
        QCOMPARE(failures.size(), 2);
        // Sorting frees the test from the order in which the folder was read. "c.txt" does not
        // match, so two failures are expected for three files.
        std::sort(failures.begin(), failures.end(),
                  [](const CopyFailure &a, const CopyFailure &b) { return a.name < b.name; });
        QCOMPARE(failures[0].name, QString("a.bob.pw"));
        QCOMPARE(failures[1].name, QString("b.bob.pw"));
        QCOMPARE(failures[0].reason, "could not be deleted (" + err(EROFS) + ")");
        QCOMPARE(everything(staging), (QStringList{"a.bob.pw", "b.bob.pw", "c.txt"}));
    }

    // The sizes cover no bytes at all, a single NUL, and 5242893 bytes. The odd 13 at the end
    // leaves a short last piece for a copy that works in round blocks, where a wrong count would
    // lose or repeat bytes.
    void stageByteForByte_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("every byte value") << everyByteValue();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray(1, '\0');
        QTest::newRow("five megabytes") << randomBytes(5 * 1024 * 1024 + 13);
    }
    // stageFile gets complete paths and uses the target as given; lower-casing and suffixes are
    // worked out by the naming functions before it. Besides the contents, the copy has to carry
    // the modification time of the source down to the nanosecond, and the source must be
    // unchanged.
    void stageByteForByte()
    {
        QFETCH(QByteArray, data);
        QTemporaryDir root;
        const QString source = root.filePath("Source.BIN");
        const QString staging = root.filePath("staging");
        QVERIFY(QDir().mkpath(staging));
        writeFile(source, data);
        // The time is set after writing, since writing would move it again. It lies far from the
        // present, so a copy that merely got the current time cannot pass.
        QVERIFY(setMtime(source, 946684800, 123456789));
        const QString target = staging + "/source.bin.bob.pw";

        QVERIFY(staged(source, target));
        QCOMPARE(readFile(target), data);
        QCOMPARE(mtimeOf(target).tv_sec, time_t(946684800));
        QCOMPARE(mtimeOf(target).tv_nsec, 123456789L);
        QCOMPARE(everything(staging), QStringList{"source.bin.bob.pw"});
        QCOMPARE(readFile(source), data);
    }

    // Names each way of copying outright, so that each is tested even where stageFile would not
    // choose it. CopyMethod can be a column type because it is declared as a metatype at the top.
    // The large data is 3145735 bytes, again no round number.
    void copyMethods_data()
    {
        QTest::addColumn<vurn::CopyMethod>("method");
        QTest::addColumn<QByteArray>("data");
        const QByteArray big = randomBytes(3 * 1024 * 1024 + 7);
        QTest::newRow("kernel") << CopyMethod::Kernel << big;
        QTest::newRow("sendfile") << CopyMethod::Sendfile << big;
        QTest::newRow("read and write") << CopyMethod::ReadWrite << big;
        QTest::newRow("read and write, bytes") << CopyMethod::ReadWrite << everyByteValue();
        QTest::newRow("sendfile, empty") << CopyMethod::Sendfile << QByteArray();
    }
    // Works one level below stageFile: the test opens both files itself and hands over
    // descriptors, the size and the method. Only contents are copied here, so neither times nor
    // names are checked.
    void copyMethods()
    {
        QFETCH(vurn::CopyMethod, method);
        QFETCH(QByteArray, data);
        QTemporaryDir root;
        writeFile(root.filePath("in"), data);
        const int in = ::open(QFile::encodeName(root.filePath("in")).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(root.filePath("out")).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(in >= 0 && out >= 0);
        // The result is kept and both descriptors are closed before it is checked, because a
        // failed QVERIFY2 returns at once and would leave them open.
        const Status result = copyFileContents(in, out, data.size(), method);
        ::close(in);
        ::close(out);
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(readFile(root.filePath("out")), data);
    }

    void stageFromOtherFileSystem()
    {
        // The kernel refuses to copy between different kinds of file system,
        // so this takes the way round through sendfile.
        QTemporaryDir root;
        const QString sourceFolder = root.filePath("src");
        TmpfsMount mount(sourceFolder, "size=4m");
        REQUIRE_MOUNT(mount);
        // These 2097153 bytes fit into the 4 MB mount. The target lies directly in the temporary
        // folder, outside the mount, which is what makes the copy cross from one file system to
        // the other.
        const QByteArray data = randomBytes(2 * 1024 * 1024 + 1);
        writeFile(sourceFolder + "/big.dat", data);
        QVERIFY(setMtime(sourceFolder + "/big.dat", 1000000000, 5));
        QVERIFY(staged(sourceFolder + "/big.dat", root.filePath("big.dat.bob.pw")));
        QCOMPARE(readFile(root.filePath("big.dat.bob.pw")), data);
        QCOMPARE(mtimeOf(root.filePath("big.dat.bob.pw")).tv_sec, time_t(1000000000));
    }

    // An existing file under the staged name is no error: it is replaced. That is checked for an
    // ordinary earlier copy and for a link.
    void stageReplaces()
    {
        QTemporaryDir root;
        const QString staging = root.filePath("staging");
        const QString outside = root.filePath("outside.txt");
        QVERIFY(QDir().mkpath(staging));
        writeFile(root.filePath("page.htm"), "new");
        // The old copy is longer than the new content on purpose. Overwriting in place without
        // cutting the file off would leave "new" followed by the rest of the old text.
        writeFile(staging + "/page.htm.bob.pw", "an older and much longer staged copy");
        QVERIFY(staged(root.filePath("page.htm"), staging + "/page.htm.bob.pw"));
        QCOMPARE(readFile(staging + "/page.htm.bob.pw"), QByteArray("new"));

        // A link under the staged name is replaced, never written through.
        writeFile(outside, "outside");
        QVERIFY(QFile::link(outside, staging + "/logo.gif.bob.pw"));
        writeFile(root.filePath("logo.gif"), "logo");
        QVERIFY(staged(root.filePath("logo.gif"), staging + "/logo.gif.bob.pw"));
        QCOMPARE(readFile(outside), QByteArray("outside"));
        // The name must now be a file of its own. Had the link been kept, the content would have
        // gone to the file outside, which the check above rules out.
        QVERIFY(!QFileInfo(staging + "/logo.gif.bob.pw").isSymLink());
        QCOMPARE(readFile(staging + "/logo.gif.bob.pw"), QByteArray("logo"));
        QCOMPARE(everything(staging), (QStringList{"logo.gif.bob.pw", "page.htm.bob.pw"}));
    }

    void stageFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("vanished source") << "vanished" << "could not be read (" + err(ENOENT) + ")";
        QTest::newRow("dangling link") << "dangling" << "could not be read (" + err(ENOENT) + ")";
        QTest::newRow("source is a folder") << "folder" << "is a folder, not a file";
        QTest::newRow("source is a FIFO") << "fifo" << "is not a regular file";
        QTest::newRow("staging folder is a file")
            << "stagingfile" << "could not be written to the staging folder (" + err(ENOTDIR) + ")";
        QTest::newRow("staging folder missing")
            << "stagingmissing" << "could not be written to the staging folder (" + err(ENOENT) + ")";
        QTest::newRow("folder under the staged name")
            << "targetfolder" << "could not be stored as a.txt.bob.pw (" + err(EISDIR) + ")";
        QTest::newRow("staged name too long")
            << "longname" << "could not be staged under so long a name (" + err(ENAMETOOLONG) + ")";
        // On a file system that is full or read-only, with and without an
        // earlier copy to replace, and with a copy too big to write directly.
        const QString readOnly = "could not be written to the staging folder (" + err(EROFS) + ")";
        const QString full = "could not be copied (" + err(ENOSPC) + ")";
        QTest::newRow("read-only, replacing") << "readonly earlier" << readOnly;
        QTest::newRow("read-only, new name") << "readonly" << readOnly;
        QTest::newRow("full, replacing") << "full earlier" << full;
        QTest::newRow("full, new name") << "full" << full;
        QTest::newRow("full, big file") << "full big" << full;
    }
    void stageFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QTemporaryDir root;
        QString source = root.filePath("a.txt");
        QString staging = root.filePath("staging");
        QString targetName = "a.txt.bob.pw";
        QByteArray data = "new content";
        std::unique_ptr<TmpfsMount> mount;
        QVERIFY(QDir().mkpath(staging));

        if (setup == "dangling") {
            QVERIFY(QFile::link(root.filePath("gone"), source));
        } else if (setup == "folder") {
            QVERIFY(QDir().mkpath(source));
        } else if (setup == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0644), 0);
        } else if (setup != "vanished") {
            if (setup.startsWith("full"))
                data = randomBytes(setup.endsWith("big") ? 2 * 1024 * 1024 : 256 * 1024);
            writeFile(source, data);
        }
        if (setup == "stagingfile") {
            staging = root.filePath("plain");
            writeFile(staging, "a file");
        } else if (setup == "stagingmissing") {
            staging = root.filePath("nowhere");
        } else if (setup == "targetfolder") {
            QVERIFY(QDir().mkpath(staging + '/' + targetName));
        } else if (setup == "longname") {
            targetName = "a.txt." + QString(250, 'm') + ".pw";
        } else if (setup.startsWith("readonly") || setup.startsWith("full")) {
            mount = std::make_unique<TmpfsMount>(staging, "size=64k");
            REQUIRE_MOUNT(*mount);
            // An earlier staged copy that a failed run must leave as it was.
            if (setup.endsWith("earlier"))
                writeFile(staging + '/' + targetName, "earlier copy");
            if (setup.startsWith("readonly"))
                QVERIFY(mount->makeReadOnly());
        }
        const QStringList before = everything(staging);
        const QStringList rootBefore = everything(root.path());
        const QStringList descriptorsBefore = openDescriptors();

        const Status result = stageFile(source, staging + '/' + targetName);
        QVERIFY(!result);
        QCOMPARE(messageOf(result), reason);
        // Every file and folder opened on the way is closed again.
        QCOMPARE(openDescriptors(), descriptorsBefore);
        // Nothing new anywhere: no half-written copy, no temporary file.
        QCOMPARE(everything(staging), before);
        QCOMPARE(everything(root.path()), rootBefore);
        if (setup.endsWith("earlier"))
            QCOMPARE(readFile(staging + '/' + targetName), QByteArray("earlier copy"));
    }

    // A Stager remembers its folders, member, password and toggle and is then called once per
    // entry. A failed entry returns an error and is added to failures() in the order of the calls,
    // but does not stop the next: "Logo.GIF" is staged although "Gone.htm" failed before it.
    void stagerCollectsFailures()
    {
        QTemporaryDir root;
        const QString source = root.filePath("src");
        const QString staging = root.filePath("staging");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(staging));
        writeFile(source + "/Index.HTM", "home");
        writeFile(source + "/Logo.GIF", everyByteValue());
        writeFile(source + "/Page.htm", "page");
        QVERIFY(QDir().mkpath(source + "/Folder.htm"));

        Stager stager(source, staging, "Bob", "Pw", true);
        // On success the staged name comes back as bytes. value_or puts a marker in place of an
        // error, so a failure shows as a difference between two names.
        QCOMPARE(stager.stage("Index.HTM").value_or("<failed>"), QByteArray("index.html.Bob.Pw"));
        QVERIFY(!stager.stage("Gone.htm").has_value());
        QCOMPARE(stager.stage("Logo.GIF").value_or("<failed>"), QByteArray("logo.gif.Bob.Pw"));
        QVERIFY(!stager.stage("Folder.htm").has_value());
        QCOMPARE(stager.stage("Page.htm").value_or("<failed>"), QByteArray("page.html.Bob.Pw"));

        QCOMPARE(everything(staging), (QStringList{"index.html.Bob.Pw", "logo.gif.Bob.Pw", "page.html.Bob.Pw"}));
        QCOMPARE(readFile(staging + "/logo.gif.Bob.Pw"), everyByteValue());
        QCOMPARE(stager.failures().size(), 2);
        QCOMPARE(stager.failures()[0].name, QString("Gone.htm"));
        QCOMPARE(stager.failures()[0].reason, "could not be read (" + err(ENOENT) + ")");
        QCOMPARE(stager.failures()[1].name, QString("Folder.htm"));
        QCOMPARE(stager.failures()[1].reason, QString("is a folder, not a file"));
        // The report is a line with the count, a blank line, and then one line per failure with
        // the name, a colon and the reason, in the order in which they were recorded.
        QCOMPARE(failureReport(stager.failures()),
                 "Convert could not finish with 2 files:\n\nGone.htm: could not be read (" + err(ENOENT)
                     + ")\nFolder.htm: is a folder, not a file");
    }

    // A Stager can be built for folders that do not exist. The problem appears when an entry is
    // staged and is recorded as a failure of that entry, with the same wording as for a single
    // file.
    void stagerFolderProblems()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("src")));
        writeFile(root.filePath("src/a.gif"), "a");
        Stager noStaging(root.filePath("src"), root.filePath("none"), "bob", "pw", false);
        QVERIFY(!noStaging.stage("a.gif").has_value());
        QCOMPARE(noStaging.failures().size(), 1);
        QCOMPARE(noStaging.failures()[0].reason,
                 "could not be written to the staging folder (" + err(ENOENT) + ")");

        QVERIFY(QDir().mkpath(root.filePath("staging")));
        Stager noSource(root.filePath("gone"), root.filePath("staging"), "bob", "pw", false);
        QVERIFY(!noSource.stage("a.gif").has_value());
        QCOMPARE(noSource.failures()[0].reason, "could not be read (" + err(ENOENT) + ")");
        QVERIFY(everything(root.filePath("staging")).isEmpty());
    }

    // Member and password become part of a file name, so a slash in either would turn it into a
    // path. With the password "/../../a" the name is "a.gif.bob./../../a", which resolves to "a"
    // one level above the staging folder. The entry "../src/a.gif" does lead to an existing file,
    // so its row shows that the slash is refused for its own sake.
    void stagerRefusesPathBreakers_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("entry");
        QTest::newRow("member climbs out") << "x/../.." << "pw" << "a.gif";
        QTest::newRow("password climbs out") << "bob" << "/../../a" << "a.gif";
        // Joined from pieces because a string literal with a NUL inside would be cut off there
        // when it is converted to a QString.
        QTest::newRow("NUL in member") << QString("bo") + QChar(0) + "b" << "pw" << "a.gif";
        QTest::newRow("entry with a slash") << "bob" << "pw" << "../src/a.gif";
        QTest::newRow("entry with a line feed") << "bob" << "pw" << "a.gif\nDELE x";
        QTest::newRow("entry with a carriage return") << "bob" << "pw" << "a.gif\r";
    }
    // Each row has to end in one recorded failure and no new file on any level.
    void stagerRefusesPathBreakers()
    {
        QFETCH(QString, member);
        QFETCH(QString, password);
        QFETCH(QString, entry);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("src")));
        // Staging two levels down means that a name climbing one or two levels still lands inside
        // the temporary folder, where the listings below would show it.
        QVERIFY(QDir().mkpath(root.filePath("staging/deep")));
        writeFile(root.filePath("src/a.gif"), "a");
        const QStringList before = everything(root.path());
        Stager stager(root.filePath("src"), root.filePath("staging/deep"), member, password, false);
        QVERIFY(!stager.stage(entry.toUtf8()).has_value());
        QCOMPARE(stager.failures().size(), 1);
        // The failure keeps the entry exactly as it was passed, line break included, so that it
        // can be matched with its entry.
        QCOMPARE(stager.failures()[0].name, entry);
        QVERIFY(!stager.failures()[0].reason.isEmpty());
        QCOMPARE(everything(root.path()), before);
        QCOMPARE(everything(root.filePath("staging")), QStringList{"deep"});
        QVERIFY(everything(root.filePath("staging/deep")).isEmpty());
    }

    // Only a slash and a NUL are refused, as these two cannot stand in a file name; wildcards,
    // dots and a backslash pass. One message covers both fields when both are wrong, with "hold"
    // in place of "holds".
    void memberNameProblems_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("problem");
        const QString tail = " a \"/\" or a NUL character, which no file name can hold, so nothing was "
                             "converted. Correct it under Setup, User Info.";
        QTest::newRow("plain") << "bob" << "secret" << QString();
        QTest::newRow("wildcards and dots") << "b*b" << "?.." << QString();
        QTest::newRow("backslash") << "a\\b" << "p" << QString();
        QTest::newRow("empty") << "" << "" << QString();
        QTest::newRow("slash in member") << "a/b" << "p" << "The member name holds" + tail;
        QTest::newRow("NUL in member") << QString("a") + QChar(0) << "p" << "The member name holds" + tail;
        QTest::newRow("slash in password") << "bob" << "/" << "The password holds" + tail;
        QTest::newRow("NUL in password") << "bob" << QString(QChar(0)) << "The password holds" + tail;
        QTest::newRow("both") << "/" << QString(QChar(0)) << "The member name and the password hold" + tail;
    }
    void memberNameProblems()
    {
        QFETCH(QString, member);
        QFETCH(QString, password);
        QFETCH(QString, problem);
        const Status found = checkMemberFields(member, password);
        QCOMPARE(messageOf(found), problem);
        // Comparing messages alone would take an error with an empty text for a success, so the
        // outcome is checked separately.
        QCOMPARE(!found, !problem.isEmpty());
    }

    // No failures give an empty report, and a single one is written as "one file" in place of a
    // number. Above that the list is cut off, so a run with hundreds of failures still gives a
    // short text.
    void failureReportIsBounded()
    {
        QVERIFY(failureReport({}).isEmpty());
        QCOMPARE(failureReport({{"a.gif", "could not be read (x)"}}),
                 QString("Convert could not finish with one file:\n\na.gif: could not be read (x)"));
        QList<CopyFailure> many;
        for (int i = 0; i < 500; ++i)
            many.append({QString("file%1.htm").arg(i), "is a folder, not a file"});
        const QString report = failureReport(many);
        const QStringList lines = report.split('\n');
        QCOMPARE(lines.first(), QString("Convert could not finish with 500 files:"));
        QCOMPARE(lines.last(), QString("...and 480 more."));
        // The count line and the blank line make 2, then come 20 failures and 1 closing line, 23
        // in all. The closing line counts the rest: 500 - 20 = 480. The failures therefore stand
        // at index 2 to 21, the last being file19.
        QCOMPARE(lines.size(), 2 + 20 + 1);
        QCOMPARE(lines[2], QString("file0.htm: is a folder, not a file"));
        QCOMPARE(lines[21], QString("file19.htm: is a folder, not a file"));
    }

    // The rule on a name's bytes: UTF-8 names as text, any other name with
    // only its ASCII letters lower-cased.
    void rawTargetNames_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("autoRename");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("latin-1, capitals") << QByteArray("CAF\xC9.GIF") << false << QByteArray("caf\xC9.gif");
        QTest::newRow("latin-1 page, rename") << QByteArray("PAGE\xE9.HTM") << true << QByteArray("page\xE9.html");
        QTest::newRow("latin-1 index") << QByteArray("INDEX.HTM") << false << QByteArray("index.html");
        QTest::newRow("latin-1 page, no rename") << QByteArray("\xC9T\xC9.HTM") << false << QByteArray("\xC9t\xC9.htm");
        QTest::newRow("utf-8 as text") << QByteArray("\xC3\x89T\xC3\x89.HTM") << true
                                       << QByteArray("\xC3\xA9t\xC3\xA9.html");
    }
    void rawTargetNames()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, autoRename);
        QFETCH(QByteArray, target);
        QCOMPARE(rawTargetName(entry, autoRename), target);
        QCOMPARE(rawStagedName(entry, "Bob", "pw", autoRename), target + ".Bob.pw");
    }

    // Takes a name that is not valid UTF-8 through the whole way from source file to copy. It has
    // to be opened by the same bytes and stored with the byte E9 unchanged.
    void stagesALatin1NameByItsBytes()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("src")));
        QVERIFY(QDir().mkpath(root.filePath("staging")));
        const QByteArray entry = "Caf\xE9.HTM";
        // The path is put together in bytes and opened with fopen, because a QString cannot carry
        // a lone E9 byte through to the file system unchanged.
        const QByteArray source = QFile::encodeName(root.filePath("src")) + '/' + entry;
        FILE *file = std::fopen(source.constData(), "wb");
        QVERIFY(file);
        QCOMPARE(std::fwrite("latin", 1, 5, file), size_t(5));
        QCOMPARE(std::fclose(file), 0);
        Stager stager(root.filePath("src"), root.filePath("staging"), "bob", "pw", true);
        const auto staged = stager.stage(entry);
        // The error is read only on the failing branch, as a result that holds a name has no
        // error.
        QVERIFY2(staged, qPrintable(staged ? QString() : staged.error().message));
        QCOMPARE(*staged, QByteArray("caf\xE9.html.bob.pw"));
        const QByteArray copyPath = QFile::encodeName(root.filePath("staging")) + '/' + *staged;
        FILE *in = std::fopen(copyPath.constData(), "rb");
        QVERIFY(in);
        char buffer[16] = {};
        // Asks for up to 16 bytes and expects exactly 5, so extra bytes at the end of the copy
        // would be noticed.
        QCOMPARE(std::fread(buffer, 1, sizeof buffer, in), size_t(5));
        std::fclose(in);
        QCOMPARE(QByteArray(buffer, 5), QByteArray("latin"));
    }

    // Entries of one run that stage to one name: the first is copied, the
    // later ones are not, and each failure names its rival and the name.
    void collisions_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("autoRename");
        QTest::addColumn<QString>("staged");
        QTest::newRow("case of a picture") << QStringList{"Photo.JPG", "photo.jpg"} << false << "photo.jpg.bob.pw";
        QTest::newRow("index pages") << QStringList{"INDEX.HTM", "index.htm"} << false << "index.html.bob.pw";
        QTest::newRow("index and index.html") << QStringList{"index.htm", "Index.html"} << false
                                              << "index.html.bob.pw";
        QTest::newRow("renamed page and html page") << QStringList{"page.htm", "PAGE.HTML", "Page.Htm"} << true
                                                    << "page.html.bob.pw";
        QTest::newRow("accented capitals") << QStringList{QString::fromUtf8("Été.gif"), QString::fromUtf8("été.GIF")}
                                           << false << QString::fromUtf8("été.gif.bob.pw");
    }
    // Each source file holds its own name, so the content of the one staged copy tells which entry
    // was copied.
    void collisions()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, autoRename);
        QFETCH(QString, staged);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("src")));
        QVERIFY(QDir().mkpath(root.filePath("staging")));
        for (const QString &entry : entries)
            writeFile(root.filePath("src/" + entry), entry.toUtf8());
        Stager stager(root.filePath("src"), root.filePath("staging"), "bob", "pw", autoRename);
        QCOMPARE(stager.stage(entries.first().toUtf8()).value_or("<failed>"), staged.toUtf8());
        for (qsizetype i = 1; i < entries.size(); ++i)
            QVERIFY(!stager.stage(entries.at(i).toUtf8()));
        QCOMPARE(everything(root.filePath("staging")), QStringList{staged});
        QCOMPARE(readFile(root.filePath("staging/" + staged)), entries.first().toUtf8());
        QCOMPARE(stager.failures().size(), entries.size() - 1);
        for (qsizetype i = 1; i < entries.size(); ++i) {
            // The first entry succeeded and left no failure, so the failure of entry i stands at i
            // - 1.
            const CopyFailure &failure = stager.failures().at(i - 1);
            QCOMPARE(failure.name, entries.at(i));
            QCOMPARE(failure.reason, "stages to the same name " + staged + " as " + entries.first()
                                         + ", so it was not copied");
        }
    }

    // A link that leads out of the source folder is not staged: a planted
    // link must not publish a file of the user's. Links that stay inside
    // are followed.
    void links_data()
    {
        QTest::addColumn<QString>("target"); // what the link "about.txt" points at
        QTest::addColumn<bool>("staged");
        QTest::newRow("a file beside it") << "page.htm" << true;
        QTest::newRow("a file in a subfolder") << "sub/inner.txt" << true;
        QTest::newRow("absolute, inside") << "@src/page.htm" << true;
        QTest::newRow("out of the folder") << "../secret/id_ed25519" << false;
        QTest::newRow("absolute, outside") << "@secret/id_ed25519" << false;
        QTest::newRow("through a folder link out") << "out/id_ed25519" << false;
        QTest::newRow("through a link beside it, out") << "hop" << false;
        QTest::newRow("the source folder's parent's file") << "../secret-sibling" << false;
    }
    void links()
    {
        QFETCH(QString, target);
        QFETCH(bool, staged);
        QTemporaryDir root;
        const QString src = root.filePath("src");
        QVERIFY(QDir().mkpath(src + "/sub"));
        QVERIFY(QDir().mkpath(root.filePath("secret")));
        QVERIFY(QDir().mkpath(root.filePath("staging")));
        writeFile(src + "/page.htm", "page");
        writeFile(src + "/sub/inner.txt", "inner");
        writeFile(root.filePath("secret/id_ed25519"), "PRIVATE KEY");
        writeFile(root.filePath("secret-sibling"), "sibling");
        // Relative link text is stored as written and resolved from the folder of the link, so
        // "../secret" means the folder beside "src".
        QVERIFY(QFile::link("../secret", src + "/out"));
        QVERIFY(QFile::link("../secret/id_ed25519", src + "/hop"));
        if (target.startsWith('@'))
            target = root.filePath(target.mid(1));
        QVERIFY(QFile::link(target, src + "/about.txt"));

        Stager stager(src, root.filePath("staging"), "bob", "pw", false);
        const auto result = stager.stage("about.txt");
        QCOMPARE(result.has_value(), staged);
        if (staged) {
            QVERIFY(!readFile(root.filePath("staging/about.txt.bob.pw")).isEmpty());
            QVERIFY(!QFileInfo(root.filePath("staging/about.txt.bob.pw")).isSymLink());
        } else {
            QVERIFY(everything(root.filePath("staging")).isEmpty());
            QCOMPARE(stager.failures().size(), 1);
            // The wording is checked as well as the failure, since a link that simply could not be
            // read would also fail and leave the folder empty.
            QVERIFY2(stager.failures().first().reason.contains("outside the source folder"),
                     qPrintable(stager.failures().first().reason));
        }
        QCOMPARE(readFile(root.filePath("secret/id_ed25519")), QByteArray("PRIVATE KEY"));
    }

    // A run on several threads ends as the same entries staged one after the
    // other: the same copies, the same outcome for each entry, and the same
    // failures in the order of the entries, also where entries that stage to
    // one name are spread over the run and the first of them cannot be copied.
    void runEndsAsStagingOneByOne_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("on the calling thread") << 0;
        QTest::newRow("one worker") << 1;
        QTest::newRow("four workers") << 4;
        QTest::newRow("more workers than tasks") << 64;
    }
    // Stages the same entries twice into separate folders, first by calling one Stager in a plain
    // loop and then through a StagingRun, and takes the first result as the expected one. No
    // outcome is written down by hand, apart from the content of photo.jpg.
    void runEndsAsStagingOneByOne()
    {
        QFETCH(int, workers);
        QTemporaryDir root;
        const QString src = root.filePath("src");
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(root.filePath("one-by-one")));
        QVERIFY(QDir().mkpath(root.filePath("threaded")));
        writeFile(root.filePath("secret"), "PRIVATE");
        QList<QByteArray> entries;
        for (int i = 0; i < 400; ++i) {
            const QByteArray name = "Page" + QByteArray::number(i) + ".HTM";
            // The name in front makes the contents differ from file to file, which the random
            // bytes would not do from their first byte on. Their length grows from 0 to 399 * 37 =
            // 14763, so the copies take different amounts of work.
            writeFile(src + '/' + QString::fromUtf8(name), name + randomBytes(i * 37));
            entries.append(name);
            // Now and then an entry that cannot be copied, or a rival of an
            // earlier or a later entry.
            if (i % 50 == 7)
                entries.append("Gone" + QByteArray::number(i) + ".htm");
            if (i % 50 == 13)
                entries.append("page" + QByteArray::number(i) + ".htm");
        }
        // The first to stage as photo.jpg is a folder: the second takes the
        // name, the third is its rival.
        QVERIFY(QDir().mkpath(src + "/Photo.JPG"));
        writeFile(src + "/photo.jpg", "photo");
        writeFile(src + "/PHOTO.jpg", "another photo");
        QVERIFY(QFile::link("../secret", src + "/about.txt"));
        QVERIFY(QFile::link("Page3.HTM", src + "/same.htm"));
        QCOMPARE(::mkfifo(QFile::encodeName(src + "/pipe.gif").constData(), 0644), 0);
        // Each insertion moves the entries behind it, but the three photo names keep their order,
        // ending at 5, 202 and 394. They lie far apart so that the run has to settle a shared name
        // between distant entries. The name with a line feed adds an entry that is refused for its
        // name alone.
        entries.insert(5, "Photo.JPG");
        entries.insert(200, "photo.jpg");
        entries.insert(390, "PHOTO.jpg");
        entries.insert(100, "about.txt");
        entries.insert(300, "same.htm");
        entries.insert(250, "pipe.gif");
        entries.insert(10, "line\nbreak.htm");

        Stager oneByOne(src, root.filePath("one-by-one"), "bob", "pw", true);
        std::map<int, QString> expected;
        for (int i = 0; i < int(entries.size()); ++i) {
            const auto staged = oneByOne.stage(entries.at(i));
            // Has to read exactly like the text that collectOutcomes makes, as the two maps are
            // compared directly.
            expected.emplace(i, staged ? "staged as " + QString::fromUtf8(*staged)
                                       : "failed: " + staged.error().message);
        }
        // Guards the comparison against becoming empty. The 8 "Gone" entries, the 8 rival pages
        // and 5 of the inserted ones fail, 21 in all.
        QVERIFY(oneByOne.failures().size() > 10);

        Stager stager(src, root.filePath("threaded"), "bob", "pw", true);
        StagingRun run(stager, entries, workers);
        std::map<int, QString> outcomes;
        QVERIFY(collectOutcomes(run, entries.size(), &outcomes));
        // Asking again after the end has to give another empty batch and neither block nor repeat
        // an outcome.
        QVERIFY(run.next().empty());

        // The maps are sorted by entry, so this does not depend on which thread finished first.
        // The order of the failures is checked separately below, because the run has to report
        // them by entry.
        QCOMPARE(outcomes, expected);
        QCOMPARE(run.failures().size(), oneByOne.failures().size());
        for (qsizetype i = 0; i < oneByOne.failures().size(); ++i) {
            QCOMPARE(run.failures().at(i).name, oneByOne.failures().at(i).name);
            QCOMPARE(run.failures().at(i).reason, oneByOne.failures().at(i).reason);
        }
        QCOMPARE(failureReport(run.failures()), failureReport(oneByOne.failures()));
        // Shows that the second entry won the name: the first is a folder and the third holds
        // "another photo".
        QCOMPARE(readFile(root.filePath("threaded/photo.jpg.bob.pw")), QByteArray("photo"));
        const QStringList staged = everything(root.filePath("threaded"));
        QCOMPARE(staged, everything(root.filePath("one-by-one")));
        for (const QString &name : staged)
            QCOMPARE(readFile(root.filePath("threaded/" + name)), readFile(root.filePath("one-by-one/" + name)));
    }

    // A staging folder that fills up in the middle of a run on several
    // threads: the copies that fail say so, and every name in the folder is a
    // complete copy of an entry reported staged; nothing half-written and no
    // temporary file stays behind.
    void runIntoAFullFileSystem()
    {
        QTemporaryDir root;
        const QString src = root.filePath("src");
        const QString staging = root.filePath("staging");
        QVERIFY(QDir().mkpath(src));
        TmpfsMount mount(staging, "size=512k");
        REQUIRE_MOUNT(mount);
        QList<QByteArray> entries;
        // The sizes add up to 1515540 bytes against the 524288 of the mount, so some copies must
        // fail, while a single one of at most 16259 bytes fits easily.
        for (int i = 0; i < 120; ++i) {
            const QByteArray name = "f" + QByteArray::number(i) + ".bin";
            // Sizes that are no multiple of a page, so that copies run out of
            // space part of the way through.
            writeFile(src + '/' + QString::fromUtf8(name), randomBytes(9000 + i * 61));
            entries.append(name);
        }
        Stager stager(src, staging, "bob", "pw", false);
        StagingRun run(stager, entries, 4);
        std::map<int, QString> outcomes;
        QVERIFY(collectOutcomes(run, entries.size(), &outcomes));

        std::set<QString> reportedStaged;
        int failed = 0;
        for (const auto &[index, text] : outcomes) {
            const QString entry = QString::fromUtf8(entries.at(index));
            if (text.startsWith("staged as ")) {
                // The entries are lower case and end in ".bin", so the staged name is just the
                // entry with the suffix added.
                QCOMPARE(text, "staged as " + entry + ".bob.pw");
                reportedStaged.insert(entry + ".bob.pw");
            } else {
                // The beginning is kept general because space can run out at different steps,
                // which have their own wording; the reason in brackets must be the full disk each
                // time.
                QVERIFY2(text.startsWith("failed: could not be") && text.endsWith('(' + err(ENOSPC) + ')'),
                         qPrintable(text));
                ++failed;
            }
        }
        // Both kinds of outcome must occur. If everything fitted, or nothing did, the comparisons
        // below would prove little.
        QVERIFY(failed > 0);
        QVERIFY(!reportedStaged.empty());
        QCOMPARE(run.failures().size(), failed);
        const QStringList left = everything(staging);
        // Compared as sets in both directions: a file without a report of success is as wrong as a
        // reported copy that is missing.
        QCOMPARE(std::set<QString>(left.begin(), left.end()), reportedStaged);
        for (const QString &name : left) {
            // Takes the 7 characters of the suffix off again to find the source, so
            // "f12.bin.bob.pw" is compared with "f12.bin".
            const QString entry = name.chopped(int(qstrlen(".bob.pw")));
            QCOMPARE(readFile(staging + '/' + name), readFile(src + '/' + entry));
        }
    }

    // Two paths count as the same folder when they lead to the same place, whatever their
    // spelling: a link and a trailing slash make no difference. A path that does not exist is
    // simply not the same.
    void sameFolderThroughALink()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("site")));
        QVERIFY(QDir().mkpath(root.filePath("other")));
        QVERIFY(QFile::link(root.filePath("site"), root.filePath("alias")));
        QVERIFY(sameFolder(root.filePath("site"), root.filePath("alias")));
        QVERIFY(sameFolder(root.filePath("site"), root.filePath("site") + "/"));
        QVERIFY(!sameFolder(root.filePath("site"), root.filePath("other")));
        QVERIFY(!sameFolder(root.filePath("site"), root.filePath("gone")));
    }
};

VURN_CORE_TEST_MAIN(TestStaging)
#include "tst_staging.moc"
