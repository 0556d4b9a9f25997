// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/uploadrecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include "core/filenames.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("vurn::UploadRecord", text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

constexpr int SchemaVersion = 1;
constexpr qsizetype HashChunk = 256 * 1024;

const QString CreateTable = QStringLiteral(
    "CREATE TABLE uploads ("
    " host TEXT NOT NULL, port INTEGER NOT NULL, directory TEXT NOT NULL, name TEXT NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL, uploaded_ms INTEGER NOT NULL,"
    " PRIMARY KEY (host, port, directory, name)) WITHOUT ROWID");
const QString SelectRow = QStringLiteral(
    "SELECT size, mtime_ns, hash, uploaded_ms FROM uploads"
    " WHERE host = ? AND port = ? AND directory = ? AND name = ?");
const QString SelectServer = QStringLiteral(
    "SELECT name, size, mtime_ns FROM uploads WHERE host = ? AND port = ? AND directory = ?");
const QString UpsertRow = QStringLiteral(
    "INSERT INTO uploads (host, port, directory, name, size, mtime_ns, hash, uploaded_ms)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (host, port, directory, name) DO UPDATE SET"
    " size = excluded.size, mtime_ns = excluded.mtime_ns, hash = excluded.hash,"
    " uploaded_ms = excluded.uploaded_ms");

std::atomic<quint64> connectionCounter{0};

// The size and time of the regular file name in the open folder, nothing
// for anything else. A stat by name in an open folder walks no path.
std::optional<FileFacts> factsAt(int folderFd, const char *name)
{
    struct stat st {};
    if (::fstatat(folderFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileFacts{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Runs work(from, to) over slices of [0, count) on a few threads for a big
// count: a check of thousands of files spends its time in the kernel's
// look-up of each name, which runs side by side.
template <typename Work>
void inSlices(size_t count, const Work &work)
{
    constexpr size_t PerThread = 1024;
    constexpr size_t MostThreads = 8;
    const size_t threads = std::min({MostThreads, size_t(std::max(1u, std::thread::hardware_concurrency())),
                                     (count + PerThread - 1) / PerThread});
    if (threads <= 1) {
        work(size_t(0), count);
        return;
    }
    const size_t share = (count + threads - 1) / threads;
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        const size_t from = std::min(count, t * share);
        const size_t to = std::min(count, from + share);
        try {
            helpers.emplace_back([&work, from, to] { work(from, to); });
        } catch (const std::system_error &) {
            // No thread to be had: this one does the slice itself.
            work(from, to);
        }
    }
    work(size_t(0), std::min(count, share));
    for (std::thread &helper : helpers)
        helper.join();
}

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString queryError(const QSqlQuery &query)
{
    return query.lastError().text();
}

} // namespace

Likeness compareWithRecord(const std::optional<RecordedFile> &recorded, const FileFacts &now)
{
    if (!recorded || recorded->size != now.size)
        return Likeness::Changed;
    if (recorded->mtimeNs == now.mtimeNs)
        return Likeness::Unchanged;
    return Likeness::HashNeeded;
}

Result<FileFacts> factsOfOpenFile(int fd, const QString &pathForMessages)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(translate("Cannot read the details of %1: %2").arg(pathForMessages, systemError(errno)));
    if (!S_ISREG(st.st_mode))
        return failure(translate("%1 is not a regular file.").arg(pathForMessages));
    return FileFacts{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<QByteArray> hashOpenFile(int fd, const QString &pathForMessages)
{
    if (!sodiumReady())
        return failure(translate("The hashing library could not be started."));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, HashBytes);
    QByteArray chunk(HashChunk, Qt::Uninitialized);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, chunk.data(), size_t(chunk.size()), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(translate("Cannot read %1: %2").arg(pathForMessages, systemError(errno)));
        }
        if (got == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                  quint64(got));
        offset += got;
    }
    QByteArray hash(HashBytes, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(hash.data()), HashBytes);
    return hash;
}

Result<QByteArray> hashFile(const QString &path)
{
    // Non-blocking, so that a FIFO put in a file's place cannot hold the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure(translate("Cannot open %1: %2").arg(path, systemError(errno)));
    auto facts = factsOfOpenFile(fd, path);
    auto hash = facts ? hashOpenFile(fd, path) : tl::unexpected(facts.error());
    ::close(fd);
    return hash;
}

RecordStore::RecordStore()
    : m_connection(QStringLiteral("vurn-upload-record-%1").arg(++connectionCounter))
{
}

RecordStore::~RecordStore()
{
    close();
}

QString stateFolder()
{
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/vurn");
}

QString RecordStore::defaultPath()
{
    return stateFolder() + QStringLiteral("/uploads.sqlite");
}

bool RecordStore::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

void RecordStore::close()
{
    m_select.reset();
    m_upsert.reset();
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Result<QString> RecordStore::open(const QString &path)
{
    close();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failure(translate("Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)."));
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failure(translate("Cannot make the folder %1.").arg(folder));

    const Status first = openAt(path);
    if (first)
        return QString();
    const Result<QString> aside = setAside(path, first.error().message);
    if (!aside)
        return aside;
    const Status second = openAt(path);
    if (!second)
        return failure(translate("Cannot begin a new upload record %1: %2").arg(path, second.error().message));
    return aside;
}

Status RecordStore::openAt(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return failure(translate("it is not a file"));
    // A record found damaged must be set aside as it was found: opened for
    // writing, SQLite would already have discarded a journal it cannot use.
    if (info.exists()) {
        Status looked = connect(path, true);
        const Result<int> version = looked ? inspect() : tl::unexpected(looked.error());
        close();
        if (!version)
            return tl::unexpected(version.error());
    }
    Status opened = connect(path, false);
    const Result<int> version = opened ? inspect() : tl::unexpected(opened.error());
    const Status prepared = version ? prepare(*version) : tl::unexpected(version.error());
    if (!prepared)
        close();
    return prepared;
}

Status RecordStore::connect(const QString &path, bool readOnly)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Another copy of the program may be writing a row.
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")
                                  : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (db.open())
        return {};
    const QString why = db.lastError().text();
    db = QSqlDatabase();
    close();
    return failure(why);
}

Result<int> RecordStore::inspect()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())
        return failure(queryError(query));
    if (query.value(0).toString() != QLatin1String("ok"))
        return failure(translate("it is damaged (%1)").arg(query.value(0).toString()));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failure(queryError(query));
    const int version = query.value(0).toInt();
    if (version == 0) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
            return failure(queryError(query));
        if (query.value(0).toInt() != 0)
            return failure(translate("it holds something other than an upload record"));
        return 0;
    }
    if (version != SchemaVersion)
        return failure(translate("it was written in another form (version %1)").arg(version));
    if (!query.exec(QStringLiteral("SELECT host, port, directory, name, size, mtime_ns, hash, uploaded_ms"
                                   " FROM uploads LIMIT 0")))
        return failure(translate("it holds something other than an upload record"));
    return version;
}

Status RecordStore::prepare(int version)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (version == 0) {
        if (!db.transaction())
            return failure(db.lastError().text());
        if (!query.exec(CreateTable) || !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion))) {
            const QString why = queryError(query);
            query.finish();
            db.rollback();
            return failure(why);
        }
        if (!db.commit())
            return failure(db.lastError().text());
    }
    // A commit then costs no flush to disk, yet survives the program being
    // killed; only a power cut may take the last rows.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return failure(queryError(query));
    return {};
}

Result<QString> RecordStore::setAside(const QString &path, const QString &why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return failure(translate("The upload record %1 cannot be read (%2) and cannot be set aside: %3")
                           .arg(path, why, systemError(errno)));
    // The journal of a set-aside record must go with it: left in place, it
    // would be played into the new record.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (QFileInfo::exists(path + suffix))
            ::rename(QFile::encodeName(path + suffix).constData(), QFile::encodeName(aside + suffix).constData());
    }
    return translate("The upload record %1 could not be read (%2). It has been set aside as %3 and a new "
                     "record begun, so files the server already has may be sent again.")
        .arg(path, why, aside);
}

Result<std::optional<RecordedFile>> RecordStore::find(const ServerKey &server, const QString &stagedName)
{
    if (!isOpen())
        return failure(translate("The upload record is not open."));
    if (!m_select) {
        auto prepared = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        prepared->setForwardOnly(true);
        if (!prepared->prepare(SelectRow))
            return failure(translate("Cannot read the upload record: %1").arg(queryError(*prepared)));
        m_select = std::move(prepared);
    }
    QSqlQuery &query = *m_select;
    query.bindValue(0, server.host);
    query.bindValue(1, int(server.port));
    query.bindValue(2, server.directory);
    query.bindValue(3, stagedName);
    if (!query.exec())
        return failure(translate("Cannot read the upload record: %1").arg(queryError(query)));
    if (!query.next()) {
        query.finish();
        return std::optional<RecordedFile>();
    }
    RecordedFile file;
    file.size = query.value(0).toLongLong();
    file.mtimeNs = query.value(1).toLongLong();
    file.hash = query.value(2).toByteArray();
    file.uploaded = QDateTime::fromMSecsSinceEpoch(query.value(3).toLongLong(), Qt::UTC);
    // Finished at once, so that the read holds no lock a writer waits for.
    query.finish();
    return std::optional<RecordedFile>(file);
}

Result<QHash<QString, FileFacts>> RecordStore::findAll(const ServerKey &server)
{
    if (!isOpen())
        return failure(translate("The upload record is not open."));
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.prepare(SelectServer))
        return failure(translate("Cannot read the upload record: %1").arg(queryError(query)));
    query.bindValue(0, server.host);
    query.bindValue(1, int(server.port));
    query.bindValue(2, server.directory);
    if (!query.exec())
        return failure(translate("Cannot read the upload record: %1").arg(queryError(query)));
    QHash<QString, FileFacts> files;
    while (query.next())
        files.insert(query.value(0).toString(), FileFacts{query.value(1).toLongLong(), query.value(2).toLongLong()});
    if (query.lastError().isValid())
        return failure(translate("Cannot read the upload record: %1").arg(queryError(query)));
    query.finish();
    return files;
}

Result<std::optional<ServerKey>> RecordStore::lastServer()
{
    if (!isOpen())
        return failure(translate("The upload record is not open."));
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT host, port, directory FROM uploads ORDER BY uploaded_ms DESC LIMIT 1")))
        return failure(translate("Cannot read the upload record: %1").arg(queryError(query)));
    std::optional<ServerKey> server;
    if (query.next())
        server = ServerKey{query.value(0).toString(), quint16(query.value(1).toUInt()), query.value(2).toString()};
    query.finish();
    return server;
}

Result<qint64> RecordStore::changeCount()
{
    if (!isOpen())
        return failure(translate("The upload record is not open."));
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return failure(translate("Cannot read the upload record: %1").arg(queryError(query)));
    const qint64 count = query.value(0).toLongLong();
    query.finish();
    return count;
}

Status RecordStore::put(const ServerKey &server, const QString &stagedName, const RecordedFile &file)
{
    return put(RecordRow{server, stagedName, file});
}

Status RecordStore::put(const RecordRow &row)
{
    if (!isOpen())
        return failure(translate("The upload record is not open."));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return failure(translate("Cannot write to the upload record: %1").arg(db.lastError().text()));
    if (const std::optional<QString> why = upsert(row)) {
        db.rollback();
        return failure(translate("Cannot write to the upload record: %1").arg(*why));
    }
    if (!db.commit()) {
        const QString why = db.lastError().text();
        db.rollback();
        return failure(translate("Cannot write to the upload record: %1").arg(why));
    }
    return {};
}

std::optional<QString> RecordStore::upsert(const RecordRow &row)
{
    if (!m_upsert) {
        auto prepared = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        if (!prepared->prepare(UpsertRow))
            return queryError(*prepared);
        m_upsert = std::move(prepared);
    }
    QSqlQuery &query = *m_upsert;
    query.bindValue(0, row.server.host);
    query.bindValue(1, int(row.server.port));
    query.bindValue(2, row.server.directory);
    query.bindValue(3, row.stagedName);
    query.bindValue(4, row.file.size);
    query.bindValue(5, row.file.mtimeNs);
    query.bindValue(6, row.file.hash);
    query.bindValue(7, row.file.uploaded.toMSecsSinceEpoch());
    const bool done = query.exec();
    const std::optional<QString> why = done ? std::nullopt : std::optional<QString>(queryError(query));
    query.finish();
    return why;
}

// Lives on the record's thread; every member runs there, in the order the
// calls were made.
class UploadRecord::Worker
{
public:
    explicit Worker(UploadRecord *record)
        : m_record(record)
    {
    }

    void open(const QString &path)
    {
        const Result<QString> opened = m_store.open(path);
        if (!opened)
            tell(translate("The upload record cannot be kept: %1 Files are sent as usual.").arg(opened.error().message));
        else if (!opened->isEmpty())
            tell(*opened);
        // Most uploads go where the last one went: its rows are read now,
        // while nobody waits for them.
        if (m_store.isOpen()) {
            if (const Result<std::optional<ServerKey>> last = m_store.lastServer(); last && *last)
                rowsOf(**last);
        }
    }

    void check(quint64 ticket, const ServerKey &server, const QString &name, const QString &path)
    {
        const bool unchanged = m_store.isOpen() && isUnchanged(server, name, path);
        post([record = m_record, ticket, unchanged] { emit record->checked(ticket, unchanged); });
    }

    void prefetch(const ServerKey &server)
    {
        if (m_store.isOpen())
            rowsOf(server);
    }

    void checkAll(quint64 ticket, const ServerKey &server, const QList<StagedFile> &files)
    {
        QList<qint64> answers(files.size(), -1);
        const QHash<QByteArray, FileFacts> *rows = m_store.isOpen() ? rowsOf(server) : nullptr;
        if (rows && !rows->isEmpty()) {
            // Each file looked up and looked at in its slice; the few whose
            // content must be compared are left for this thread, which owns
            // the record's connection.
            std::vector<qint64> hashNeeded(size_t(files.size()), -1);
            qint64 *const answer = answers.data(); // written from every slice, one element each
            inSlices(size_t(files.size()), [&](size_t from, size_t to) {
                QByteArray folder;
                int folderFd = -1;
                for (size_t i = from; i < to; ++i) {
                    const StagedFile &file = files.at(qsizetype(i));
                    const QByteArrayView name = file.stagedName();
                    // A look-up key over the bytes where they are, copying nothing.
                    const QByteArray raw = QByteArray::fromRawData(name.data(), name.size());
                    // The record keeps names as display text: a name in UTF-8
                    // is its own key, any other is looked up as it is shown.
                    auto row = rows->constFind(raw);
                    if (row == rows->cend()) {
                        const QByteArray shown = displayName(raw).toUtf8();
                        if (shown != raw)
                            row = rows->constFind(shown);
                    }
                    if (row == rows->cend())
                        continue;
                    std::optional<FileFacts> now;
                    if (file.hasFolder()) {
                        const QByteArrayView dir = file.folder();
                        if (folderFd < 0 || dir != folder) {
                            if (folderFd >= 0)
                                ::close(folderFd);
                            folder = dir.isEmpty() ? QByteArray("/") : dir.toByteArray();
                            folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        }
                        if (folderFd >= 0)
                            now = factsAt(folderFd, file.stagedNameData());
                    } else {
                        now = factsAt(AT_FDCWD, file.pathData());
                    }
                    if (!now)
                        continue;
                    switch (compareWithRecord(RecordedFile{row->size, row->mtimeNs, {}, {}}, *now)) {
                    case Likeness::Unchanged:
                        answer[i] = now->size;
                        break;
                    case Likeness::Changed:
                        break;
                    case Likeness::HashNeeded:
                        hashNeeded[i] = now->size;
                        break;
                    }
                }
                if (folderFd >= 0)
                    ::close(folderFd);
            });
            for (qsizetype i = 0; i < files.size(); ++i) {
                if (hashNeeded[size_t(i)] >= 0
                    && isUnchanged(server, displayName(files.at(i).stagedName()), QFile::decodeName(files.at(i).localPath())))
                    answers[i] = hashNeeded[size_t(i)];
            }
        }
        post([record = m_record, ticket, answers] { emit record->checkedAll(ticket, answers); });
    }

    // A run of what sessions said of their files, in order. The rows of the
    // files sent in it are written at its end, which is a moment after the
    // first of them was handed over: a killed program loses at most the
    // rows of that moment.
    void files(std::vector<FileEvent> &events)
    {
        for (FileEvent &event : events) {
            if (event.server)
                m_eventServer = std::move(*event.server);
            switch (event.kind) {
            case FileEvent::Kind::Started:
                started(m_eventServer, event.name, event.fd, event.atStart);
                break;
            case FileEvent::Kind::Sent:
                sent(m_eventServer, event.name, event.bytes);
                break;
            case FileEvent::Kind::Failed:
                failed(m_eventServer, event.name);
                break;
            }
        }
        writeRows();
    }

    void settle()
    {
        post([record = m_record] { emit record->settled(); });
    }

    void finish()
    {
        m_store.close();
    }

private:
    // A file whose sending has begun: what it was then, and its hash where
    // one content was read.
    struct Pending {
        ServerKey server;
        QString name;
        FileFacts facts;
        QByteArray hash;
        bool usable = false;
    };

    // `before` is the file as it was when its sending began, taken on the
    // caller's thread: this thread may come to the file only after it has
    // been written again, and must then not record the new content as sent.
    void started(const ServerKey &server, const QString &name, int fd, const std::optional<FileFacts> &before)
    {
        failed(server, name);
        Pending pending{server, name, {}, {}, false};
        if (fd >= 0) {
            const auto same = [&before](const Result<FileFacts> &now) {
                return now && now->size == before->size && now->mtimeNs == before->mtimeNs;
            };
            if (before && same(factsOfOpenFile(fd, name))) {
                const Result<QByteArray> hash = hashOpenFile(fd, name);
                // A file written to while it was read has no one content to record.
                if (hash && same(factsOfOpenFile(fd, name))) {
                    pending.facts = *before;
                    pending.hash = *hash;
                    pending.usable = true;
                }
            }
            ::close(fd);
        }
        m_pending.push_back(std::move(pending));
    }

    void sent(const ServerKey &server, const QString &name, qint64 bytes)
    {
        const auto found = findPending(server, name);
        if (found == m_pending.end())
            return;
        const Pending pending = std::move(*found);
        m_pending.erase(found);
        if (!pending.usable || pending.facts.size != bytes || !m_store.isOpen())
            return;
        m_rows.push_back(RecordRow{server, name,
                                   RecordedFile{pending.facts.size, pending.facts.mtimeNs, pending.hash,
                                                QDateTime::currentDateTimeUtc()}});
    }

    void failed(const ServerKey &server, const QString &name)
    {
        const auto found = findPending(server, name);
        if (found != m_pending.end())
            m_pending.erase(found);
    }

    // A session has one file under way on each of its connections: a few
    // entries, looked through from the newest.
    std::vector<Pending>::iterator findPending(const ServerKey &server, const QString &name)
    {
        for (auto pending = m_pending.end(); pending != m_pending.begin();) {
            --pending;
            if (pending->name == name && pending->server == server)
                return pending;
        }
        return m_pending.end();
    }

    // The rows of the run, each in its own transaction, as its file was
    // sent: one bad row costs the others nothing, and what got through is
    // kept whatever comes after.
    void writeRows()
    {
        if (m_rows.empty())
            return;
        QStringList names;
        names.reserve(qsizetype(m_rows.size()));
        for (const RecordRow &row : m_rows) {
            if (written(put(row)))
                names.append(row.stagedName);
        }
        m_rows.clear();
        if (!names.isEmpty()) {
            // One call back for the run, not one per row.
            post([record = m_record, names] {
                for (const QString &name : names)
                    emit record->recorded(name);
            });
        }
    }

    bool isUnchanged(const ServerKey &server, const QString &name, const QString &path)
    {
        const auto row = m_store.find(server, name);
        if (!row) {
            report(row.error());
            return false;
        }
        if (!*row)
            return false;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool unchanged = false;
        const Result<FileFacts> facts = factsOfOpenFile(fd, path);
        if (facts) {
            switch (compareWithRecord(**row, *facts)) {
            case Likeness::Unchanged:
                unchanged = true;
                break;
            case Likeness::Changed:
                break;
            case Likeness::HashNeeded: {
                const Result<QByteArray> hash = hashOpenFile(fd, path);
                const Result<FileFacts> after = factsOfOpenFile(fd, path);
                unchanged = hash && *hash == (*row)->hash && after && after->mtimeNs == facts->mtimeNs
                            && after->size == facts->size;
                if (unchanged) {
                    // The same content under a new time: remember the time, so
                    // that the next check needs no hash.
                    RecordedFile refreshed = **row;
                    refreshed.mtimeNs = facts->mtimeNs;
                    written(put(RecordRow{server, name, refreshed}));
                }
                break;
            }
            }
        }
        ::close(fd);
        return unchanged;
    }

    // The first failure of a run of them is told, not every one.
    bool written(const Status &status)
    {
        if (!status) {
            report(status.error());
            return false;
        }
        m_toldFailure = false;
        return true;
    }

    void report(const Error &error)
    {
        if (!m_toldFailure)
            tell(error.message);
        m_toldFailure = true;
    }

    void tell(const QString &message)
    {
        post([record = m_record, message] { emit record->notice(message); });
    }

    template <typename F>
    void post(F &&f)
    {
        QMetaObject::invokeMethod(m_record, std::forward<F>(f), Qt::QueuedConnection);
    }

    // The server's rows, read once and kept up to date with this record's
    // own writes; read again when another program has written.
    const QHash<QByteArray, FileFacts> *rowsOf(const ServerKey &server)
    {
        const Result<qint64> count = m_store.changeCount();
        if (!count) {
            m_cache.reset();
            report(count.error());
            return nullptr;
        }
        if (m_cache && m_cache->server == server && m_cache->changeCount == *count)
            return &m_cache->rows;
        m_cache.reset();
        Result<QHash<QString, FileFacts>> rows = m_store.findAll(server);
        if (!rows) {
            report(rows.error());
            return nullptr;
        }
        QHash<QByteArray, FileFacts> byName;
        byName.reserve(rows->size());
        for (auto row = rows->cbegin(); row != rows->cend(); ++row)
            byName.insert(row.key().toUtf8(), row.value());
        m_cache = Cache{server, *count, std::move(byName)};
        return &m_cache->rows;
    }

    Status put(const RecordRow &row)
    {
        const Status done = m_store.put(row);
        if (m_cache && m_cache->server == row.server) {
            if (done)
                m_cache->rows.insert(row.stagedName.toUtf8(), FileFacts{row.file.size, row.file.mtimeNs});
            else
                m_cache.reset(); // what the record now holds is not known
        }
        return done;
    }

    struct Cache {
        ServerKey server;
        qint64 changeCount = 0;
        QHash<QByteArray, FileFacts> rows; // by the UTF-8 of the name
    };

    UploadRecord *m_record;
    RecordStore m_store;
    std::optional<Cache> m_cache;
    ServerKey m_eventServer;
    std::vector<Pending> m_pending;
    std::vector<RecordRow> m_rows; // of the run under way
    bool m_toldFailure = false;
};

UploadRecord::UploadRecord(const QString &path, QObject *parent)
    : QObject(parent)
    , m_worker(std::make_unique<Worker>(this))
    // Waking the record's thread for every file would cost a session of
    // small files more than the rows themselves: the jobs wait a moment, or
    // until a batch has gathered. Answers someone waits for go at once.
    , m_thread(std::make_unique<JobThread>(QStringLiteral("upload record"), HandOverDelayMs, HandOverBatch))
    , m_files(std::make_unique<ItemRun<FileEvent>>(
          *m_thread, FileRunMost, [worker = m_worker.get()](std::vector<FileEvent> &events) { worker->files(events); }))
{
    hand([path](Worker &worker) { worker.open(path); });
    handOver();
}

UploadRecord::~UploadRecord()
{
    // Behind everything handed over before, so those rows are written.
    hand([](Worker &worker) { worker.finish(); });
    m_thread.reset();
}

void UploadRecord::hand(std::function<void(Worker &)> job)
{
    m_thread->hand([worker = m_worker.get(), job = std::move(job)] { job(*worker); });
}

void UploadRecord::handOver()
{
    m_thread->handOver();
}

quint64 UploadRecord::check(const ServerKey &server, const QString &stagedName, const QString &localPath)
{
    const quint64 ticket = ++m_nextTicket;
    hand([ticket, server, stagedName, localPath](Worker &worker) {
        worker.check(ticket, server, stagedName, localPath);
    });
    handOver();
    return ticket;
}

quint64 UploadRecord::checkAll(const ServerKey &server, const QList<StagedFile> &files)
{
    const quint64 ticket = ++m_nextTicket;
    hand([ticket, server, files](Worker &worker) { worker.checkAll(ticket, server, files); });
    return ticket;
}

void UploadRecord::prefetch(const ServerKey &server)
{
    // At once rather than with the rest of this pass: the sooner the read
    // begins, the likelier it is done when the check comes.
    hand([server](Worker &worker) { worker.prefetch(server); });
    handOver();
}

void UploadRecord::handFile(FileEvent::Kind kind, const ServerKey &server, const QString &name, int fd,
                            std::optional<FileFacts> atStart, qint64 bytes)
{
    FileEvent event{kind, std::nullopt, name, fd, atStart, bytes};
    // A session names the same server for each of its files: the record's
    // thread is told it once.
    if (!m_filesServer || !(*m_filesServer == server)) {
        m_filesServer = server;
        event.server = server;
    }
    m_files->add(std::move(event));
}

void UploadRecord::fileStarted(const ServerKey &server, const QString &stagedName, const QString &localPath)
{
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Nothing to hash; the send fails on its own, and a later fileSent()
        // finds no usable entry.
        handFile(FileEvent::Kind::Started, server, stagedName);
        return;
    }
    const Result<FileFacts> atStart = factsOfOpenFile(fd, localPath);
    handFile(FileEvent::Kind::Started, server, stagedName, fd,
             atStart ? std::optional<FileFacts>(*atStart) : std::nullopt);
}

void UploadRecord::fileStarted(const ServerKey &server, const QString &stagedName, const StagedFile &file)
{
    // Opened from the bytes of the path, which the file list holds already.
    const int fd = ::open(file.pathData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        handFile(FileEvent::Kind::Started, server, stagedName);
        return;
    }
    const Result<FileFacts> atStart = factsOfOpenFile(fd, QString());
    handFile(FileEvent::Kind::Started, server, stagedName, fd,
             atStart ? std::optional<FileFacts>(*atStart) : std::nullopt);
}

void UploadRecord::fileStarted(const ServerKey &server, const QString &stagedName, int openFd)
{
    const int fd = ::fcntl(openFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        handFile(FileEvent::Kind::Started, server, stagedName);
        return;
    }
    const Result<FileFacts> atStart = factsOfOpenFile(fd, stagedName);
    handFile(FileEvent::Kind::Started, server, stagedName, fd,
             atStart ? std::optional<FileFacts>(*atStart) : std::nullopt);
}

void UploadRecord::fileStarted(const ServerKey &server, const QString &stagedName, int openFd,
                               const FileFacts &atStart)
{
    // The one system call this costs the caller: the descriptor may be
    // closed long before the record's thread comes to the file.
    const int fd = ::fcntl(openFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        handFile(FileEvent::Kind::Started, server, stagedName);
        return;
    }
    handFile(FileEvent::Kind::Started, server, stagedName, fd, atStart);
}

void UploadRecord::fileSent(const ServerKey &server, const QString &stagedName, qint64 bytes)
{
    handFile(FileEvent::Kind::Sent, server, stagedName, -1, std::nullopt, bytes);
}

void UploadRecord::fileFailed(const ServerKey &server, const QString &stagedName)
{
    handFile(FileEvent::Kind::Failed, server, stagedName);
}

void UploadRecord::settle()
{
    hand([](Worker &worker) { worker.settle(); });
    handOver();
}

} // namespace vurn
