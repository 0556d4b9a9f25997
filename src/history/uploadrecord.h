// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/jobthread.h"
#include "core/result.h"
#include "core/stagedfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

namespace vurn {

// One upload folder on one server: a file sent to another folder, port or
// host is another file.
struct ServerKey {
    QString host;
    quint16 port = 21;
    QString directory;

    friend bool operator==(const ServerKey &, const ServerKey &) = default;
};

// What a file was like when it was last sent to a server.
struct RecordedFile {
    qint64 size = 0;
    qint64 mtimeNs = 0; // modification time, nanoseconds since the epoch
    QByteArray hash;    // BLAKE2b, HashBytes long
    QDateTime uploaded;
};

// What a file on disk is like now, without reading it.
struct FileFacts {
    qint64 size = 0;
    qint64 mtimeNs = 0;
};

inline constexpr int HashBytes = 32;

// Where the program keeps what it learns as it runs: $XDG_STATE_HOME/vurn,
// ~/.local/state/vurn when that is unset (or, against the rules, relative).
QString stateFolder();

// The rule for "this server already has this file": equal size and
// modification time are taken on trust, so an unchanged site costs one stat
// per file; equal size with another time needs the content compared, since
// staging copies a file again with a new time; another size never matches.
enum class Likeness { Unchanged, Changed, HashNeeded };
Likeness compareWithRecord(const std::optional<RecordedFile> &recorded, const FileFacts &now);

Result<FileFacts> factsOfOpenFile(int fd, const QString &pathForMessages);
// BLAKE2b of everything from the start of the open file.
Result<QByteArray> hashOpenFile(int fd, const QString &pathForMessages);
Result<QByteArray> hashFile(const QString &path);

// One row of the record: a file as it was sent to a server.
struct RecordRow {
    ServerKey server;
    QString stagedName;
    RecordedFile file;
};

// The upload record itself, used from one thread only (Qt's database
// connections belong to the thread that made them). Every write is
// committed before it returns, so whatever was recorded before a crash
// stays recorded.
class RecordStore
{
public:
    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // uploads.sqlite in the state folder.
    static QString defaultPath();

    // Opens the record at path, making it where there is none. A record that
    // cannot be read is renamed out of the way, never deleted, and a new one
    // begun; the text returned then says so, and is empty otherwise. Fails
    // only when no record can be kept there at all.
    Result<QString> open(const QString &path);
    bool isOpen() const;
    void close();

    Result<std::optional<RecordedFile>> find(const ServerKey &server, const QString &stagedName);
    // The size and time of every file recorded for the server, by staged
    // name: one read for a whole session's files instead of one per file.
    // The hashes stay behind; find() reads one where it is needed.
    Result<QHash<QString, FileFacts>> findAll(const ServerKey &server);
    // A number that moves on whenever another connection (another run of the
    // program) has committed to the record since this one last looked; the
    // record's own writes leave it as it was.
    Result<qint64> changeCount();
    // The server of the latest upload recorded, if any.
    Result<std::optional<ServerKey>> lastServer();
    Status put(const ServerKey &server, const QString &stagedName, const RecordedFile &file);
    Status put(const RecordRow &row);

private:
    Status openAt(const QString &path);
    Status connect(const QString &path, bool readOnly);
    // The schema version of a readable record, 0 for an empty file.
    Result<int> inspect();
    Status prepare(int version);
    Result<QString> setAside(const QString &path, const QString &why);
    // One row into the transaction under way; its failure's reason.
    std::optional<QString> upsert(const RecordRow &row);

    QString m_connection;
    // Prepared once per opening: a file's check or row then costs no new
    // statement.
    std::unique_ptr<QSqlQuery> m_select;
    std::unique_ptr<QSqlQuery> m_upsert;
};

// The upload record as a session uses it, from the thread it was made on:
// every call returns at once, and the reading, hashing and writing happen in
// order on a thread of the record's own, so that neither a big file's hash
// nor a slow disk holds up an upload. The calls are handed over in batches,
// a moment after the first of them or once many have gathered; a check, a
// prefetch, settle() and handOver() send everything at once. Whatever goes
// wrong there is said once through notice() and the upload goes on; a file
// whose record cannot be read counts as changed.
class UploadRecord final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadRecord)

public:
    explicit UploadRecord(const QString &path = RecordStore::defaultPath(), QObject *parent = nullptr);
    // Finishes the work handed over so far, the rows of sent files included.
    ~UploadRecord() override;

    // Whether the file at localPath is what the server was last sent under
    // stagedName; the answer comes as checked() with the number returned.
    quint64 check(const ServerKey &server, const QString &stagedName, const QString &localPath);

    // The same for a whole list of files at once, read from the record in one
    // go: the answers come together as checkedAll(), in the order of files,
    // as each file's size where it is unchanged and -1 where it is not.
    // What a session with thousands of unchanged files spends is then about
    // one stat per file, and that while it is still logging on.
    quint64 checkAll(const ServerKey &server, const QList<StagedFile> &files);
    // Reads what the record holds for the server ahead of a checkAll() for
    // it, e.g. while the upload window is being drawn; kept until another
    // program writes to the record.
    void prefetch(const ServerKey &server);

    // The session starts sending the file. It is opened here, so that what is
    // hashed (while the file travels) is the file being sent, even if it is
    // deleted or replaced afterwards.
    void fileStarted(const ServerKey &server, const QString &stagedName, const QString &localPath);
    // The same for a file the caller holds open already: the record keeps a
    // duplicate of the descriptor, reads it without moving its offset, and
    // the caller may close its own at once. Cheaper than opening by path.
    void fileStarted(const ServerKey &server, const QString &stagedName, int openFd);
    // The same again where the caller has looked at the open file already:
    // atStart is what its fstat() said as the sending began, which spares
    // the record a look of its own on the caller's thread.
    void fileStarted(const ServerKey &server, const QString &stagedName, int openFd, const FileFacts &atStart);
    // The same for a file of an upload's list, opened by its path's bytes.
    void fileStarted(const ServerKey &server, const QString &stagedName, const StagedFile &file);
    // The server has taken the file whole: its row is written, unless the
    // file changed while it was read or the byte count is not its size.
    void fileSent(const ServerKey &server, const QString &stagedName, qint64 bytes);
    // The file did not arrive; nothing is recorded for it.
    void fileFailed(const ServerKey &server, const QString &stagedName);

    // settled() follows once everything asked before this call is done.
    void settle();

signals:
    void checked(quint64 ticket, bool unchanged);
    void checkedAll(quint64 ticket, const QList<qint64> &unchangedSize);
    // A sent file's row has been committed.
    void recorded(const QString &stagedName);
    // A message for the user: the record was set aside, or cannot be kept.
    void notice(const QString &message);
    void settled();

public:
    // Sends what was asked so far to the record's thread now rather than at
    // the end of this pass of the event loop.
    void handOver();

private:
    class Worker;
    // What a session says of one file: these come by the thousand and travel
    // as runs of them, one job a run.
    struct FileEvent {
        enum class Kind : quint8 { Started, Sent, Failed };
        Kind kind = Kind::Failed;
        // Only where it differs from the previous event's.
        std::optional<ServerKey> server;
        QString name;
        int fd = -1;                      // Started: a descriptor of the record's own, or -1
        std::optional<FileFacts> atStart; // Started: the file as its sending began
        qint64 bytes = 0;                 // Sent
    };
    void hand(std::function<void(Worker &)> job);
    void handFile(FileEvent::Kind kind, const ServerKey &server, const QString &name, int fd = -1,
                  std::optional<FileFacts> atStart = std::nullopt, qint64 bytes = 0);

    static constexpr int HandOverDelayMs = 20;
    static constexpr size_t HandOverBatch = 64;
    // A run of file events leaves once this many have gathered, or with the
    // rest a moment after it began.
    static constexpr size_t FileRunMost = 512;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<JobThread> m_thread; // after the worker: ends first
    std::unique_ptr<ItemRun<FileEvent>> m_files;
    // The server of the last file event handed, as the record's thread
    // knows it.
    std::optional<ServerKey> m_filesServer;
    quint64 m_nextTicket = 0;
};

} // namespace vurn
