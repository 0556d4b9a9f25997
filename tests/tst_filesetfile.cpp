// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "filesets/filesetfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace vurn;

namespace {

// A file that cannot be opened yields a marker text, not an empty array, so a missing file cannot
// pass for an empty one when the bytes are compared.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Opening with WriteOnly drops earlier content, and leaving out the Text flag keeps CR and LF
// bytes as given. The result is false when the file cannot be opened or fewer bytes are taken than
// asked.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file below a folder with its bytes, to show that a refused or failed
// write left nothing behind, not even a temporary file.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Hidden is needed because names such as ".vurn" begin with a dot. Only files are recorded, so
    // two snapshots are equal when paths and bytes agree, and an empty folder makes no difference.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, readBytes(path));
    }
    return files;
}

// Caps the size of files this process may write, so that a write fails even
// for root; the signal that would end the process is ignored meanwhile.
class FileSizeLimit
{
public:
    // The order matters: the old limit is saved first, then the signal is ignored, and only then
    // is the limit lowered. With the signal ignored, a write past the limit returns an error to
    // the caller and the process goes on.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the saved limit keeps the hard limit as it was. Only the soft one is
        // lowered, so the destructor can raise it again without special rights.
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse. The limit goes back up before the signal handler returns,
    // so there is no moment at which a low limit meets a handler that would end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    // False when the limit could not be set. A test must check this first, or a write that
    // succeeds would say nothing about failure handling.
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
    bool m_active = false;
};

// Success gives an empty text. A check that the message contains something therefore also fails
// when the call unexpectedly succeeded.
QString messageOf(const Status &status)
{
    return status ? QString() : status.error().message;
}

// A result as an optional, so that a failure compares unequal to any value.
template <typename T>
std::optional<T> opt(const Result<T> &result)
{
    // The value is read only after the result has been tested. For deleteFileSet this keeps two
    // outcomes apart: optional(false) means there was nothing to delete, while nullopt means the
    // deletion failed.
    return result ? std::optional<T>(*result) : std::nullopt;
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so every row
// works in a fresh folder of its own. A slot ending in _data fills the table for the slot of the
// same name, and the column names there must match those given to QFETCH.
class TestFileSetFile : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole run and is removed with the test object. Files placed
    // directly in it, outside m_store, stay visible to later rows unless the test removes them.
    QTemporaryDir m_root;
    QString m_store;

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        // The function name keeps equal row tags apart: "empty name" occurs in several tables. Row
        // "empty selection" of bytesOnDisk gets the folder "bytesOnDisk-empty_selection", and a
        // test without rows gets its name with a bare "-" at the end.
        m_store = m_root.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
                                  + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(m_store));
    }

    void path()
    {
        // The path is a plain join of folder, name and ".vurn". A folder already ending in a slash
        // gets no second one, and spaces and wildcards in the name are neither trimmed nor
        // replaced. Names are judged elsewhere, by checkFileSetName.
        QCOMPARE(fileSetPath("/data/sets", "Web"), QString("/data/sets/Web.vurn"));
        QCOMPARE(fileSetPath("/", "Web"), QString("/Web.vurn"));
        QCOMPARE(fileSetPath("/data/sets", ""), QString("/data/sets/.vurn"));
        QCOMPARE(fileSetPath("/data/sets", " a*b? "), QString("/data/sets/ a*b? .vurn"));
    }

    // Pins the format byte by byte: the name on the first line, then one entry per line, in UTF-8,
    // with CR LF after every line including the last. Reading back alone would not notice a change
    // made to writer and reader together.
    void bytesOnDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("entries") << "Web" << QStringList{"index.htm", "logo.gif"} << "Web.vurn"
                                 << QByteArray("Web\r\nindex.htm\r\nlogo.gif\r\n");
        QTest::newRow("empty selection") << "Web" << QStringList{} << "Web.vurn"
                                         << QByteArray("Web\r\n");
        QTest::newRow("empty name") << "" << QStringList{"a.htm"} << ".vurn"
                                    << QByteArray("\r\na.htm\r\n");
        QTest::newRow("utf-8 without bom")
            << QString::fromUtf8("Été") << QStringList{QString::fromUtf8("café €.htm")}
            << QString::fromUtf8("Été.vurn")
            << QByteArray("\xC3\x89t\xC3\xA9\r\ncaf\xC3\xA9 \xE2\x82\xAC.htm\r\n");
        QTest::newRow("text unchanged") << "  a, \"b\"  " << QStringList{" x,y ", "\"q\""}
                                        << "  a, \"b\"  .vurn"
                                        << QByteArray("  a, \"b\"  \r\n x,y \r\n\"q\"\r\n");
        // Reading drops one byte-order mark at the start of the file, so a name that itself opens
        // with U+FEFF would lose it. The writer puts an extra mark in front in this case, which is
        // why EF BB BF appears twice.
        QTest::newRow("name opening with a byte-order mark")
            << QChar(0xFEFF) + QString("Web") << QStringList{"a.htm"} << QChar(0xFEFF) + QString("Web.vurn")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFWeb\r\na.htm\r\n");
    }
    void bytesOnDisk()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        const Status result = writeFileSet(m_store, name, entries);
        QVERIFY2(result, qPrintable(messageOf(result)));
        QVERIFY(messageOf(result).isEmpty());
        // Comparing the whole listing, not just looking for the expected file, also shows that no
        // temporary file stayed behind. Hidden is needed for the row whose file is ".vurn".
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
        QCOMPARE(readBytes(m_store + "/" + fileName), bytes);
    }

    // Each write is shorter than the one before: three entries, then one, then none. Exact bytes
    // after the last two show that no tail of the longer content survives.
    void replacesWithoutAsking()
    {
        QVERIFY(writeFileSet(m_store, "Web", {"a.htm", "b.htm", "c.htm"}).has_value());
        QVERIFY(writeFileSet(m_store, "Web", {"d.gif"}).has_value());
        QCOMPARE(readBytes(m_store + "/Web.vurn"), QByteArray("Web\r\nd.gif\r\n"));
        QVERIFY(writeFileSet(m_store, "Web", {}).has_value());
        QCOMPARE(readBytes(m_store + "/Web.vurn"), QByteArray("Web\r\n"));
        QCOMPARE(QDir(m_store).entryList(QDir::Files | QDir::Hidden), QStringList{"Web.vurn"});
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("comma") << "Pages, old" << QStringList{"a,b.htm", ",lead.gif", "tail,"};
        QTest::newRow("double quotes") << "\"Best\" pages"
                                       << QStringList{"\"quoted\".htm", "say \"hi\".txt", "\""};
        QTest::newRow("leading and trailing spaces")
            << "   Web   " << QStringList{"  two.htm", "three.htm   ", " "};
        QTest::newRow("accents") << QString::fromUtf8("Été à Genève")
                                 << QStringList{QString::fromUtf8("naïve.htm"),
                                                QString::fromUtf8("Ærø ÿ.gif"),
                                                QString::fromUtf8("日本.txt")};
        // Names and entries are text throughout; a conversion to numbers would turn "007" into
        // "7".
        QTest::newRow("digits with leading zeros") << "007" << QStringList{"0001", "10"};
        QTest::newRow("empty name") << "" << QStringList{"a.htm"};
        QTest::newRow("wildcards") << "*" << QStringList{"*.*", "?.gif"};
        QTest::newRow("tab and semicolon") << "a\tb;c" << QStringList{"x;y.htm", "\t"};
        QTest::newRow("name line alone") << "Nothing" << QStringList{};
        // Only the mark at the very start of the file is special. The one opening the entry comes
        // after a line end and must be read back as part of that entry.
        QTest::newRow("name opening with a byte-order mark")
            << QChar(0xFEFF) + QString("Web") << QStringList{QString(QChar(0xFEFF)) + "a.htm"};
    }
    // The same file goes through the separate readers for name and entries and through
    // readFileSet, which returns both. All must give back exactly what was written, so a change to
    // line or text handling has to hold for each of them.
    void roundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        const Status result = writeFileSet(m_store, name, entries);
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(listFileSetFiles(m_store), QStringList{name + ".vurn"});
        const QString path = fileSetPath(m_store, name);
        QCOMPARE(opt(readFileSetName(path)), std::optional<QString>(name));
        QCOMPARE(opt(readFileSetEntries(path)), std::optional<QStringList>(entries));
        const auto content = readFileSet(path);
        QVERIFY(content);
        QCOMPARE(content->name, name);
        QCOMPARE(content->entries, entries);
    }

    void windows1252File()
    {
        // Bytes such as E9 followed by a space are not valid UTF-8, so the whole file is read as
        // Windows-1252. There 80 is the euro sign, and 93 and 94 are the curly quotes.
        const QByteArray bytes("Caf\xE9 \x80\r\n"
                               "\x93quoted\x94.htm\r\n"
                               "na\xEFve \x85\x99.gif\r\n"
                               "\x8A\x9E\x9F\x81\x8D\x8F\x90\x9D\r\n");
        const QString path = m_store + "/old.vurn";
        QVERIFY(writeBytes(path, bytes));
        QCOMPARE(opt(readFileSetName(path)), std::optional<QString>(QString::fromUtf8("Café €")));
        const QStringList entries{
            QString::fromUtf8("“quoted”.htm"),
            QString::fromUtf8("naïve …™.gif"),
            QString::fromUtf8("ŠžŸ") + QChar(0x81) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D),
        };
        QCOMPARE(opt(readFileSetEntries(path)), std::optional<QStringList>(entries));
    }

    // Every byte above 0x7F against the system's own Windows-1252 converter.
    void windows1252Table()
    {
        QStringDecoder reference("windows-1252");
        if (!reference.isValid())
            QSKIP("no Windows-1252 converter on this system");
        // The counter is an int because an unsigned char could never exceed 0xFF and the loop
        // would not end.
        for (int b = 0x80; b <= 0xFF; ++b) {
            // A lone high byte is never valid UTF-8, so the old encoding applies.
            const QByteArray bytes(1, char(b));
            const QString decoded = decodeFileSetText(bytes);
            QCOMPARE(decoded.size(), 1);
            // The decoder returns a lazy object; assigning it to a QString is what performs the
            // conversion and gives a value that can be compared.
            const QString expected = reference.decode(bytes);
            QCOMPARE(decoded, expected);
        }
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("abc") << "abc";
        QTest::newRow("utf-8") << QByteArray("caf\xC3\xA9") << QString::fromUtf8("café");
        QTest::newRow("utf-8 bom dropped") << QByteArray("\xEF\xBB\xBFNom") << "Nom";
        // E9 opens a three-byte sequence in UTF-8, and here the text ends before the rest comes.
        // An unfinished sequence must count as invalid, or the last letter would be lost.
        QTest::newRow("accent at the very end") << QByteArray("caf\xE9") << QString::fromUtf8("café");
        // The choice of encoding is made once for the whole text. C3 A9 alone would be "é", but
        // the lone E9 at the end rules out UTF-8, so C3 and A9 become the two characters "Ã" and
        // "©".
        QTest::newRow("one bad byte turns all")
            << QByteArray("\xC3\xA9 \xE9") << QString::fromUtf8("Ã© é");
        // C0 AF is a two-byte spelling of "/" that UTF-8 forbids. It has to be rejected as UTF-8
        // and read as two Windows-1252 characters, not turned into a slash.
        QTest::newRow("overlong utf-8") << QByteArray("\xC0\xAF") << QString::fromUtf8("À¯");
        QTest::newRow("empty") << QByteArray() << "";
    }
    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeFileSetText(bytes), text);
    }

    // A line ends at LF, and a CR directly before it belongs to the line end. The final line end
    // adds no empty entry, yet a last line without one still counts: "N\r\na\r\nb" gives the
    // entries "a" and "b".
    void lineEnds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("cr lf") << QByteArray("N\r\na\r\nb\r\n") << "N" << QStringList{"a", "b"};
        QTest::newRow("bare lf") << QByteArray("N\na\nb\n") << "N" << QStringList{"a", "b"};
        QTest::newRow("mixed") << QByteArray("N\na\r\nb\n") << "N" << QStringList{"a", "b"};
        QTest::newRow("last line open") << QByteArray("N\r\na\r\nb") << "N" << QStringList{"a", "b"};
        QTest::newRow("name alone open") << QByteArray("N") << "N" << QStringList{};
        QTest::newRow("name alone") << QByteArray("N\r\n") << "N" << QStringList{};
        // An empty file is no error: it reads as an empty name without entries. Callers therefore
        // have to look at the result itself to notice a file that could not be read.
        QTest::newRow("empty file") << QByteArray() << "" << QStringList{};
        QTest::newRow("empty name line") << QByteArray("\r\na\r\n") << "" << QStringList{"a"};
        // A blank line between entries is kept as an empty entry, so the list has three items
        // here, not two.
        QTest::newRow("blank line inside")
            << QByteArray("N\r\na\r\n\r\nb\r\n") << "N" << QStringList{"a", "", "b"};
        QTest::newRow("bom then lines")
            << QByteArray("\xEF\xBB\xBFNom\r\n\xC3\xA9t\xC3\xA9.htm\r\n") << "Nom"
            << QStringList{QString::fromUtf8("été.htm")};
        QTest::newRow("cr inside a line stays")
            << QByteArray("N\r\na\rb\r\n") << "N" << QStringList{"a\rb"};
    }
    void lineEnds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        const QString path = m_store + "/x.vurn";
        QVERIFY(writeBytes(path, bytes));
        QCOMPARE(opt(readFileSetName(path)), std::optional<QString>(name));
        QCOMPARE(opt(readFileSetEntries(path)), std::optional<QStringList>(entries));
    }

    void unreadable_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing file") << "gone.vurn";
        QTest::newRow("missing folder") << "nowhere/gone.vurn";
        QTest::newRow("a folder") << "folder.vurn";
    }
    // All three readers must report an error instead of an empty result, because an empty result
    // is also what an empty file gives. Each message has to name the path.
    void unreadable()
    {
        QFETCH(QString, relative);
        QVERIFY(QDir(m_store).mkdir("folder.vurn"));
        const QString path = m_store + "/" + relative;
        const auto name = readFileSetName(path);
        QVERIFY(!name);
        QVERIFY(name.error().message.contains(path));
        const auto entries = readFileSetEntries(path);
        QVERIFY(!entries);
        QVERIFY(entries.error().message.contains(path));
        const auto rows = readFileSetRows(path, QStringList{"a.htm"});
        QVERIFY(!rows);
        QVERIFY(rows.error().message.contains(path));
        // A message ending in ": ." would be one whose reason after the colon came out empty.
        QVERIFY(!rows.error().message.endsWith(": ."));
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // The name becomes part of a path, so a slash would lead into another folder: "../Web"
        // joined to m_store points at the Web.vurn one level up.
        QTest::newRow("slash inside") << "sub/Web" << "\"/\"";
        QTest::newRow("climbing out") << "../Web" << "\"/\"";
        QTest::newRow("absolute") << "/tmp/Web" << "\"/\"";
        // The name is put together in pieces because a QString made from a C string ends at the
        // first NUL, and the "x" would be lost.
        QTest::newRow("nul") << QString("Web") + QChar(0) + "x" << "NUL";
        // Names are stored on one line. Written as it stands, "Web\nx" would be read back as the
        // name "Web" with an extra entry "x".
        QTest::newRow("line feed") << "Web\nx" << "line break";
        QTest::newRow("carriage return") << "Web\rx" << "line break";
    }
    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        // Files where a careless write would land, each holding an earlier FileSet.
        QVERIFY(QDir(m_store).mkdir("sub"));
        QVERIFY(writeBytes(m_store + "/sub/Web.vurn", "old\r\n"));
        QVERIFY(writeBytes(m_store + "/../Web.vurn", "old\r\n"));
        QVERIFY(writeBytes(m_store + "/Web.vurn", "old\r\n"));
        // The snapshot covers m_root and not only m_store, since one of the files prepared above
        // lies outside the test's own folder.
        const auto before = snapshot(m_root.path());

        const Status result = writeFileSet(m_store, name, {"a.htm"});
        QVERIFY(!result);
        QVERIFY2(messageOf(result).contains(reason), qPrintable(messageOf(result)));
        QCOMPARE(snapshot(m_root.path()), before);
        // Both an error and a plain false are accepted here; what counts is that nothing is
        // reported as deleted and, by the next check, that nothing is gone.
        QVERIFY(!deleteFileSet(m_store, name).value_or(false));
        QCOMPARE(snapshot(m_root.path()), before);
        // This file lies in the folder shared by all tests, so it is removed here and does not
        // stay behind for later rows.
        QFile::remove(m_store + "/../Web.vurn");
    }

    // A true result means the name can be used. Only slashes, NUL and line breaks are refused by
    // the cases in these tests; wildcards, backslash, colon, quotes, outer spaces and even an
    // empty name pass.
    void nameProblem()
    {
        QVERIFY(!checkFileSetName("a/b"));
        QVERIFY(!checkFileSetName(QString(QChar(0))));
        QVERIFY(checkFileSetName(""));
        QVERIFY(checkFileSetName(" *?\\:, \"x\" "));
    }

    void refusedEntries_data()
    {
        QTest::addColumn<QString>("entry");
        // Unchecked, this one entry would come back as two, "two" and "lines.htm".
        QTest::newRow("line feed") << "two\nlines.htm";
        QTest::newRow("carriage return") << "two\rlines.htm";
        QTest::newRow("cr lf") << "two\r\nlines.htm";
    }
    void refusedEntries()
    {
        QFETCH(QString, entry);
        QVERIFY(writeFileSet(m_store, "Web", {"old.htm"}).has_value());
        const auto before = snapshot(m_store);
        // The bad entry stands between two good ones to show that the write is refused as a whole.
        // The earlier file must stay as it was, with neither "a.htm" nor a shortened list written.
        const Status result = writeFileSet(m_store, "Web", {"a.htm", entry, "b.htm"});
        QVERIFY(!result);
        QVERIFY2(messageOf(result).contains(entry), qPrintable(messageOf(result)));
        QVERIFY(messageOf(result).contains("line break"));
        QCOMPARE(snapshot(m_store), before);
    }

    void unwritableFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing folder") << "removed";
        QTest::newRow("missing parent") << "removed/deeper";
        QTest::newRow("folder is a file") << "plain.txt";
        QTest::newRow("under a file") << "plain.txt/inner";
    }
    // A write does not create a missing storage folder; it fails and names the full path of the
    // file it meant to write. Listing such a folder is no error and gives an empty list.
    void unwritableFolder()
    {
        QFETCH(QString, folder);
        QVERIFY(writeBytes(m_store + "/plain.txt", "text"));
        const auto before = snapshot(m_store);
        const QString storage = m_store + "/" + folder;

        const Status result = writeFileSet(storage, "Web", {"a.htm"});
        QVERIFY(!result);
        QVERIFY2(messageOf(result).contains(storage + "/Web.vurn"), qPrintable(messageOf(result)));
        QVERIFY2(!messageOf(result).contains(": ."), qPrintable(messageOf(result)));
        QCOMPARE(snapshot(m_store), before);

        QCOMPARE(listFileSetFiles(storage), QStringList{});
        QVERIFY(!deleteFileSet(storage, "Web").value_or(false));
    }

    void noStorageFolder()
    {
        // A relative path lies in the working directory, which is also what QDir makes of an empty
        // path. The file placed here would be overwritten, listed or deleted if an empty storage
        // folder were taken to mean the current one.
        QVERIFY(writeBytes("Web.vurn", "Web\r\n"));
        const Status result = writeFileSet("", "Web", {"a.htm"});
        QVERIFY(!result);
        QVERIFY(!messageOf(result).isEmpty());
        QCOMPARE(listFileSetFiles(""), QStringList{});
        QVERIFY(!deleteFileSet("", "Web").value_or(false));
        QCOMPARE(readBytes("Web.vurn"), QByteArray("Web\r\n"));
    }

    void failedWriteKeepsEarlier()
    {
        QVERIFY(writeFileSet(m_store, "Web", {"old.htm"}).has_value());
        const auto before = snapshot(m_store);
        QStringList many;
        // Numbers are padded to five digits, so each entry is 13 characters and takes 15 bytes
        // with its line end. That makes about 300,000 bytes in all, far past the limit of 4096 set
        // below, so the write breaks off partway.
        for (int i = 0; i < 20000; ++i)
            many.append(QString("file%1.htm").arg(i, 5, 10, QChar('0')));
        Status result;
        {
            // The inner block ends the limit before anything else is written. The result is
            // declared outside it so that it can be checked afterwards, and the destructor also
            // runs when the QVERIFY below leaves the function early.
            FileSizeLimit limit(4096);
            QVERIFY(limit.active());
            result = writeFileSet(m_store, "Web", many);
        }
        QVERIFY(!result);
        QVERIFY2(messageOf(result).contains(m_store + "/Web.vurn"), qPrintable(messageOf(result)));
        QVERIFY2(!messageOf(result).contains(": ."), qPrintable(messageOf(result)));
        QCOMPARE(snapshot(m_store), before);
        // The limit gone, the same FileSet writes.
        QVERIFY(writeFileSet(m_store, "Web", many).has_value());
        QCOMPARE(opt(readFileSetEntries(m_store + "/Web.vurn")), std::optional<QStringList>(many));
    }

    // The ending is compared without regard to case and needs its dot, so "A.VURN" and ".vurn" are
    // listed while "vurn" and "x.vurn.bak" are not.
    void listing()
    {
        for (const char *name : {"b.vurn", "A.VURN", ".vurn", ".hidden.vurn", "c.Vurn", "notes.txt",
                                 "x.vurn.bak", "vurn", "d.vurnx"})
            QVERIFY(writeBytes(m_store + "/" + name, "n\r\n"));
        QVERIFY(QDir(m_store).mkdir("folder.vurn"));
        // A pipe has a matching name but is no regular file. Listing it would invite a read that
        // could block until some process writes to it.
        QVERIFY(::mkfifo(QFile::encodeName(m_store + "/pipe.vurn").constData(), 0600) == 0);
        // A link counts as what it points to: this one leads to a file and is listed, while the
        // next leads nowhere and is left out.
        QVERIFY(QFile::link(m_store + "/b.vurn", m_store + "/link.vurn"));
        QVERIFY(QFile::link(m_store + "/missing", m_store + "/dangling.vurn"));
        QCOMPARE(listFileSetFiles(m_store), (QStringList{".hidden.vurn", ".vurn", "A.VURN",
                                                          "b.vurn", "c.Vurn", "link.vurn"}));
        QCOMPARE(listFileSetFiles(m_store + "/absent"), QStringList{});
    }

    // Needs a file system that tells upper and lower case apart. "Web" and "web" are then two
    // FileSets, and reading or deleting one must not touch the other, although the file ending is
    // matched without regard to case.
    void namesDifferingInCase()
    {
        QVERIFY(writeFileSet(m_store, "Web", {"upper.htm"}).has_value());
        QVERIFY(writeFileSet(m_store, "web", {"lower.htm"}).has_value());
        QCOMPARE(listFileSetFiles(m_store), (QStringList{"Web.vurn", "web.vurn"}));
        QCOMPARE(opt(readFileSetName(fileSetPath(m_store, "web"))), std::optional<QString>("web"));
        QCOMPARE(opt(readFileSetEntries(fileSetPath(m_store, "Web"))),
                 std::optional<QStringList>(QStringList{"upper.htm"}));
        QVERIFY(deleteFileSet(m_store, "web").value_or(false));
        QCOMPARE(listFileSetFiles(m_store), QStringList{"Web.vurn"});
        QCOMPARE(opt(deleteFileSet(m_store, "WEB")), std::optional<bool>(false));
        QCOMPARE(listFileSetFiles(m_store), QStringList{"Web.vurn"});
    }

    void deleteLiteral_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("left");
        // The name is taken literally. As a pattern, "*" would clear the folder; here only the
        // file "*.vurn" goes and the other five stay.
        QTest::newRow("star") << "*" << true
                              << QStringList{".vurn", "?.vurn", "[a].vurn", "a.vurn", "b.vurn"};
        QTest::newRow("question mark") << "?" << true
                                       << QStringList{"*.vurn", ".vurn", "[a].vurn", "a.vurn", "b.vurn"};
        // As a pattern, "[a]" would match "a.vurn" and not the file that really bears this name.
        QTest::newRow("brackets") << "[a]" << true
                                  << QStringList{"*.vurn", ".vurn", "?.vurn", "a.vurn", "b.vurn"};
        QTest::newRow("empty name") << "" << true
                                    << QStringList{"*.vurn", "?.vurn", "[a].vurn", "a.vurn", "b.vurn"};
        QTest::newRow("missing") << "c" << false
                                 << QStringList{"*.vurn", ".vurn", "?.vurn", "[a].vurn", "a.vurn", "b.vurn"};
    }
    void deleteLiteral()
    {
        QFETCH(QString, name);
        QFETCH(bool, deleted);
        QFETCH(QStringList, left);
        for (const char *file : {"*.vurn", "?.vurn", ".vurn", "[a].vurn", "a.vurn", "b.vurn"})
            QVERIFY(writeBytes(m_store + "/" + file, "n\r\n"));
        QCOMPARE(opt(deleteFileSet(m_store, name)), std::optional<bool>(deleted));
        QStringList files = QDir(m_store).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
        // Both lists are sorted the same way before comparing, so the test does not depend on the
        // order in which QDir delivers or the table lists the files.
        files.sort();
        left.sort();
        QCOMPARE(files, left);
    }

    // Something that exists but cannot be deleted as a file is an error, unlike a missing file,
    // which gives false.
    void deleteSparesFolders()
    {
        QVERIFY(QDir(m_store).mkdir("sub.vurn"));
        const Result<bool> deleted = deleteFileSet(m_store, "sub");
        QVERIFY(!deleted);
        QVERIFY(deleted.error().message.contains("sub.vurn"));
        QVERIFY(QFileInfo(m_store + "/sub.vurn").isDir());
    }

    // rowsNamed returns the positions in source whose text occurs in names, in ascending order.
    // The comparison is exact in case and spaces, and names not found are passed over.
    void rowsNamedTable_data()
    {
        QTest::addColumn<QStringList>("source");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("rows");
        const QStringList source{"a.htm", "A.htm", "b.gif", "c.jpg", "d.png"};
        QTest::newRow("exact case only") << source << QStringList{"A.htm"} << QList<int>{1};
        QTest::newRow("other case missing") << source << QStringList{"B.GIF"} << QList<int>{};
        // The order and repeats of the names do not show: "d.png" and "a.htm", each given twice,
        // yield rows 0 and 4 once each. A repeated source entry, in contrast, yields each of its
        // rows.
        QTest::newRow("file order ignored, each once")
            << source << QStringList{"d.png", "a.htm", "d.png", "a.htm"} << QList<int>{0, 4};
        QTest::newRow("missing names") << source << QStringList{"gone.htm", "c.jpg", ""}
                                       << QList<int>{3};
        QTest::newRow("no names") << source << QStringList{} << QList<int>{};
        QTest::newRow("no source") << QStringList{} << QStringList{"a.htm"} << QList<int>{};
        QTest::newRow("repeated entry") << QStringList{"x", "y", "x"} << QStringList{"x"}
                                        << QList<int>{0, 2};
        QTest::newRow("spaces count") << QStringList{"a", " a", "a "} << QStringList{" a"}
                                      << QList<int>{1};
    }
    void rowsNamedTable()
    {
        QFETCH(QStringList, source);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, rows);
        QCOMPARE(rowsNamed(source, names), rows);
    }

    void rowsNamedLarge()
    {
        QStringList source;
        for (int i = 0; i < 10000; ++i)
            source.append(QString("f%1.htm").arg(i));
        QStringList names;
        // Names run downwards from 9999 in steps of three, opposite to the source. They end
        // exactly at 0, so the expected rows are the multiples of three, 3334 of them. Comparing
        // every pair would take about 33 million steps.
        for (int i = 9999; i >= 0; i -= 3)
            names.append(QString("f%1.htm").arg(i));
        QList<int> expected;
        for (int i = 0; i < 10000; ++i) {
            if ((9999 - i) % 3 == 0)
                expected.append(i);
        }
        QCOMPARE(rowsNamed(source, names), expected);
    }

    // Names of every length from empty to past a few hash steps, with
    // repeats in the source, against a plain scan of the list.
    void rowsNamedAgreesWithAScan()
    {
        // The fixed seed gives the same names on every run, so a failure can be repeated.
        QRandomGenerator random(20240611);
        const auto randomName = [&random] {
            QString name;
            const int length = int(random.bounded(10));
            // Lengths run from 0 to 9 and the alphabet has only five characters, so short names
            // repeat often and matches do occur. It holds "a" and "A" to catch a comparison that
            // ignores case, and a letter outside ASCII.
            for (int i = 0; i < length; ++i)
                name.append(QChar(u"aAb.\u00e9"[random.bounded(5)]));
            return name;
        };
        for (int round = 0; round < 50; ++round) {
            QStringList source;
            const int count = int(random.bounded(300));
            for (int i = 0; i < count; ++i)
                source.append(randomName());
            QStringList names;
            for (int i = 0; i < 100; ++i)
                names.append(randomName());
            QList<int> expected;
            for (int row = 0; row < source.size(); ++row) {
                // The plain scan compares whole strings exactly and visits rows in ascending
                // order, the same rules rowsNamed has to keep.
                if (names.contains(source.at(row)))
                    expected.append(row);
            }
            QCOMPARE(rowsNamed(source, names), expected);
        }
    }

    // Open reads the file and picks the rows in one pass; it must agree with
    // reading the entries and looking them up.
    void rowsOfFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("exact names only")
            << QByteArray("Web\r\nb.gif\r\nA.htm\r\nmissing\r\nB.GIF\r\n") << QList<int>{1, 2};
        // The first line is the FileSet's name even when it looks like a source entry. "a.htm"
        // therefore does not select row 0, and only "b.gif" counts, at row 2.
        QTest::newRow("name line selects nothing") << QByteArray("a.htm\r\nb.gif\r\n")
                                                   << QList<int>{2};
        QTest::newRow("last line open, bare lf") << QByteArray("Web\na.htm\nc.jpg")
                                                 << QList<int>{0, 3};
        // The same name in either encoding must select the same row, so the text is decoded before
        // it is compared.
        QTest::newRow("windows-1252") << QByteArray("Web\r\n\xE9t\xE9.htm\r\n") << QList<int>{4};
        QTest::newRow("utf-8") << QByteArray("Web\r\n\xC3\xA9t\xC3\xA9.htm\r\n") << QList<int>{4};
        QTest::newRow("name line alone") << QByteArray("a.htm\r\n") << QList<int>{};
        QTest::newRow("empty file") << QByteArray() << QList<int>{};
    }
    void rowsOfFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, rows);
        const QStringList source{"a.htm", "A.htm", "b.gif", "c.jpg", QString::fromUtf8("été.htm")};
        const QString path = m_store + "/x.vurn";
        QVERIFY(writeBytes(path, bytes));
        QCOMPARE(opt(readFileSetRows(path, source)), std::optional<QList<int>>(rows));
        const auto entries = readFileSetEntries(path);
        QVERIFY(entries);
        QCOMPARE(rowsNamed(source, *entries), rows);
    }

    // Patterns are separated by semicolons, and empty pieces select nothing. Unlike rowsNamed,
    // matching ignores case, so "*.jpg" takes "b.JPG". A pattern must cover the whole name: "*.jp"
    // takes "e.jp" but not "c.jpg".
    void entriesMatchingTable_data()
    {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QStringList>("matching");
        QTest::newRow("with final semicolon") << "*.gif;*.jpg;"
                                              << QStringList{"a.gif", "b.JPG", "c.jpg"};
        QTest::newRow("without final semicolon") << "*.gif;*.jpg"
                                                 << QStringList{"a.gif", "b.JPG", "c.jpg"};
        QTest::newRow("single pattern, no semicolon") << "*.jp" << QStringList{"e.jp"};
        QTest::newRow("empty list") << "" << QStringList{};
        QTest::newRow("only separators") << ";;" << QStringList{};
        QTest::newRow("empty piece inside") << "*.png;;*.gif;" << QStringList{"a.gif", "d.png"};
        // "*.*" means every entry, including "readme", which has no dot. A literal reading of the
        // pattern would leave it out.
        QTest::newRow("all") << "*.*;" << QStringList{"a.gif", "b.JPG", "c.jpg", "d.png", "e.jp", "readme"};
        QTest::newRow("no match") << "*.zip;" << QStringList{};
    }
    void entriesMatchingTable()
    {
        QFETCH(QString, patterns);
        QFETCH(QStringList, matching);
        const QStringList source{"a.gif", "b.JPG", "c.jpg", "d.png", "e.jp", "readme"};
        QCOMPARE(entriesMatching(source, patterns), matching);
    }

    // The wizard's path: what matches is written, and an empty list leaves the
    // FileSet with its name line alone.
    void wizardFileSets()
    {
        const QStringList source{"a.gif", "b.htm", "c.jpg"};
        QVERIFY(writeFileSet(m_store, "Pictures", entriesMatching(source, "*.gif;*.jpg")).has_value());
        QCOMPARE(readBytes(m_store + "/Pictures.vurn"), QByteArray("Pictures\r\na.gif\r\nc.jpg\r\n"));
        QVERIFY(writeFileSet(m_store, "Nothing", entriesMatching(source, "")).has_value());
        QCOMPARE(readBytes(m_store + "/Nothing.vurn"), QByteArray("Nothing\r\n"));
    }
};

// The class uses Q_OBJECT inside a source file, so its generated meta-object code has to be
// included in this same file, after the class definition.
VURN_TEST_MAIN(TestFileSetFile)
#include "tst_filesetfile.moc"
