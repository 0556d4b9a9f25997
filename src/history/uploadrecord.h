// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/jobthread.h"
#include "core/stagedfile.h"
#include "history/filefacts.h"
#include "history/recordstore.h"
#include "history/serverkey.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vurn {

// The upload record as a session uses it, from the thread it was made on:
// every call returns at once, and the reading, hashing and writing happen in
// order on a thread of the record's own, so that neither a big file's hash
// nor a slow disk holds up an upload. The calls are handed over in batches,
// a moment after the first of them or once many have gathered; a check, a
// prefetch, settle() and handOver() send everything at once. Whatever goes
// wrong there is said once through notice() and the upload goes on; a file
// whose record cannot be read counts as changed. A file is looked at as it
// is sent: a link in its place only where it leads to a file of its folder.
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
    void fileStartedAt(const ServerKey &server, const QString &stagedName, const char *path);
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
