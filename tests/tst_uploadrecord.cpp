// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"

#include "core/filenames.h"
#include "core/programfolders.h"
#include "history/filehash.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sodium.h>
#include <xxhash.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vurn;

namespace {

const ServerKey ServerA{QStringLiteral("ftp.example.com"), 21, QStringLiteral("/pub/homestead")};
const ServerKey ServerB{QStringLiteral("ftp.example.net"), 2121, QStringLiteral("/")};

// An existing file is truncated and filled again in place, so a descriptor already open on it sees
// the new bytes. Tests in which the old content must survive remove the path first, which gives
// the new content a file of its own.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A path that cannot be opened gives an empty array, the same as an empty file. That lets
// damagedRecord() read the journal and even a folder's path without asking first what is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file named by its bytes, which need not be the locale's text.
[[nodiscard]] bool writeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

qint64 mtimeNs(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

qint64 mtimeNs(const QString &path)
{
    return mtimeNs(QFile::encodeName(path));
}

[[nodiscard]] bool setMtimeNs(const QByteArray &path, qint64 ns)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

[[nodiscard]] bool setMtimeNs(const QString &path, qint64 ns)
{
    return setMtimeNs(QFile::encodeName(path), ns);
}

// The upper bound of bounded() is exclusive, so bytes run from 0 to 255, zero bytes included.
// Content differs from run to run, so tests compare against the bytes they kept and never against
// a fixed hash.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The digests in one go, as their libraries give them, against which the
// record's reading in chunks is checked.
QByteArray blake2b(const QByteArray &content)
{
    QByteArray hash(32, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(hash.data()), size_t(hash.size()),
                       reinterpret_cast<const unsigned char *>(content.constData()), quint64(content.size()),
                       nullptr, 0);
    return hash;
}

QByteArray xxh3(const QByteArray &content)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(content.constData(), size_t(content.size())));
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest);
}

QByteArray oneShotHash(const QByteArray &content, ContentDigest digest = CurrentDigest)
{
    return digest == ContentDigest::Blake2b256 ? blake2b(content) : xxh3(content);
}

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A file made append-only for as long as this lives: it can only be
// written at its end, and its mode cannot be changed, not even by root.
class AppendOnly
{
public:
    explicit AppendOnly(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~AppendOnly()
    {
        if (m_set)
            flags(m_before);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AppendOnly(const AppendOnly &) = delete;
    AppendOnly &operator=(const AppendOnly &) = delete;

    [[nodiscard]] bool set()
    {
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &m_before) != 0)
            return false;
        m_set = flags(m_before | FS_APPEND_FL);
        return m_set;
    }

private:
    bool flags(int value) { return ::ioctl(m_fd, FS_IOC_SETFLAGS, &value) == 0; }

    int m_fd;
    int m_before = 0;
    bool m_set = false;
};

// A staged file of a record of the earlier form.
struct FixtureFile {
    QByteArray raw; // its name on disk
    QByteArray content;

    QString name() const { return displayName(raw); }
    QByteArray path(const QString &folder) const { return QFile::encodeName(folder) + '/' + raw; }
};

// Sends one file through the record as a session would, and waits for its row.
[[nodiscard]] bool recordSent(UploadRecord &record, const ServerKey &server, const QString &path)
{
    // The spy is connected before the first call so that no emission can slip past it.
    QSignalSpy recorded(&record, &UploadRecord::recorded);
    const QString name = QFileInfo(path).fileName();
    record.fileStarted(server, name, path);
    record.fileSent(server, name, QFileInfo(path).size());
    // Both parts matter: a file the record declines sends no signal and ends in false after ten
    // seconds, and a signal for some other file does not count as this one's.
    return recorded.wait(10'000) && recorded.first().first().toString() == name;
}

// The answer of the record to one check.
std::optional<bool> checkOnce(UploadRecord &record, const ServerKey &server, const QString &path)
{
    QSignalSpy checked(&record, &UploadRecord::checked);
    const quint64 ticket = record.check(server, QFileInfo(path).fileName(), path);
    // No answer in time, or an answer to another ticket, is nullopt. It equals neither true nor
    // false, so a test that expects "changed" cannot pass merely because the record stayed silent.
    if (!checked.wait(10'000) || checked.first().first().toULongLong() != ticket)
        return std::nullopt;
    return checked.first().at(1).toBool();
}

// The same through the check of a whole list, among files the record has
// never seen: the answer for this one file. Where it is unchanged the answer
// carries its size.
std::optional<bool> checkListed(UploadRecord &record, const ServerKey &server, const QString &path)
{
    QSignalSpy checked(&record, &UploadRecord::checkedAll);
    // The other two are named in the same folder and do not exist.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path()) + '/';
    const QList<StagedFile> files{StagedFile::at(folder + "never.htm"), StagedFile::at(QFile::encodeName(path)),
                                  StagedFile::at(folder + "nor.gif")};
    const quint64 ticket = record.checkAll(server, files);
    if (!checked.wait(10'000) || checked.first().first().toULongLong() != ticket)
        return std::nullopt;
    const auto sizes = checked.first().at(1).value<QList<qint64>>();
    // Answers come in the order of the list, with -1 for a file that must be sent. The two
    // invented neighbours must both be -1, so an answer that lands one place off is caught here.
    // For an unchanged file of 5000 bytes the list is -1, 5000, -1.
    if (sizes.size() != 3 || sizes.at(0) != -1 || sizes.at(2) != -1)
        return std::nullopt;
    if (sizes.at(1) >= 0 && sizes.at(1) != QFileInfo(path).size())
        return std::nullopt;
    // Zero counts as unchanged, because it is the proper answer for an unchanged empty file.
    return sizes.at(1) >= 0;
}

// Serves as a barrier. Tests call it before they count signals that should not have come, or
// before they open the database themselves, because without it an absent signal might only be a
// late one.
[[nodiscard]] bool settle(UploadRecord &record)
{
    QSignalSpy settled(&record, &UploadRecord::settled);
    record.settle();
    return settled.wait(10'000);
}

} // namespace

class TestUploadRecord : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again for each data row. Assigning m_dir
    // destroys the previous folder with all it held, so no row can see another's record.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_stage = m_dir->path() + QStringLiteral("/stage");
        QVERIFY(QDir().mkpath(m_stage));
        // Only the name is set; the folders above it do not exist yet. The record has to create
        // them, and tests that plant something there first call mkpath() themselves.
        m_path = m_dir->path() + QStringLiteral("/state/vurn/uploads.sqlite");
    }

    void likeness_data()
    {
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<int>("likeness");
        // The record: 100 bytes at time 5000.
        QTest::newRow("never sent") << false << qint64(100) << qint64(5000) << int(Likeness::Changed);
        QTest::newRow("size and time equal") << true << qint64(100) << qint64(5000) << int(Likeness::Unchanged);
        QTest::newRow("time differs") << true << qint64(100) << qint64(5001) << int(Likeness::HashNeeded);
        QTest::newRow("size differs") << true << qint64(101) << qint64(5000) << int(Likeness::Changed);
        QTest::newRow("both differ") << true << qint64(0) << qint64(1) << int(Likeness::Changed);
    }
    void likeness()
    {
        QFETCH(bool, hasRecord);
        QFETCH(qint64, size);
        QFETCH(qint64, mtime);
        QFETCH(int, likeness);
        std::optional<RecordedFile> recorded;
        if (hasRecord)
            recorded = RecordedFile{100, 5000, QByteArray(16, 'h'), CurrentDigest, QDateTime::currentDateTimeUtc()};
        QCOMPARE(int(compareWithRecord(recorded, FileFacts{size, mtime})), likeness);
    }

    void hashes_data()
    {
        QTest::addColumn<int>("digest");
        QTest::addColumn<QByteArray>("ofAbc");
        QTest::addColumn<QByteArray>("ofNothing");
        // The published values.
        QTest::newRow("XXH3-128") << int(ContentDigest::Xxh3_128) << QByteArray("06b05ab6733a618578af5f94892f3950")
                                  << QByteArray("99aa06d3014798d86001c324468d497f");
        QTest::newRow("BLAKE2b-256") << int(ContentDigest::Blake2b256)
                                     << QByteArray("bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319")
                                     << QByteArray("0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
    }
    void hashes()
    {
        QFETCH(int, digest);
        QFETCH(QByteArray, ofAbc);
        QFETCH(QByteArray, ofNothing);
        const ContentDigest kind = ContentDigest(digest);
        QCOMPARE(contentDigestFrom(digest), std::optional<ContentDigest>(kind));
        const QString small = m_stage + QStringLiteral("/abc");
        QVERIFY(writeFile(small, "abc"));
        const auto abc = hashFile(small, kind);
        QVERIFY2(abc, qPrintable(abc ? QString() : abc.error().message));
        QCOMPARE(abc->toHex(), ofAbc);
        QCOMPARE(abc->size(), digestBytes(kind));

        // Several read chunks and a partial last one.
        const QByteArray content = randomBytes(3 * 256 * 1024 + 12345);
        const QString big = m_stage + QStringLiteral("/big");
        QVERIFY(writeFile(big, content));
        QCOMPARE(*hashFile(big, kind), oneShotHash(content, kind));

        const QString empty = m_stage + QStringLiteral("/empty");
        QVERIFY(writeFile(empty, QByteArray()));
        QCOMPARE(hashFile(empty, kind)->toHex(), ofNothing);
    }

    void hashingRefusesWhatIsNoFile()
    {
        // A FIFO must neither block the open nor be read as a file.
        const QString fifo = m_stage + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const auto fromFifo = hashFile(fifo);
        QVERIFY(!fromFifo);
        QVERIFY2(fromFifo.error().message.contains(fifo), qPrintable(fromFifo.error().message));

        const auto fromFolder = hashFile(m_stage);
        QVERIFY(!fromFolder);
        const auto missing = hashFile(m_stage + QStringLiteral("/missing"));
        QVERIFY(!missing);
        QVERIFY(missing.error().message.contains(QStringLiteral("missing")));

        // Nor is a link out of its folder followed.
        const QString outside = m_dir->path() + QStringLiteral("/private.key");
        QVERIFY(writeFile(outside, "the key"));
        const QString link = m_stage + QStringLiteral("/key.htm.joe.pw");
        QVERIFY(QFile::link(outside, link));
        const auto fromLink = hashFile(link);
        QVERIFY(!fromLink);
        QVERIFY2(fromLink.error().message.contains(QStringLiteral("outside its folder")),
                 qPrintable(fromLink.error().message));
    }

    // A file that the session starts by its path is read as it would be
    // sent: a link out of its folder is never hashed, so nothing is
    // recorded for it, while one to a file beside it is that file.
    void startedThroughALink_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::newRow("to a file beside it") << true;
        QTest::newRow("to a file outside its folder") << false;
    }
    void startedThroughALink()
    {
        QFETCH(bool, inside);
        const QByteArray content = randomBytes(700);
        const QString target = (inside ? m_stage : m_dir->path()) + QStringLiteral("/target.htm");
        QVERIFY(writeFile(target, content));
        const QString link = m_stage + QStringLiteral("/l.htm.joe.pw");
        QVERIFY(QFile::link(target, link));
        UploadRecord record(m_path);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        record.fileStarted(ServerA, QStringLiteral("l.htm.joe.pw"), link);
        record.fileSent(ServerA, QStringLiteral("l.htm.joe.pw"), content.size());
        QVERIFY(settle(record));
        QCOMPARE(recorded.count(), inside ? 1 : 0);
        RecordStore store;
        QVERIFY(store.open(m_path));
        const auto row = store.find(ServerA, QStringLiteral("l.htm.joe.pw"));
        QVERIFY(row);
        QCOMPARE(row->has_value(), inside);
        if (inside)
            QCOMPARE((*row)->hash, oneShotHash(content));
    }

    // A record of an earlier form: the first kept the staged names, the
    // second keyed them; both hold BLAKE2b of every file. Converted as it is
    // opened, with every row kept, so that the files it knows are still
    // passed over, by their size and time or, for one copied again, by their
    // content compared by the digest its row holds, which is then replaced by
    // today's; a file rewritten in place is sent. No staged name (nor so the
    // password) is left in any of its files, not even in the write-ahead log
    // that a killed run left with them.
    void recordOfAnEarlierForm_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("names in clear") << 1;
        QTest::newRow("names keyed") << 2;
    }
    void recordOfAnEarlierForm()
    {
        QFETCH(int, form);
        QList<FixtureFile> files;
        for (int i = 0; i < 5; ++i)
            files.append({QByteArray("f") + QByteArray::number(i) + ".htm.joe.Secret-pw", randomBytes(300 + i)});
        // Not UTF-8: the earlier forms kept it as its display text.
        files.append({"caf\xE9.htm.joe.Secret-pw", randomBytes(333)});
        // QTemporaryDir cannot name it to remove it.
        const auto removeLast = qScopeGuard([&] { ::unlink(files.constLast().path(m_stage).constData()); });
        QList<StagedFile> staged;
        for (const FixtureFile &file : std::as_const(files)) {
            QVERIFY(writeFile(file.path(m_stage), file.content));
            staged.append(StagedFile::at(QFile::encodeName(m_stage) + '/' + file.raw));
        }
        QVERIFY(writeEarlierRecord(files, m_path, form));
        // Copied again since it was sent: same content, a new time.
        const QByteArray recopied = staged.at(2).localPath();
        const qint64 recopiedAt = mtimeNs(recopied) + 5'000'000'000;
        QVERIFY(setMtimeNs(recopied, recopiedAt));
        // Written again in place: same size, other content, a new time.
        QByteArray rewritten = files.at(3).content;
        rewritten[7] = char(~rewritten[7]);
        QVERIFY(writeFile(files.at(3).path(m_stage), rewritten));
        QVERIFY(setMtimeNs(staged.at(3).localPath(), mtimeNs(staged.at(3).localPath()) + 5'000'000'000));

        const QList<qint64> expected{300, 301, 302, -1, 304, 333};
        for (int run = 0; run < 2; ++run) {
            UploadRecord record(m_path);
            QSignalSpy notices(&record, &UploadRecord::notice);
            QSignalSpy checked(&record, &UploadRecord::checkedAll);
            record.checkAll(ServerA, staged);
            QVERIFY(checked.wait(10'000));
            QCOMPARE(checked.first().at(1).value<QList<qint64>>(), expected);
            QVERIFY(settle(record));
            QCOMPARE(notices.count(), 0);
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                const QByteArray bytes = readFile(m_path + suffix);
                QVERIFY2(!bytes.contains("Secret-pw") && !bytes.contains("f0.htm"), qPrintable(m_path + suffix));
            }
        }
        const QString connection = QStringLiteral("converted");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
            QCOMPARE(query.value(0).toInt(), 3);
            // The row of another server too.
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM uploads")) && query.next());
            QCOMPARE(query.value(0).toInt(), files.size() + 1);
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        RecordStore store;
        QVERIFY(store.open(m_path));
        for (qsizetype i = 0; i < files.size(); ++i) {
            const auto row = store.find(ServerA, files.at(i).name());
            QVERIFY(row && *row);
            if (i == 2) {
                // Compared once by its BLAKE2b, and now known by today's digest.
                QCOMPARE((*row)->digest, ContentDigest::Xxh3_128);
                QCOMPARE((*row)->hash, xxh3(files.at(i).content));
                QCOMPARE((*row)->mtimeNs, recopiedAt);
            } else {
                // Passed over on trust, or not at all: as the earlier form wrote it.
                QCOMPARE((*row)->digest, ContentDigest::Blake2b256);
                QCOMPARE((*row)->hash, blake2b(files.at(i).content));
            }
        }
        const auto other = store.find(ServerB, files.first().name());
        QVERIFY(other && *other);
        QCOMPARE((*other)->digest, ContentDigest::Blake2b256);
        QCOMPARE((*other)->hash, blake2b(files.first().content));
        QCOMPARE((*other)->uploaded, QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC));

        // Sent again, a file's row holds today's digest.
        UploadRecord record(m_path);
        QVERIFY(recordSent(record, ServerA, QFile::decodeName(staged.at(3).localPath())));
        QVERIFY(settle(record));
        const auto resent = store.find(ServerA, files.at(3).name());
        QVERIFY(resent && *resent);
        QCOMPARE((*resent)->digest, ContentDigest::Xxh3_128);
        QCOMPARE((*resent)->hash, xxh3(rewritten));
    }

    void checks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<bool>("listed");
        struct Change {
            const char *row;
            const char *change;
            bool unchanged;
        };
        const Change changes[] = {
            {"untouched", "untouched", true},
            // Size and time equal are taken on trust: no hash is computed.
            {"other content, size and time put back", "sneaky", true},
            {"copied again, same content", "recopied", true},
            {"same size, other content", "rewritten", false},
            {"longer", "longer", false},
            {"shorter, time put back", "shorter", false},
            {"another directory", "directory", false},
            {"another port", "port", false},
            {"another host", "host", false},
            {"a new file", "new", false},
            {"deleted", "deleted", false},
            {"a folder in its place", "folder", false},
            // A link is looked at as it would be sent.
            {"a link in its place to the same file beside it", "link inside", true},
            {"a link in its place to the same file outside its folder", "link outside", false},
        };
        for (const bool listed : {false, true}) {
            for (const Change &c : changes)
                QTest::addRow("%s, %s", c.row, listed ? "in a list" : "alone") << c.change << c.unchanged << listed;
        }
    }
    void checks()
    {
        QFETCH(QString, change);
        QFETCH(bool, unchanged);
        QFETCH(bool, listed);
        const auto check = listed ? checkListed : checkOnce;

        const QByteArray content = randomBytes(5000);
        QString path = m_stage + QStringLiteral("/p1.htm.joe.pw");
        QVERIFY(writeFile(path, content));
        const qint64 sentAt = mtimeNs(path);

        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QVERIFY(recordSent(record, ServerA, path));

        ServerKey server = ServerA;
        QByteArray other = content;
        other[100] = char(other[100] ^ 0x55);
        if (change == QLatin1String("sneaky")) {
            QVERIFY(writeFile(path, other));
            QVERIFY(setMtimeNs(path, sentAt));
        } else if (change == QLatin1String("recopied")) {
            QVERIFY(writeFile(path, content));
            QVERIFY(setMtimeNs(path, sentAt + 2'000'000'000));
        } else if (change == QLatin1String("rewritten")) {
            QVERIFY(writeFile(path, other));
            QVERIFY(setMtimeNs(path, sentAt + 2'000'000'000));
        } else if (change == QLatin1String("longer")) {
            QVERIFY(writeFile(path, content + "x"));
        } else if (change == QLatin1String("shorter")) {
            QVERIFY(writeFile(path, content.left(4999)));
            QVERIFY(setMtimeNs(path, sentAt));
        } else if (change == QLatin1String("directory")) {
            server.directory = QStringLiteral("/pub/other");
        } else if (change == QLatin1String("port")) {
            server.port = 2121;
        } else if (change == QLatin1String("host")) {
            server.host = QStringLiteral("ftp2.example.com");
        } else if (change == QLatin1String("new")) {
            path = m_stage + QStringLiteral("/p2.htm.joe.pw");
            QVERIFY(writeFile(path, content));
        } else if (change == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(path));
        } else if (change == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        } else if (change.startsWith(QLatin1String("link"))) {
            // Moved, so that size and time stay as they were sent.
            const QString moved = change == QLatin1String("link inside") ? m_stage + QStringLiteral("/real.htm")
                                                                          : m_dir->path() + QStringLiteral("/real.htm");
            QVERIFY(QFile::rename(path, moved));
            QVERIFY(QFile::link(moved, path));
        }

        QCOMPARE(check(record, server, path), std::optional<bool>(unchanged));
        if (change == QLatin1String("recopied")) {
            // The new time is remembered, so the next check needs no hash:
            // changed content under that time now passes on trust.
            QVERIFY(writeFile(path, other));
            QVERIFY(setMtimeNs(path, sentAt + 2'000'000'000));
            QCOMPARE(check(record, server, path), std::optional<bool>(true));
        }
        QVERIFY(settle(record));
        QCOMPARE(notices.count(), 0);
    }

    // Another run of the program records files while this one keeps the
    // server's rows in memory: the next check here sees what it wrote.
    void writesOfAnotherRunAreSeen()
    {
        const QString path = m_stage + QStringLiteral("/p1.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(3000)));
        UploadRecord here(m_path);
        // Loads the server's rows while there are none, so the later checks start from a memory
        // that is known to be out of date.
        here.prefetch(ServerA);
        QCOMPARE(checkListed(here, ServerA, path), std::optional<bool>(false));
        {
            // The inner scope ends the other record before the next check, so what is seen then
            // was read from the database it left behind.
            UploadRecord other(m_path);
            QVERIFY(recordSent(other, ServerA, path));
        }
        QCOMPARE(checkListed(here, ServerA, path), std::optional<bool>(true));

        // Changed and sent again by the other run: unchanged here too.
        QVERIFY(writeFile(path, randomBytes(4000)));
        {
            UploadRecord other(m_path);
            QVERIFY(recordSent(other, ServerA, path));
        }
        // The file went from 3000 to 4000 bytes. A row kept from the previous check would differ
        // in size and answer "changed", so only the newly written row can make this true.
        QCOMPARE(checkListed(here, ServerA, path), std::optional<bool>(true));
        QVERIFY(settle(here));
    }

    // A list long enough to be looked at on several threads at once: every
    // answer is that file's own.
    void longListAnswersEachFile()
    {
        constexpr int Files = 5000;
        const auto pathOf = [this](int i) { return m_stage + QStringLiteral("/f%1.htm.joe.pw").arg(i); };
        UploadRecord record(m_path);
        for (int i = 0; i < Files; ++i) {
            // File i holds 100 + i bytes, so no two sizes are equal and the size in an answer
            // tells which file it belongs to. Two answers swapped between threads would show in
            // the final comparison.
            QVERIFY(writeFile(pathOf(i), QByteArray(100 + i, 'x')));
            if (i % 13 == 0)
                continue; // never sent
            const QString name = QFileInfo(pathOf(i)).fileName();
            record.fileStarted(ServerA, name, pathOf(i));
            record.fileSent(ServerA, name, 100 + i);
            // A few at a time: each holds a descriptor until it is hashed.
            if (i % 200 == 199)
                QVERIFY(settle(record));
        }
        QVERIFY(settle(record));

        QList<StagedFile> files;
        QList<qint64> expected;
        // The branches overlap, and the first that fits wins: file 77 is divisible by both 7 and
        // 11 and is rewritten, not removed. All three lead to -1. File 1 expects 101, file 7 was
        // rewritten, file 11 is gone and file 13 has no row.
        for (int i = 0; i < Files; ++i) {
            qint64 size = 100 + i;
            if (i % 7 == 0) {
                // One byte less than was recorded, for example 106 instead of 107 for file 7, so
                // the size alone marks the change and no hash is needed.
                QVERIFY(writeFile(pathOf(i), QByteArray(99 + i, 'y')));
                size = -1;
            } else if (i % 11 == 0) {
                QVERIFY(QFile::remove(pathOf(i)));
                size = -1;
            } else if (i % 13 == 0) {
                size = -1;
            }
            files.append(StagedFile::at(QFile::encodeName(pathOf(i))));
            expected.append(size);
        }
        QSignalSpy checked(&record, &UploadRecord::checkedAll);
        const quint64 ticket = record.checkAll(ServerA, files);
        QVERIFY(checked.wait(30'000));
        QCOMPARE(checked.first().first().toULongLong(), ticket);
        // Compares the whole list in order, so a missing, surplus or misplaced answer fails as
        // well as a wrong one.
        QCOMPARE(checked.first().at(1).value<QList<qint64>>(), expected);
    }

    void rowsAreWrittenAsFilesArrive()
    {
        // What a killed program leaves on disk is the record file and its
        // journal as they are while it runs; a copy taken then must already
        // hold every file reported sent, and nothing else.
        UploadRecord record(m_path);
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << m_stage + QStringLiteral("/f%1.htm.joe.pw").arg(i);
            QVERIFY(writeFile(paths.last(), randomBytes(1000 + i)));
        }
        for (int i = 0; i < 3; ++i)
            QVERIFY(recordSent(record, ServerA, paths[i]));
        // Started but never reported sent. It is the file a killed program would have had under
        // way, and it must not appear in the copy.
        record.fileStarted(ServerA, QStringLiteral("f3.htm.joe.pw"), paths[3]);
        QVERIFY(settle(record));

        const QString copy = m_dir->path() + QStringLiteral("/killed/uploads.sqlite");
        QVERIFY(copyAsKilled(copy));

        RecordStore store;
        const auto opened = store.open(copy);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().message));
        QCOMPARE(*opened, QString());
        for (int i = 0; i < 3; ++i) {
            const auto row = store.find(ServerA, QFileInfo(paths[i]).fileName());
            // The result has two layers: the outer one says that the query worked, the inner one
            // that a row exists. Both are tested before the fields are read.
            QVERIFY(row && *row);
            QCOMPARE((*row)->size, qint64(1000 + i));
            QCOMPARE((*row)->mtimeNs, mtimeNs(paths[i]));
            QCOMPARE((*row)->hash, *hashFile(paths[i]));
            // The exact time of recording is not known to the test, so ten minutes either way are
            // allowed. That is wide enough for a slow machine and still catches a wrong epoch or
            // time zone.
            QVERIFY(qAbs((*row)->uploaded.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        }
        // Here the query must succeed and find nothing; a failed query would not prove that the
        // row is absent.
        const auto unsent = store.find(ServerA, QStringLiteral("f3.htm.joe.pw"));
        QVERIFY(unsent && !*unsent);
    }

    // A session's worth of files, more than one run of them, with a check
    // and a failure among them: every file sent has its row, told of once
    // and in the order sent, and what recorded() has told of is on disk
    // already, as a killed program would leave it.
    void everyFileSentHasItsRow()
    {
        constexpr int Files = 700; // two events a file: more than one run
        const auto nameOf = [](int i) { return QStringLiteral("m%1.htm.joe.pw").arg(i); };
        UploadRecord record(m_path);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        QStringList sent;
        for (int i = 0; i < Files; ++i) {
            const QString path = m_stage + u'/' + nameOf(i);
            QVERIFY(writeFile(path, randomBytes(200 + i % 50)));
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            struct stat st {};
            QCOMPARE(::fstat(fd, &st), 0);
            // As the session hands it over: the descriptor it sends from and
            // what its fstat() said.
            record.fileStarted(ServerA, nameOf(i),  fd,
                               FileFacts{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
            ::close(fd);
            if (i % 97 == 5) {
                record.fileFailed(ServerA, nameOf(i));
                continue;
            }
            record.fileSent(ServerA, nameOf(i), qint64(st.st_size));
            sent << nameOf(i);
            if (i == Files / 2) {
                // Asked in the middle of the files: what was sent before is known.
                QCOMPARE(checkOnce(record, ServerA, m_stage + u'/' + nameOf(i - 1)), std::optional<bool>(true));
                QCOMPARE(checkOnce(record, ServerA, m_stage + u'/' + nameOf(i + 1)), std::optional<bool>(false));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(recorded.count(), sent.size(), 30'000);
        QStringList told;
        for (const QList<QVariant> &signal : recorded)
            told << signal.first().toString();
        QCOMPARE(told, sent);

        const QString copy = m_dir->path() + QStringLiteral("/killed/uploads.sqlite");
        QVERIFY(copyAsKilled(copy));
        RecordStore store;
        QVERIFY(store.open(copy));
        const auto rows = store.findAll(ServerA);
        QVERIFY(rows);
        QCOMPARE(rows->size(), sent.size());
        for (const QString &name : sent) {
            const QString path = m_stage + u'/' + name;
            const QByteArray key = store.nameKey(name.toUtf8());
            QVERIFY2(rows->contains(key), qPrintable(name));
            QCOMPARE(rows->value(key).size, QFileInfo(path).size());
            QCOMPARE(rows->value(key).mtimeNs, mtimeNs(path));
        }
        const auto one = store.find(ServerA, sent.constLast());
        QVERIFY(one && *one);
        QCOMPARE((*one)->hash, *hashFile(m_stage + u'/' + sent.constLast()));
    }

    // What the caller's fstat() said as the sending began decides: a file
    // that is no longer so when the record comes to it is not recorded.
    void factsGivenByTheCaller_data()
    {
        QTest::addColumn<qint64>("sizeOff");
        QTest::addColumn<qint64>("timeOff");
        QTest::addColumn<bool>("kept");
        // The offsets are added to the true size and time, so this row is the control: the same
        // path with honest facts does get its row.
        QTest::newRow("as the file is") << qint64(0) << qint64(0) << true;
        QTest::newRow("another size") << qint64(1) << qint64(0) << false;
        QTest::newRow("another time") << qint64(0) << qint64(-1'000'000) << false;
    }
    void factsGivenByTheCaller()
    {
        QFETCH(qint64, sizeOff);
        QFETCH(qint64, timeOff);
        QFETCH(bool, kept);
        const QString name = QStringLiteral("g.htm.joe.pw");
        const QString path = m_stage + u'/' + name;
        const QByteArray content = randomBytes(5000);
        QVERIFY(writeFile(path, content));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        UploadRecord record(m_path);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        // The facts may be off on purpose, for example 5001 bytes for a file of 5000. fileSent()
        // below is given the same wrong size, so the byte count agrees with the facts and only a
        // look at the file itself can reveal the difference.
        record.fileStarted(ServerA, name, fd, FileFacts{content.size() + sizeOff, mtimeNs(path) + timeOff});
        ::close(fd);
        record.fileSent(ServerA, name, content.size() + sizeOff);
        QVERIFY(settle(record));
        QCOMPARE(recorded.count(), kept ? 1 : 0);

        RecordStore store;
        QVERIFY(store.open(m_path));
        const auto row = store.find(ServerA, name);
        QVERIFY(row);
        QCOMPARE(bool(*row), kept);
        // The row is read only where one is expected; in the other cases the inner optional is
        // empty.
        if (kept)
            QCOMPARE((*row)->hash, oneShotHash(content));
    }

    void onlyWholeFilesAreRecorded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("byte count short of the size") << "short";
        QTest::newRow("failed") << "failed";
        QTest::newRow("sent without being started") << "unstarted";
        QTest::newRow("sent to another server than started") << "otherServer";
    }
    void onlyWholeFilesAreRecorded()
    {
        QFETCH(QString, how);
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        const QString name = QFileInfo(path).fileName();
        QVERIFY(writeFile(path, randomBytes(2048)));
        UploadRecord record(m_path);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        if (how == QLatin1String("short")) {
            record.fileStarted(ServerA, name, path);
            // One byte short of the 2048 in the file, as when a transfer breaks off near its end.
            record.fileSent(ServerA, name, 2047);
        } else if (how == QLatin1String("failed")) {
            record.fileStarted(ServerA, name, path);
            record.fileFailed(ServerA, name);
            // The full byte count arrives after the failure. The failure must already have ended
            // what fileStarted() began, or this call would turn a failed file into a recorded one.
            record.fileSent(ServerA, name, 2048);
        } else if (how == QLatin1String("unstarted")) {
            record.fileSent(ServerA, name, 2048);
        } else {
            record.fileStarted(ServerA, name, path);
            // Host, port and name agree and only the directory differs, so the started file must
            // be matched by the whole server key.
            record.fileSent(ServerKey{ServerA.host, 21, QStringLiteral("/elsewhere")}, name, 2048);
        }
        QVERIFY(settle(record));
        QCOMPARE(recorded.count(), 0);
        // Without a row the file is still due for upload, which is the outcome that matters to the
        // user.
        QCOMPARE(checkOnce(record, ServerA, path), std::optional<bool>(false));
    }

    void hashedIsWhatWasSent()
    {
        // The staged copy is deleted (Delete After Upload) or replaced right
        // after its transfer began: the row still describes the file sent.
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        const QByteArray content = randomBytes(600 * 1024);
        QVERIFY(writeFile(path, content));
        const qint64 size = content.size();
        UploadRecord record(m_path);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        record.fileStarted(ServerA, QStringLiteral("p.htm.joe.pw"), path);
        // Removing the path only takes away the name; the old content lives on as long as a
        // descriptor is open on it. The write that follows creates a separate file, so reading by
        // path would now hash the wrong content.
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, "something else"));
        record.fileSent(ServerA, QStringLiteral("p.htm.joe.pw"), size);
        QVERIFY(recorded.wait(10'000));
        QVERIFY(settle(record));

        RecordStore store;
        QVERIFY(store.open(m_path));
        const auto row = store.find(ServerA, QStringLiteral("p.htm.joe.pw"));
        QVERIFY(row && *row);
        QCOMPARE((*row)->size, size);
        // The hash is compared with the content kept in memory, since the file at that path now
        // says "something else".
        QCOMPARE((*row)->hash, oneShotHash(content));
    }

    // The file is written again in place, same size, new time, before the
    // record's thread has come to it: the row must not describe the new
    // content as sent, or the next upload would take the file as unchanged.
    void rewrittenBeforeItIsReadIsNotRecorded()
    {
        const QString name = QStringLiteral("r.gif.joe.pw");
        const QString path = m_stage + u'/' + name;
        const QByteArray sent = randomBytes(4096);
        QVERIFY(writeFile(path, sent));
        UploadRecord record(m_path);
        record.fileStarted(ServerA, name, path);
        {
            QFile file(path);
            // ReadWrite without Truncate keeps the same file and length, so the descriptor taken
            // by fileStarted() sees the changed bytes too. Holding the file open is no help here,
            // unlike after a removal.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray other = sent;
            other[0] = char(~other[0]);
            QCOMPARE(file.write(other), qint64(other.size()));
            // Moved five seconds ahead so that the time differs for certain. The size is equal, so
            // the time is the only outward sign that the file was rewritten.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }
        record.fileSent(ServerA, name, sent.size());
        QVERIFY(settle(record));

        RecordStore store;
        QVERIFY(store.open(m_path));
        const auto row = store.find(ServerA, name);
        QVERIFY(row);
        // Two outcomes are right, depending on which thread was faster: no row, if the change was
        // noticed, or a row with the hash of the sent bytes, if they were read before the rewrite.
        // A row with the hash of the new content is the one thing ruled out.
        QVERIFY(!*row || (*row)->hash == oneShotHash(sent));
    }

    void heldOpenByTheCaller()
    {
        // The engine hands over the descriptor it sends from; the record must
        // neither move its offset nor need the file to stay in place.
        const QString path = m_stage + QStringLiteral("/q.htm.joe.pw");
        const QByteArray content = randomBytes(300 * 1024);
        QVERIFY(writeFile(path, content));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // An offset other than zero makes both faults visible: a record that moved it, and one
        // that started hashing from it and so missed the first 1000 bytes.
        QCOMPARE(::lseek(fd, 1000, SEEK_SET), off_t(1000));
        UploadRecord record(m_path);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        record.fileStarted(ServerA, QStringLiteral("q.htm.joe.pw"), fd);
        QVERIFY(QFile::remove(path));
        record.fileSent(ServerA, QStringLiteral("q.htm.joe.pw"), content.size());
        QVERIFY(recorded.wait(10'000));
        // A seek by zero from the current position only reports the offset. Duplicated descriptors
        // share one offset, so ordinary reads through a duplicate would have moved it.
        QCOMPARE(::lseek(fd, 0, SEEK_CUR), off_t(1000));
        ::close(fd);
        QVERIFY(settle(record));

        RecordStore store;
        QVERIFY(store.open(m_path));
        const auto row = store.find(ServerA, QStringLiteral("q.htm.joe.pw"));
        QVERIFY(row && *row);
        QCOMPARE((*row)->hash, oneShotHash(content));
    }

    void damagedRecord_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("random bytes, with a journal") << "garbage";
        QTest::newRow("a text file") << "text";
        QTest::newRow("cut short") << "truncated";
        QTest::newRow("another program's database") << "foreign";
        QTest::newRow("a later form of the record") << "version";
        QTest::newRow("a folder") << "folder";
    }
    void damagedRecord()
    {
        QFETCH(QString, damage);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        const QString wal = m_path + QStringLiteral("-wal");
        if (damage == QLatin1String("garbage")) {
            QVERIFY(writeFile(m_path, randomBytes(8192)));
            QVERIFY(writeFile(wal, randomBytes(4096)));
        } else if (damage == QLatin1String("text")) {
            QVERIFY(writeFile(m_path, "host=ftp.example.com\n"));
        } else if (damage == QLatin1String("truncated")) {
            {
                RecordStore store;
                QVERIFY(store.open(m_path));
                for (int i = 0; i < 3000; ++i)
                    QVERIFY(store.put(ServerA, QStringLiteral("file%1.htm.joe.pw").arg(i),
                                      RecordedFile{i, i, randomBytes(16), CurrentDigest,
                                                   QDateTime::currentDateTimeUtc()}));
            }
            QFile::remove(wal);
            QFile::remove(m_path + QStringLiteral("-shm"));
            QFile file(m_path);
            QVERIFY(file.resize(file.size() / 2));
        } else if (damage == QLatin1String("foreign") || damage == QLatin1String("version")) {
            const QString connection = QStringLiteral("foreign-") + damage;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(m_path);
                QVERIFY(db.open());
                QSqlQuery query(db);
                if (damage == QLatin1String("foreign"))
                    QVERIFY(query.exec(QStringLiteral("CREATE TABLE bookmarks (url TEXT)")));
                else
                    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 7")));
                QVERIFY(query.exec(QStringLiteral("CREATE TABLE uploads (x)")));
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        } else {
            QVERIFY(QDir().mkpath(m_path));
        }
        const QByteArray before = readFile(m_path);
        const QByteArray walBefore = readFile(wal);

        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QVERIFY(settle(record));
        QCOMPARE(notices.count(), 1);
        const QString message = notices.first().first().toString();
        QVERIFY2(message.contains(m_path) && message.contains(QStringLiteral("set aside")), qPrintable(message));

        // Nothing is lost: the old record lies under the name the message gives.
        const QStringList aside = QDir(QFileInfo(m_path).absolutePath())
                                      .entryList({QStringLiteral("uploads.sqlite.damaged-*")},
                                                 QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(!aside.isEmpty(), qPrintable(message));
        const QString asidePath = QFileInfo(m_path).absolutePath() + u'/' + aside.first();
        QVERIFY2(message.contains(asidePath), qPrintable(message));
        if (damage == QLatin1String("folder"))
            QVERIFY(QFileInfo(asidePath).isDir());
        else
            QCOMPARE(readFile(asidePath), before);
        if (damage == QLatin1String("garbage"))
            QCOMPARE(readFile(asidePath + QStringLiteral("-wal")), walBefore);

        // ...and the new record works at once.
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(100)));
        QVERIFY(recordSent(record, ServerA, path));
        QCOMPARE(checkOnce(record, ServerA, path), std::optional<bool>(true));
        QCOMPARE(notices.count(), 1);
    }

    void healthyRecordIsKept()
    {
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(100)));
        {
            UploadRecord record(m_path);
            QVERIFY(recordSent(record, ServerA, path));
        }
        // A second object on the same path stands for the next start of the program. It must find
        // the row, report nothing and leave no set-aside copy behind.
        UploadRecord again(m_path);
        QSignalSpy notices(&again, &UploadRecord::notice);
        QCOMPARE(checkOnce(again, ServerA, path), std::optional<bool>(true));
        QCOMPARE(notices.count(), 0);
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList({QStringLiteral("*.damaged-*")}, QDir::AllEntries),
                 QStringList());
    }

    void recordThatCannotBeKept()
    {
        // The state folder's place is taken by a file: no record at all, and
        // every file counts as changed, so the upload sends them all.
        QVERIFY(writeFile(m_dir->path() + QStringLiteral("/state"), "not a folder"));
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(100)));
        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        record.fileStarted(ServerA, QStringLiteral("p.htm.joe.pw"), path);
        record.fileSent(ServerA, QStringLiteral("p.htm.joe.pw"), 100);
        // The answer is "changed", not silence: the helper would give nullopt if the record failed
        // to reply, and an upload waiting for the reply would stall.
        QCOMPARE(checkOnce(record, ServerA, path), std::optional<bool>(false));
        QVERIFY(settle(record));
        QCOMPARE(recorded.count(), 0);
        // A start, a completed file and a check all met the missing record, yet it is told of only
        // once.
        QCOMPARE(notices.count(), 1);
        QVERIFY2(notices.first().first().toString().contains(QStringLiteral("sent as usual")),
                 qPrintable(notices.first().first().toString()));
    }

    // One row of a run that the database refuses costs the others nothing:
    // they are written and told of in order, the refusal is told once, and
    // the refused file is not taken for sent.
    void oneRefusedRowInARun()
    {
        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        QStringList paths;
        for (int i = 0; i < 5; ++i) {
            paths << m_stage + QStringLiteral("/r%1.htm.joe.pw").arg(i);
            QVERIFY(writeFile(paths.last(), randomBytes(300 + i)));
        }
        QVERIFY(recordSent(record, ServerA, paths[0]));
        {
            // A rule inside the database itself that refuses one name, which
            // the record files under its key.
            RecordStore keys;
            QVERIFY(keys.open(m_path));
            const QByteArray refused = keys.nameKey("r2.htm.joe.pw").toHex();
            keys.close();
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuser"));
            db.setDatabaseName(m_path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON uploads"
                                               " WHEN NEW.name_key = X'%1'"
                                               " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                                    .arg(QString::fromLatin1(refused))),
                     qPrintable(query.lastError().text()));
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("refuser"));
        recorded.clear();
        // r1 to r4 in one run: handed over together, well within its delay.
        for (int i = 1; i < 5; ++i) {
            const QString name = QFileInfo(paths[i]).fileName();
            record.fileStarted(ServerA, name, paths[i]);
            record.fileSent(ServerA, name, 300 + i);
        }
        QVERIFY(settle(record));
        QStringList told;
        for (const QList<QVariant> &signal : recorded)
            told << signal.first().toString();
        QCOMPARE(told, (QStringList{"r1.htm.joe.pw", "r3.htm.joe.pw", "r4.htm.joe.pw"}));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(checkOnce(record, ServerA, paths[2]), std::optional<bool>(false));
        for (int i : {0, 1, 3, 4})
            QCOMPARE(checkOnce(record, ServerA, paths[i]), std::optional<bool>(true));
    }

    void recordOnAFullDisk()
    {
        // Rows that cannot be written are told of once, the checks go on
        // answering, and rows are written again once there is room.
        const QString folder = QFileInfo(m_path).absolutePath();
        // The folder has to exist first, as the place to mount on. Everything the record writes
        // then lands in the small file system, while the staged files lie outside it and are
        // unaffected when it fills.
        QVERIFY(QDir().mkpath(folder));
        vurn::test::TmpfsMount mount(folder, "size=256k");
        REQUIRE_MOUNT(mount);
        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QSignalSpy recorded(&record, &UploadRecord::recorded);
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << m_stage + QStringLiteral("/f%1.htm.joe.pw").arg(i);
            QVERIFY(writeFile(paths.last(), randomBytes(100 + i)));
        }
        // Written while there is still room, so that one row exists to be read once the disk is
        // full.
        QVERIFY(recordSent(record, ServerA, paths[0]));

        const QString filler = folder + QStringLiteral("/filler");
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // Each block is flushed, because write() alone may only fill Qt's buffer and report
            // success. The loop ends when the file system takes no more.
            while (file.write(block) == block.size() && file.flush()) {
            }
        }
        for (int i = 1; i < 3; ++i) {
            record.fileStarted(ServerA, QFileInfo(paths[i]).fileName(), paths[i]);
            record.fileSent(ServerA, QFileInfo(paths[i]).fileName(), 100 + i);
        }
        // Reading a row needs no space, so this check must still find f0 unchanged while f1 and f2
        // are failing to be written.
        QCOMPARE(checkOnce(record, ServerA, paths[0]), std::optional<bool>(true));
        QVERIFY(settle(record));
        // The one signal is f0's from before the disk was full. Two files failed after it, but
        // they share a single notice.
        QCOMPARE(recorded.count(), 1);
        QCOMPARE(notices.count(), 1);
        QVERIFY2(notices.first().first().toString().contains(QStringLiteral("upload record")),
                 qPrintable(notices.first().first().toString()));

        QVERIFY(QFile::remove(filler));
        // The same object goes on once there is room; it need not be created again.
        QVERIFY(recordSent(record, ServerA, paths[3]));
        // f1 was not written while the disk was full and is not made up for later. It stays
        // without a row and will simply be sent again.
        QCOMPARE(checkOnce(record, ServerA, paths[1]), std::optional<bool>(false));
        QCOMPARE(notices.count(), 1);
    }

    void damagedRecordThatCannotBeSetAside()
    {
        const QString folder = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        vurn::test::TmpfsMount mount(folder, "size=256k");
        REQUIRE_MOUNT(mount);
        QVERIFY(writeFile(m_path, "not a database"));
        // The bad file is planted first and the file system closed to writing afterwards. The
        // record can then read that the file is no database but can neither rename it nor create a
        // new one.
        QVERIFY(mount.makeReadOnly());
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(100)));
        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QCOMPARE(checkOnce(record, ServerA, path), std::optional<bool>(false));
        QVERIFY(settle(record));
        QCOMPARE(notices.count(), 1);
        const QString message = notices.first().first().toString();
        QVERIFY2(message.contains(QStringLiteral("cannot be set aside")) && message.contains(QStringLiteral("sent as usual")),
                 qPrintable(message));
        // The unusable file must be left exactly as found when it cannot be moved.
        QCOMPARE(readFile(m_path), QByteArray("not a database"));
        QVERIFY(mount.makeWritable());
    }

    // What vurn keeps about uploads is its user's alone, whatever the umask
    // says and whatever an earlier version or the user left: the state
    // folder 0700; the record, SQLite's files beside it and the transfer
    // log 0600. Nobody is told anything when that works.
    void stateIsPrivate_data()
    {
        QTest::addColumn<bool>("wideOpen");
        QTest::newRow("a fresh home") << false;
        QTest::newRow("wide open from before") << true;
    }
    void stateIsPrivate()
    {
        QFETCH(bool, wideOpen);
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", oldState); });
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/home/state")));
        const QString folder = stateFolder();
        const QString record = RecordStore::defaultPath();
        const QString log = TransferLog::defaultPath();
        QStringList files{record, record + QStringLiteral("-wal"), record + QStringLiteral("-shm"), log};
        if (wideOpen) {
            QVERIFY(writeEarlierRecord({{"a.htm.joe.pw", "a"}}, record));
            QVERIFY(writeFile(log, "an earlier session\n"));
            files.append(log + QStringLiteral(".1"));
            QVERIFY(writeFile(files.constLast(), "an older session\n"));
            for (const QString &path : files)
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        }
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(100)));

        const mode_t umask = ::umask(0);
        const auto restoreMask = qScopeGuard([umask] { ::umask(umask); });
        UploadRecord uploadRecord(record);
        TransferLog transferLog(log);
        QSignalSpy notices(&uploadRecord, &UploadRecord::notice);
        QSignalSpy logFailures(&transferLog, &TransferLog::failed);
        QVERIFY(recordSent(uploadRecord, ServerA, path));
        transferLog.note(QStringLiteral("a line"));
        QVERIFY(transferLog.flush());
        QCOMPARE(modeOf(folder), 0700);
        for (const QString &file : files)
            QVERIFY2(modeOf(file) == 0600, qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(file), 0, 8)));
        QVERIFY(settle(uploadRecord));
        QCOMPARE(notices.count(), 0);
        QCOMPARE(logFailures.count(), 0);
        if (!wideOpen) // the folders above it that had to be made too
            QCOMPARE(modeOf(QFileInfo(folder).absolutePath()), 0700);
    }

    // A file of the state that stays open to others, here a log that is
    // append-only and so keeps its mode, is told of once in a run, however
    // many times it is opened; the log is written all the same, and the
    // record beside it, which is private, says nothing.
    void stateThatStaysOpenIsToldOnce()
    {
        const QString folder = QFileInfo(m_path).absolutePath();
        const QString logPath = folder + QStringLiteral("/transfers.log");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(logPath, "an earlier session\n"));
        QCOMPARE(::chmod(QFile::encodeName(logPath).constData(), 0666), 0);
        AppendOnly appendOnly(logPath);
        if (!appendOnly.set())
            QSKIP("the attributes of a file cannot be changed here (no CAP_LINUX_IMMUTABLE, or the file system)");
        const QString path = m_stage + QStringLiteral("/p.htm.joe.pw");
        QVERIFY(writeFile(path, randomBytes(100)));

        UploadRecord record(m_path);
        QSignalSpy notices(&record, &UploadRecord::notice);
        QVERIFY(recordSent(record, ServerA, path));
        for (int run = 0; run < 2; ++run) {
            TransferLog log(logPath);
            QSignalSpy failures(&log, &TransferLog::failed);
            log.note(QStringLiteral("line %1").arg(run));
            QVERIFY(log.flush());
            QCoreApplication::processEvents(); // the log tells from its thread
            QCOMPARE(failures.count(), run == 0 ? 1 : 0);
            if (run == 0) {
                const QString told = failures.first().first().toString();
                QVERIFY2(told.contains(QStringLiteral("could not be made private")) && told.contains(logPath),
                         qPrintable(told));
            }
        }
        QVERIFY(readFile(logPath).contains("line 1"));
        QVERIFY(settle(record));
        QCOMPARE(notices.count(), 0);
        QCOMPARE(modeOf(folder), 0700);
    }

    void defaultPath_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/srv/state") << "/srv/state/vurn/uploads.sqlite";
        QTest::newRow("unset") << QByteArray() << "HOME/.local/state/vurn/uploads.sqlite";
        // The XDG rules accept only absolute paths in this variable, so a relative one is treated
        // as if it were not set.
        QTest::newRow("relative, so ignored") << QByteArray("state") << "HOME/.local/state/vurn/uploads.sqlite";
    }
    void defaultPath()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_dir->path()));
        // A null array, not merely an empty one, marks the row in which the variable is absent.
        if (stateHome.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        const QString path = RecordStore::defaultPath();
        qputenv("XDG_STATE_HOME", oldState);
        qputenv("HOME", oldHome);
        // Compared only after the environment calls, because a failing QCOMPARE returns at once
        // and would leave HOME pointing into the temporary folder. "HOME" in the expected text is
        // replaced by that folder, which is known only at run time.
        QCOMPARE(path, QString(expected).replace(QStringLiteral("HOME"), m_dir->path()));
    }

private:
    // The record as an earlier form wrote it (1: names in clear, 2: names
    // keyed, both BLAKE2b without saying so), for these staged files of
    // m_stage, sent to ServerA as they are now (and the first to ServerB
    // too), left as a killed run leaves it: the database with its
    // write-ahead log.
    [[nodiscard]] bool writeEarlierRecord(const QList<FixtureFile> &files, const QString &recordPath, int form = 1) const
    {
        const QString fixture = m_dir->path() + QStringLiteral("/earlier/uploads.sqlite");
        const QString connection = QStringLiteral("earlier");
        bool written = QDir().mkpath(QFileInfo(fixture).absolutePath()) && QDir().mkpath(QFileInfo(recordPath).absolutePath());
        // The second form filed each row under the key of its name, made
        // with the user's key as today's record makes it.
        RecordStore keys;
        if (form == 2)
            written = written && keys.open(m_dir->path() + QStringLiteral("/keys/uploads.sqlite")).has_value();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(fixture);
            written = written && db.open();
            QSqlQuery query(db);
            const QString nameColumn = form == 1 ? QStringLiteral("name TEXT") : QStringLiteral("name_key BLOB");
            const QStringList script{
                QStringLiteral("PRAGMA journal_mode = WAL"),
                QStringLiteral("CREATE TABLE uploads ("
                               " host TEXT NOT NULL, port INTEGER NOT NULL, directory TEXT NOT NULL, %1 NOT NULL,"
                               " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL,"
                               " uploaded_ms INTEGER NOT NULL,"
                               " PRIMARY KEY (host, port, directory, %2)) WITHOUT ROWID")
                    .arg(nameColumn, nameColumn.section(u' ', 0, 0)),
                QStringLiteral("PRAGMA user_version = %1").arg(form),
            };
            for (const QString &statement : script)
                written = written && query.exec(statement);
            written = written && query.prepare(QStringLiteral("INSERT INTO uploads VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            const auto insert = [&](const ServerKey &server, const QString &name, const QByteArray &content,
                                    const QByteArray &path) {
                const QVariant filed = form == 1 ? QVariant(name) : QVariant(keys.nameKey(name.toUtf8()));
                for (const QVariant &value : {QVariant(server.host), QVariant(int(server.port)), QVariant(server.directory),
                                              filed, QVariant(qint64(content.size())), QVariant(mtimeNs(path)),
                                              QVariant(blake2b(content)), QVariant(qint64(1'600'000'000'000))})
                    query.addBindValue(value);
                return query.exec();
            };
            for (const FixtureFile &file : files)
                written = written && insert(ServerA, file.name(), file.content, file.path(m_stage));
            written = written && insert(ServerB, files.first().name(), files.first().content, files.first().path(m_stage));
            query.finish();
            // Copied while still open: the rows are in the log, not yet in
            // the database.
            written = written && readFile(fixture + QStringLiteral("-wal")).contains(blake2b(files.first().content));
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                written = written && QFile::copy(fixture + suffix, recordPath + suffix);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return written;
    }

    // The record's files as a program killed now would leave them: the
    // database and its write-ahead log, copied to `copy`.
    [[nodiscard]] bool copyAsKilled(const QString &copy) const
    {
        // The record stays open during the copy, because closing it could fold the log into the
        // database and hide what a kill would leave. Callers first wait until the rows are
        // reported, so that the two files are not copied while being written. QFile::copy()
        // refuses an existing target, so `copy` must be a new name.
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(m_path, copy))
            return false;
        const QString wal = m_path + QStringLiteral("-wal");
        // A missing log is no failure, as everything is then in the database itself. The
        // shared-memory file is left out because SQLite rebuilds it from the log.
        return !QFileInfo::exists(wal) || QFile::copy(wal, copy + QStringLiteral("-wal"));
    }

    // Owns the folder that the other two paths lie in; destroying it deletes the folder and its
    // content.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_stage;
    QString m_path;
};

VURN_CORE_TEST_MAIN(TestUploadRecord)
#include "tst_uploadrecord.moc"
