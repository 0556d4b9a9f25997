// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/recordstore.h"

#include "core/passwordprotection.h"
#include "core/privatefolder.h"
#include "core/programfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// 1 kept each staged name as it was; 2 keeps the key of each name instead;
// 3 says of each row which digest its hash is, since rows of 2 hold BLAKE2b
// and new rows XXH3.
constexpr int NamesInClear = 1;
constexpr int NamesKeyed = 2;
constexpr int SchemaVersion = 3;

const QString CreateTable = QStringLiteral(
    "CREATE TABLE %1 ("
    " host TEXT NOT NULL, port INTEGER NOT NULL, directory TEXT NOT NULL, name_key BLOB NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL, uploaded_ms INTEGER NOT NULL,"
    " digest INTEGER NOT NULL,"
    " PRIMARY KEY (host, port, directory, name_key)) WITHOUT ROWID");
const QString Columns = QStringLiteral("host, port, directory, name_key, size, mtime_ns, hash, uploaded_ms, digest");
const QString ColumnsKeyed = QStringLiteral("host, port, directory, name_key, size, mtime_ns, hash, uploaded_ms");
const QString ColumnsInClear = QStringLiteral("host, port, directory, name, size, mtime_ns, hash, uploaded_ms");
// Every row of the earlier forms holds BLAKE2b; the column is there for
// the rows that follow.
const QString AddDigest =
    QStringLiteral("ALTER TABLE uploads ADD COLUMN digest INTEGER NOT NULL DEFAULT %1").arg(int(ContentDigest::Blake2b256));
const QString SelectRow = QStringLiteral(
    "SELECT size, mtime_ns, hash, uploaded_ms, digest FROM uploads"
    " WHERE host = ? AND port = ? AND directory = ? AND name_key = ?");
const QString SelectServer = QStringLiteral(
    "SELECT name_key, size, mtime_ns FROM uploads WHERE host = ? AND port = ? AND directory = ?");
const QString UpsertRow = QStringLiteral(
    "INSERT INTO uploads (host, port, directory, name_key, size, mtime_ns, hash, uploaded_ms, digest)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (host, port, directory, name_key) DO UPDATE SET"
    " size = excluded.size, mtime_ns = excluded.mtime_ns, hash = excluded.hash,"
    " uploaded_ms = excluded.uploaded_ms, digest = excluded.digest");

// What names the record's key among the user's keys.
constexpr char KeyPurpose[] = "vurn upload record names";

std::atomic<quint64> connectionCounter{0};

QString queryError(const QSqlQuery &query)
{
    return query.lastError().text();
}

// The files SQLite keeps beside a record: its write-ahead log and the log's
// index, and the journal of a record that had no log yet.
QStringList companionsOf(const QString &path)
{
    return {path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path + QStringLiteral("-journal")};
}

} // namespace

RecordStore::RecordStore()
    : m_connection(QStringLiteral("vurn-upload-record-%1").arg(++connectionCounter))
{
}

RecordStore::~RecordStore()
{
    close();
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

QByteArray RecordStore::nameKey(QByteArrayView utf8Name) const
{
    char key[NameKeyBytes];
    nameKey(utf8Name, key);
    return QByteArray(key, NameKeyBytes);
}

void RecordStore::nameKey(QByteArrayView utf8Name, char (&key)[NameKeyBytes]) const
{
    crypto_generichash(reinterpret_cast<unsigned char *>(key), NameKeyBytes,
                       reinterpret_cast<const unsigned char *>(utf8Name.data()), quint64(utf8Name.size()),
                       reinterpret_cast<const unsigned char *>(m_key.constData()), size_t(m_key.size()));
}

Result<QString> RecordStore::open(const QString &path)
{
    close();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failure(translate("Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)."));
    const QString folder = QFileInfo(path).absolutePath();
    const Result<QStringList> exposed = preparePrivateFile(path, companionsOf(path));
    if (!exposed)
        return failure(translate("Cannot make the folder %1.").arg(folder));
    const Result<QByteArray> key = passwordprotection::derivedKey(KeyPurpose);
    if (!key)
        return failure(translate("No key for the names of the upload record: %1").arg(key.error().message));
    m_key = *key;

    QStringList told;
    const auto first = openAt(path);
    if (!first) {
        if (!first.error().unreadable)
            return failure(first.error().why);
        const Result<QString> aside = setAside(path, first.error().why);
        if (!aside)
            return aside;
        // The new record is made private as the first one was.
        (void)preparePrivateFile(path, companionsOf(path));
        const auto second = openAt(path);
        if (!second)
            return failure(translate("Cannot begin a new upload record %1: %2").arg(path, second.error().why));
        told.append(*aside);
    }
    if (const QString notice = exposureNotice(*exposed); !notice.isEmpty())
        told.append(notice);
    return told.join(QStringLiteral("\n\n"));
}

tl::expected<void, RecordStore::OpenFailure> RecordStore::openAt(const QString &path)
{
    const auto unreadable = [](const QString &why) { return tl::unexpected(OpenFailure{why, true}); };
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return unreadable(translate("it is not a file"));
    // A record found damaged must be set aside as it was found: opened for
    // writing, SQLite would already have discarded a journal it cannot use.
    if (info.exists()) {
        Status looked = connect(path, true);
        const Result<int> version = looked ? inspect() : tl::unexpected(looked.error());
        close();
        if (!version)
            return unreadable(version.error().message);
    }
    if (const Status opened = connect(path, false); !opened)
        return unreadable(opened.error().message);
    const Result<int> version = inspect();
    if (!version) {
        close();
        return unreadable(version.error().message);
    }
    auto prepared = prepare(*version);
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
    if (version != SchemaVersion && version != NamesKeyed && version != NamesInClear)
        return failure(translate("it was written in another form (version %1)").arg(version));
    const QString &columns = version == NamesInClear ? ColumnsInClear : version == NamesKeyed ? ColumnsKeyed : Columns;
    if (!query.exec(QStringLiteral("SELECT %1 FROM uploads LIMIT 0").arg(columns)))
        return failure(translate("it holds something other than an upload record"));
    return version;
}

tl::expected<void, RecordStore::OpenFailure> RecordStore::prepare(int version)
{
    const auto failed = [](const QString &why, bool unreadable = true) {
        return tl::unexpected(OpenFailure{why, unreadable});
    };
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (version == 0) {
        if (!db.transaction())
            return failed(db.lastError().text());
        if (!query.exec(CreateTable.arg(QStringLiteral("uploads")))
            || !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion))) {
            const QString why = queryError(query);
            query.finish();
            db.rollback();
            return failed(why);
        }
        if (!db.commit())
            return failed(db.lastError().text());
    }
    // A commit then costs no flush to disk, yet survives the program being
    // killed; only a power cut may take the last rows.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return failed(queryError(query));
    // A sound record that cannot be converted now (a full disk) is left as
    // it is, to be converted by the next run, rather than set aside.
    Status converted;
    if (version == NamesInClear)
        converted = convertNames();
    else if (version == NamesKeyed)
        converted = addDigestColumn();
    if (!converted)
        return failed(translate("The upload record %1 cannot be brought to its new form: %2")
                          .arg(db.databaseName(), converted.error().message),
                      false);
    return {};
}

Status RecordStore::addDigestColumn()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return failure(db.lastError().text());
    QSqlQuery query(db);
    if (!query.exec(AddDigest) || !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion))) {
        const QString why = queryError(query);
        query.finish();
        db.rollback();
        return failure(why);
    }
    query.finish();
    if (!db.commit()) {
        const QString why = db.lastError().text();
        db.rollback();
        return failure(why);
    }
    return {};
}

Status RecordStore::convertNames()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // Pages freed by the conversion are overwritten, not left holding names.
    if (!query.exec(QStringLiteral("PRAGMA secure_delete = ON")))
        return failure(queryError(query));
    if (!db.transaction())
        return failure(db.lastError().text());
    const Status filed = fileRowsUnderKeys();
    if (!filed || !db.commit()) {
        const QString why = filed ? db.lastError().text() : filed.error().message;
        db.rollback();
        return failure(why);
    }
    // The file is written anew without the pages that held the names, and
    // the write-ahead log that may still hold them is emptied. Should either
    // be kept from it (another copy of the program reading the record), the
    // names are gone from the tables all the same, their pages overwritten,
    // and the next checkpoint empties the log.
    query.exec(QStringLiteral("VACUUM"));
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    query.finish();
    query.exec(QStringLiteral("PRAGMA secure_delete = OFF"));
    return {};
}

Status RecordStore::fileRowsUnderKeys()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    QSqlQuery insert(db);
    if (!query.exec(CreateTable.arg(QStringLiteral("uploads_keyed"))))
        return failure(queryError(query));
    if (!insert.prepare(QStringLiteral("INSERT INTO uploads_keyed (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(Columns)))
        return failure(queryError(insert));
    constexpr int Digest = 8;
    insert.bindValue(Digest, int(ContentDigest::Blake2b256));
    {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT %1 FROM uploads").arg(ColumnsInClear)))
            return failure(queryError(rows));
        constexpr int Name = 3;
        while (rows.next()) {
            for (int column = 0; column < 8; ++column)
                insert.bindValue(column, column == Name ? QVariant(nameKey(rows.value(Name).toString().toUtf8()))
                                                        : rows.value(column));
            if (!insert.exec())
                return failure(queryError(insert));
        }
        if (rows.lastError().isValid())
            return failure(queryError(rows));
    }
    // No statement may stay open on a table that is dropped or renamed.
    insert.finish();
    if (!query.exec(QStringLiteral("DROP TABLE uploads"))
        || !query.exec(QStringLiteral("ALTER TABLE uploads_keyed RENAME TO uploads"))
        || !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)))
        return failure(queryError(query));
    query.finish();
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
    query.bindValue(3, nameKey(stagedName.toUtf8()));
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
    // A kind this program does not know stays as it is, and never matches.
    file.digest = ContentDigest(query.value(4).toInt());
    // Finished at once, so that the read holds no lock a writer waits for.
    query.finish();
    return std::optional<RecordedFile>(file);
}

Result<QHash<QByteArray, FileFacts>> RecordStore::findAll(const ServerKey &server)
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
    QHash<QByteArray, FileFacts> files;
    while (query.next())
        files.insert(query.value(0).toByteArray(), FileFacts{query.value(1).toLongLong(), query.value(2).toLongLong()});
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
    query.bindValue(3, nameKey(row.stagedName.toUtf8()));
    query.bindValue(4, row.file.size);
    query.bindValue(5, row.file.mtimeNs);
    query.bindValue(6, row.file.hash);
    query.bindValue(7, row.file.uploaded.toMSecsSinceEpoch());
    query.bindValue(8, int(row.file.digest));
    const bool done = query.exec();
    const std::optional<QString> why = done ? std::nullopt : std::optional<QString>(queryError(query));
    query.finish();
    return why;
}

} // namespace vurn
