// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/uploadrecord.h"

#include "core/containedfile.h"
#include "core/filenames.h"
#include "core/uniquefd.h"
#include "history/filehash.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("vurn::UploadRecord", text);
}

FileFacts factsOf(const struct stat &st)
{
    return FileFacts{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The size and time of a file of a list, looked up by its name in the open
// folder (a stat by name walks no path), or by its path where there is no
// folder; nothing for anything but a regular file. A link is looked at as
// it is sent: only where it leads to a file in its own folder.
std::optional<FileFacts> factsAt(int folderFd, const char *name, const char *path)
{
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        const auto opened = openContainedFile(path);
        if (!opened)
            return std::nullopt;
        st = opened->status;
    }
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return factsOf(st);
}

// The folder of the files of a list that are being looked at, opened once
// for a run of files in it.
class FolderCursor
{
public:
    std::optional<FileFacts> factsOf(const StagedFile &file)
    {
        if (!file.hasFolder())
            return factsAt(AT_FDCWD, file.pathData(), file.pathData());
        const QByteArrayView dir = file.folder();
        if (!m_fd || dir != m_folder) {
            m_folder = dir.isEmpty() ? QByteArray("/") : dir.toByteArray();
            m_fd.reset(::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!m_fd)
            return std::nullopt;
        return factsAt(m_fd.get(), file.stagedNameData(), file.pathData());
    }

private:
    QByteArray m_folder;
    UniqueFd m_fd;
};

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

} // namespace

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
            // Written from every slice, each its own elements.
            qint64 *const unchanged = answers.data();
            inSlices(size_t(files.size()),
                     [&](size_t from, size_t to) { lookUp(files, *rows, from, to, unchanged, hashNeeded.data()); });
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

    // Files [from, to) of a list against the server's rows: where the
    // record has a file, its size goes to unchanged[i] when the file is as
    // recorded and to hashNeeded[i] when only its content can tell. Runs on
    // several threads at once, a slice each, and touches neither the
    // database nor anything of the worker's but the store's key.
    void lookUp(const QList<StagedFile> &files, const QHash<QByteArray, FileFacts> &rows, size_t from, size_t to,
                qint64 *unchanged, qint64 *hashNeeded) const
    {
        FolderCursor folder;
        char key[RecordStore::NameKeyBytes] = {};
        // A look-up key over the bytes where they are, copying nothing.
        const QByteArray lookUpKey = QByteArray::fromRawData(key, RecordStore::NameKeyBytes);
        for (size_t i = from; i < to; ++i) {
            const StagedFile &file = files.at(qsizetype(i));
            keyOf(file.stagedName(), key);
            const auto row = rows.constFind(lookUpKey);
            if (row == rows.cend())
                continue;
            const std::optional<FileFacts> now = folder.factsOf(file);
            if (!now)
                continue;
            switch (compareWithRecord(RecordedFile{row->size, row->mtimeNs, {}, CurrentDigest, {}}, *now)) {
            case Likeness::Unchanged:
                unchanged[i] = now->size;
                break;
            case Likeness::Changed:
                break;
            case Likeness::HashNeeded:
                hashNeeded[i] = now->size;
                break;
            }
        }
    }

    // The record files a name by its display text: a name in UTF-8 is that
    // text's UTF-8 already, any other is keyed as it is shown.
    void keyOf(QByteArrayView name, char (&key)[RecordStore::NameKeyBytes]) const
    {
        if (name.isValidUtf8())
            m_store.nameKey(name, key);
        else
            m_store.nameKey(displayName(name).toUtf8(), key);
    }

    // `before` is the file as it was when its sending began, taken on the
    // caller's thread: this thread may come to the file only after it has
    // been written again, and must then not record the new content as sent.
    void started(const ServerKey &server, const QString &name, int fd, const std::optional<FileFacts> &before)
    {
        failed(server, name);
        const UniqueFd file(fd);
        Pending pending{server, name, {}, {}, false};
        const auto same = [&before](const Result<FileFacts> &now) {
            return now && now->size == before->size && now->mtimeNs == before->mtimeNs;
        };
        if (file && before && same(factsOfOpenFile(file.get(), name))) {
            const Result<QByteArray> hash = hashOpenFile(file.get(), name);
            // A file written to while it was read has no one content to record.
            if (hash && same(factsOfOpenFile(file.get(), name))) {
                pending.facts = *before;
                pending.hash = *hash;
                pending.usable = true;
            }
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
                                                CurrentDigest, QDateTime::currentDateTimeUtc()}});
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
        // Opened as the file would be sent: never through a link out of its
        // folder.
        const auto opened = openContainedFile(QFile::encodeName(path).constData());
        if (!opened)
            return false;
        const int fd = opened->fd.get();
        const FileFacts facts = factsOf(opened->status);
        switch (compareWithRecord(**row, facts)) {
        case Likeness::Unchanged:
            return true;
        case Likeness::Changed:
            return false;
        case Likeness::HashNeeded:
            break;
        }
        // Compared by the digest the row holds; one of an earlier form is
        // replaced by today's, so that the next comparison costs less.
        const RecordedFile &recorded = **row;
        if (!contentDigestFrom(int(recorded.digest)))
            return false;
        const Result<QByteArray> hash = hashOpenFile(fd, path, recorded.digest);
        if (!hash || *hash != recorded.hash)
            return false;
        RecordedFile refreshed = recorded;
        if (recorded.digest != CurrentDigest) {
            if (const Result<QByteArray> current = hashOpenFile(fd, path); current) {
                refreshed.hash = *current;
                refreshed.digest = CurrentDigest;
            }
        }
        // Written to while it was read: no one content was compared.
        const Result<FileFacts> after = factsOfOpenFile(fd, path);
        if (!after || after->mtimeNs != facts.mtimeNs || after->size != facts.size)
            return false;
        // The same content under a new time: remember the time, so that the
        // next check needs no hash.
        refreshed.mtimeNs = facts.mtimeNs;
        written(put(RecordRow{server, name, refreshed}));
        return true;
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
        Result<QHash<QByteArray, FileFacts>> rows = m_store.findAll(server);
        if (!rows) {
            report(rows.error());
            return nullptr;
        }
        m_cache = Cache{server, *count, std::move(*rows)};
        return &m_cache->rows;
    }

    Status put(const RecordRow &row)
    {
        const Status done = m_store.put(row);
        if (m_cache && m_cache->server == row.server) {
            if (done)
                m_cache->rows.insert(m_store.nameKey(row.stagedName.toUtf8()), FileFacts{row.file.size, row.file.mtimeNs});
            else
                m_cache.reset(); // what the record now holds is not known
        }
        return done;
    }

    struct Cache {
        ServerKey server;
        qint64 changeCount = 0;
        QHash<QByteArray, FileFacts> rows; // by the key of the name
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
    fileStartedAt(server, stagedName, QFile::encodeName(localPath).constData());
}

void UploadRecord::fileStarted(const ServerKey &server, const QString &stagedName, const StagedFile &file)
{
    // Opened from the bytes of the path, which the file list holds already.
    fileStartedAt(server, stagedName, file.pathData());
}

void UploadRecord::fileStartedAt(const ServerKey &server, const QString &stagedName, const char *path)
{
    // Opened as the file is sent: never through a link out of its folder.
    auto opened = openContainedFile(path);
    if (!opened) {
        // Nothing to hash; the send fails on its own, and a later fileSent()
        // finds no usable entry.
        handFile(FileEvent::Kind::Started, server, stagedName);
        return;
    }
    const FileFacts atStart = factsOf(opened->status);
    handFile(FileEvent::Kind::Started, server, stagedName, opened->fd.release(), atStart);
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
