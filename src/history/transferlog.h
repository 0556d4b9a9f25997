// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/jobthread.h"
#include "core/result.h"
#include "core/stagedcopies.h"
#include "core/stagedfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <limits>
#include <memory>

namespace vurn {

// A command line as the log shows it: the PASS argument masked whatever it
// is, then the secret wherever else it appears.
QString maskCommand(const QString &line, const QString &secret);

// The transfer log, $XDG_STATE_HOME/vurn/transfers.log: for each session its
// start, server and TLS, every command sent and every reply, and each file's
// outcome. The member password never reaches the file: every text is masked
// before it is kept, even in memory.
//
// What a connection of the session says is tagged with its number ("[1]" for
// the session's own, "[2]" and on for further ones); 0 tags nothing. The
// session's header names the TLS version and cipher of its own connection,
// so it waits, with the lines after it, until the session has said whether
// TLS was taken up: tlsStarted() or withoutTls() of connection 0 or 1, a
// note, a file's outcome, the session's end, or flush().
//
// The lines are put together and written on a thread of the log's own, in
// the order they were given, so that a session of thousands of files spends
// next to nothing on its log. They go in batches, a few writes rather than
// one per line: a moment after the first of them, at once when many have
// gathered, at the end of a session and on flush(). Before a write would take the file past its limit it becomes
// transfers.log.1, replacing the older one. A log that cannot be written
// never stops an upload: failed() says so once.
class TransferLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferLog)

public:
    static constexpr qint64 RotateBytes = 4 * 1024 * 1024;

    enum class Outcome { Sent, Skipped, Failed };

    struct Session {
        QDateTime started;
        QString host;
        quint16 port = 21;
        QString directory;
        // Both empty when the session used no TLS.
        QString tlsVersion;
        QString tlsCipher;
    };

    explicit TransferLog(const QString &path = defaultPath(), qint64 rotateBytes = RotateBytes,
                         QObject *parent = nullptr);
    ~TransferLog() override;

    static QString defaultPath();
    QString path() const { return m_path; }

    // The member password, masked in everything logged from now on.
    void setSecret(const QString &secret);

    void beginSession(const Session &session);
    // TLS taken up after the session began (AUTH TLS on the control channel).
    void tlsStarted(const QString &version, const QString &cipher, int connection = 0);
    // The connection logs on without TLS.
    void withoutTls(int connection = 0);
    // A command as sent, without its line end; the remark, if any, is kept
    // with it.
    void command(const QString &line, int connection = 0, const QString &remark = QString());
    // A reply as received, one or several lines; the remark goes with its
    // last line.
    void reply(const QString &text, int connection = 0, const QString &remark = QString());
    // For a skipped file, bytes is its size and elapsedMs is left out; why
    // is optional.
    void file(Outcome outcome, const QString &stagedName, qint64 bytes, qint64 elapsedMs,
              const QString &why = QString(), int connection = 0);
    // Files passed over in one go, unchanged, as places in a list of them:
    // a line each, naming it by its staged name's display text.
    struct Skipped {
        qsizetype index = 0;
        qint64 bytes = 0;
    };
    void filesSkipped(const QList<StagedFile> &files, const QList<Skipped> &skipped);
    // Something that happened and is no fault: a connection logged on, a
    // file's size checked on the server.
    void event(const QString &text, int connection = 0);
    // Anything else worth keeping: an error, a refusal.
    void note(const QString &text, int connection = 0);
    void endSession(const QString &summary);

    // Writes everything given so far and waits until it is written; fails
    // when some of it could not be.
    Status flush();

signals:
    // The log cannot be written, or stays open to other users.
    void failed(const QString &message);

private:
    class Writer;
    // What a session says, a few times for every file it sends: noted as it
    // is said and put into words on the log's thread, in runs of entries
    // that cost no allocation each.
    struct Entry {
        enum class Kind : quint8 { Command, Reply, Tls, Plain, File, Event, Note };
        Kind kind = Kind::Note;
        Outcome outcome = Outcome::Sent;
        qint64 localMs = 0; // when it was said, local time in ms since the epoch
        QString text;       // the command, reply, note, TLS version or staged name
        QString more;       // the cipher, a remark, or why a file was skipped or failed
        qint64 bytes = 0;
        qint64 elapsedMs = 0;
        int connection = 0;
    };
    void add(Entry &&entry);
    // The local time in ms since the epoch.
    qint64 localNowMs();

    QString m_path;
    qint64 m_offsetMs = 0;
    qint64 m_offsetCheckedMs = std::numeric_limits<qint64>::min() / 2;
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<JobThread> m_thread; // after the writer: ends first
    std::unique_ptr<ItemRun<Entry>> m_entries;
};

} // namespace vurn
