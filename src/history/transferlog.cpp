// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/transferlog.h"

#include "core/filenames.h"
#include "core/privatefolder.h"
#include "core/programfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdio>

namespace vurn {

namespace {

// Enough lines to cover a burst of small files, few enough that a session
// broken off loses little.
constexpr qsizetype FlushBytes = 64 * 1024;
// How long lines wait before they are written, and how many entries make
// them go at once.
constexpr int WriteDelayMs = 100;
constexpr size_t WriteBatch = 512;

bool needsEscape(char16_t u)
{
    return (u < 0x20 && u != u'\t') || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool needsEscapes(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); });
}

// Characters that would break a line or rewrite what a viewer shows, written
// as escapes so that each entry stays on its own line and reads as received.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x85 || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

// "hh:mm:ss.zzz " of a local time in ms since the epoch.
QString stampOf(qint64 localMs)
{
    constexpr qint64 DayMs = 24 * 3600 * 1000;
    const qint64 ms = (localMs % DayMs + DayMs) % DayMs;
    const int parts[] = {int(ms / 3'600'000), int(ms / 60'000 % 60), int(ms / 1000 % 60)};
    char16_t text[13];
    for (int i = 0; i < 3; ++i) {
        text[i * 3] = char16_t(u'0' + parts[i] / 10);
        text[i * 3 + 1] = char16_t(u'0' + parts[i] % 10);
        text[i * 3 + 2] = i < 2 ? u':' : u'.';
    }
    const int millis = int(ms % 1000);
    text[9] = char16_t(u'0' + millis / 100);
    text[10] = char16_t(u'0' + millis / 10 % 10);
    text[11] = char16_t(u'0' + millis % 10);
    text[12] = u' ';
    return QString(reinterpret_cast<const QChar *>(text), 13);
}

} // namespace

QString maskCommand(const QString &line, const QString &secret)
{
    const QStringView command = QStringView(line).trimmed();
    const bool isPass = command.startsWith(u"PASS", Qt::CaseInsensitive)
                        && (command.size() == 4 || command[4].isSpace());
    if (isPass)
        return maskSecret(command.left(4).toString(), secret) + u' ' + SecretMask;
    return maskSecret(line, secret);
}

// Lives on the log's thread: puts the lines together and writes them.
class TransferLog::Writer
{
public:
    Writer(TransferLog *log, const QString &path, qint64 rotateBytes)
        : m_log(log)
        , m_path(path)
        , m_rotateBytes(rotateBytes)
    {
    }

    void setSecret(const QString &secret) { m_secret = secret; }

    void write(const Entry &entry)
    {
        const QString stamp = stampOf(entry.localMs);
        const int connection = entry.connection;
        switch (entry.kind) {
        case Entry::Kind::Command:
            add(stamp, connection, u'>', maskCommand(entry.text, m_secret), entry.more);
            break;
        case Entry::Kind::Reply:
            add(stamp, connection, u'<', entry.text, entry.more);
            break;
        case Entry::Kind::Tls:
            if (connection <= 1)
                settle(entry.text, entry.more);
            add(stamp, connection, u'=', TransferLog::tr("TLS %1, cipher %2").arg(entry.text, entry.more));
            break;
        case Entry::Kind::Plain:
            if (connection <= 1)
                settle({}, {});
            break;
        case Entry::Kind::File:
            settle({}, {});
            add(stamp, connection, u'=', fileText(entry));
            break;
        case Entry::Kind::Event:
            add(stamp, connection, u'=', entry.text);
            break;
        case Entry::Kind::Note:
            settle({}, {});
            add(stamp, connection, u'!', entry.text);
            break;
        }
    }

    // One entry, split at its line ends, each line stamped and tagged with
    // its connection; a remark goes with the last line.
    void add(const QString &stamp, int connection, QChar direction, const QString &text,
             const QString &remark = QString())
    {
        const QString prefix = stamp + tagOf(connection) + direction + u' ';
        const QStringView all(text);
        qsizetype start = 0;
        do {
            qsizetype end = start;
            while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
                ++end;
            QString line = prefix;
            line += all.mid(start, end - start);
            if (end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n')
                ++end;
            // So the line end a reply ends with makes no line of its own.
            start = end + 1;
            if (start >= all.size() && !remark.isEmpty())
                line += QStringLiteral(" \u2014 ") + remark;
            addLine(line);
        } while (start < all.size());
    }

    void addLine(const QString &line)
    {
        // Masked before and after escaping: an escape may spell out the secret.
        const QString masked = maskSecret(line, m_secret);
        QByteArray &to = m_headerHeld ? m_held : m_pending;
        to += (needsEscapes(masked) ? maskSecret(escaped(masked), m_secret) : masked).toUtf8();
        to += '\n';
        if (m_pending.size() >= FlushBytes)
            flush();
    }

    // The header of a session whose TLS is not known yet waits, and so does
    // everything after it; an earlier session still waiting is settled
    // first.
    void beginSession(const Session &session)
    {
        settle({}, {});
        m_session = session;
        if (!session.tlsVersion.isEmpty() || !session.tlsCipher.isEmpty()) {
            addLine(headerOf(session, TransferLog::tr("TLS %1, cipher %2").arg(session.tlsVersion, session.tlsCipher)));
            return;
        }
        m_headerHeld = true;
    }

    // Writes the waiting header, naming the TLS taken up or none, and what
    // waited behind it.
    void settle(const QString &version, const QString &cipher)
    {
        if (!m_headerHeld)
            return;
        release(version.isEmpty() && cipher.isEmpty() ? TransferLog::tr("no TLS")
                                                      : TransferLog::tr("TLS %1, cipher %2").arg(version, cipher));
    }

    // For a flush before the session has said: what is known so far.
    void settleSoFar()
    {
        if (m_headerHeld)
            release(TransferLog::tr("no TLS so far"));
    }

    Status flush()
    {
        if (m_pending.isEmpty())
            return {};
        const QByteArray bytes = std::exchange(m_pending, QByteArray());
        const Status written = writeOut(bytes);
        if (written) {
            m_toldFailure = false;
            return written;
        }
        m_file.close();
        if (!m_toldFailure) {
            QMetaObject::invokeMethod(
                m_log, [log = m_log, message = written.error().message] { emit log->failed(message); },
                Qt::QueuedConnection);
        }
        m_toldFailure = true;
        return written;
    }

private:
    // "[n] ", made once for each connection: a session of many small files
    // writes it on every line.
    const QString &tagOf(int connection)
    {
        if (connection <= 0)
            return m_noTag;
        while (m_tags.size() < connection)
            m_tags.append(u'[' + QString::number(m_tags.size() + 1) + QStringLiteral("] "));
        return m_tags.at(connection - 1);
    }

    static QString headerOf(const Session &session, const QString &tls)
    {
        return QStringLiteral("==== ")
               + TransferLog::tr("Session of %1: server %2 port %3, directory %4, %5")
                     .arg(session.started.toString(Qt::ISODate), session.host, QString::number(session.port),
                          session.directory, tls);
    }

    void release(const QString &tls)
    {
        m_headerHeld = false;
        addLine(headerOf(m_session, tls));
        m_pending += std::exchange(m_held, QByteArray());
        if (m_pending.size() >= FlushBytes)
            flush();
    }

    static QString fileText(const Entry &entry)
    {
        const QString &stagedName = entry.text;
        const QString &why = entry.more;
        switch (entry.outcome) {
        case Outcome::Sent:
            return TransferLog::tr("sent %1 (%2 bytes in %3 s)")
                .arg(stagedName, QString::number(entry.bytes), seconds(entry.elapsedMs));
        case Outcome::Skipped:
            return TransferLog::tr("skipped %1 (%2 bytes, %3)")
                .arg(stagedName, QString::number(entry.bytes), why.isEmpty() ? TransferLog::tr("unchanged") : why);
        case Outcome::Failed:
            break;
        }
        QString text = TransferLog::tr("failed %1 (%2 bytes in %3 s)")
                           .arg(stagedName, QString::number(entry.bytes), seconds(entry.elapsedMs));
        if (!why.isEmpty())
            text += QStringLiteral(": ") + why;
        return text;
    }

    Status openFile()
    {
        const QString folder = QFileInfo(m_path).absolutePath();
        // The log names the member's files: its folder and the log (the
        // older one too) are the user's alone, whatever an earlier version
        // or the umask left.
        const Result<QStringList> exposed = preparePrivateFile(m_path, {m_path + QStringLiteral(".1")});
        if (!exposed)
            return failure(TransferLog::tr("The transfer log cannot be written: cannot make the folder %1.").arg(folder));
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return failure(TransferLog::tr("The transfer log %1 cannot be written: %2").arg(m_path, m_file.errorString()));
        m_size = m_file.size();
        if (const QString notice = exposureNotice(*exposed); !notice.isEmpty())
            QMetaObject::invokeMethod(m_log, [log = m_log, notice] { emit log->failed(notice); }, Qt::QueuedConnection);
        return {};
    }

    Status rotate()
    {
        m_file.close();
        const QString older = m_path + QStringLiteral(".1");
        // rename() replaces the older file in one step; a reader following the
        // log keeps its open file and finds the new one at the old name.
        if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(older).constData()) != 0)
            return failure(TransferLog::tr("The transfer log %1 cannot be moved to %2: %3")
                               .arg(m_path, older, QString::fromLocal8Bit(std::strerror(errno))));
        return openFile();
    }

    Status writeOut(const QByteArray &bytes)
    {
        if (!m_file.isOpen()) {
            const Status opened = openFile();
            if (!opened)
                return opened;
        }
        qsizetype pos = 0;
        while (pos < bytes.size()) {
            // The longest run of whole lines that still fits under the limit.
            qsizetype end = pos;
            const qint64 room = m_rotateBytes - m_size;
            if (room > 0) {
                const qsizetype limit = qsizetype(qMin<qint64>(bytes.size(), pos + room));
                if (limit == bytes.size()) {
                    end = limit;
                } else {
                    const qsizetype lineEnd = bytes.lastIndexOf('\n', limit - 1);
                    if (lineEnd >= pos)
                        end = lineEnd + 1;
                }
            }
            if (end == pos) {
                if (m_size > 0) {
                    const Status rotated = rotate();
                    if (!rotated)
                        return rotated;
                    continue;
                }
                // One line longer than the whole limit goes in a file of its own.
                const qsizetype lineEnd = bytes.indexOf('\n', pos);
                end = lineEnd < 0 ? bytes.size() : lineEnd + 1;
            }
            const qint64 written = m_file.write(bytes.constData() + pos, end - pos);
            if (written != end - pos)
                return failure(TransferLog::tr("The transfer log %1 cannot be written: %2").arg(m_path, m_file.errorString()));
            m_size += written;
            pos = end;
        }
        return {};
    }

    TransferLog *m_log;
    QString m_path;
    qint64 m_rotateBytes;
    QFile m_file;
    qint64 m_size = 0;
    QByteArray m_pending;
    QString m_noTag;
    QList<QString> m_tags;
    // The session whose header waits, and the lines behind it.
    Session m_session;
    bool m_headerHeld = false;
    QByteArray m_held;
    QString m_secret;
    bool m_toldFailure = false;
};

TransferLog::TransferLog(const QString &path, qint64 rotateBytes, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_writer(std::make_unique<Writer>(this, path, rotateBytes))
    // Waking the log's thread for every pass of the event loop would cost a
    // session of small files more than the lines themselves: the lines wait
    // a moment, or until many have gathered, and each batch is written.
    , m_thread(std::make_unique<JobThread>(QStringLiteral("transfer log"), WriteDelayMs, WriteBatch,
                                           [writer = m_writer.get()] { writer->flush(); }))
    , m_entries(std::make_unique<ItemRun<Entry>>(*m_thread, WriteBatch, [writer = m_writer.get()](std::vector<Entry> &entries) {
        for (const Entry &entry : entries)
            writer->write(entry);
    }))
{
}

TransferLog::~TransferLog()
{
    flush();
}

QString TransferLog::defaultPath()
{
    return stateFolder() + QStringLiteral("/transfers.log");
}

void TransferLog::setSecret(const QString &secret)
{
    // In order with what is logged: what was said before is masked as it
    // was then.
    m_thread->hand([writer = m_writer.get(), secret] { writer->setSecret(secret); });
}

void TransferLog::add(Entry &&entry)
{
    entry.localMs = localNowMs();
    m_entries->add(std::move(entry));
}

void TransferLog::beginSession(const Session &session)
{
    m_thread->hand([writer = m_writer.get(), session] { writer->beginSession(session); });
}

void TransferLog::tlsStarted(const QString &version, const QString &cipher, int connection)
{
    add(Entry{Entry::Kind::Tls, {}, 0, version, cipher, 0, 0, connection});
}

void TransferLog::withoutTls(int connection)
{
    add(Entry{Entry::Kind::Plain, {}, 0, {}, {}, 0, 0, connection});
}

void TransferLog::command(const QString &line, int connection, const QString &remark)
{
    add(Entry{Entry::Kind::Command, {}, 0, line, remark, 0, 0, connection});
}

void TransferLog::reply(const QString &text, int connection, const QString &remark)
{
    add(Entry{Entry::Kind::Reply, {}, 0, text, remark, 0, 0, connection});
}

void TransferLog::file(Outcome outcome, const QString &stagedName, qint64 bytes, qint64 elapsedMs,
                       const QString &why, int connection)
{
    add(Entry{Entry::Kind::File, outcome, 0, stagedName, why, bytes, elapsedMs, connection});
}

void TransferLog::filesSkipped(const QList<StagedFile> &files, const QList<Skipped> &skipped)
{
    m_thread->hand([writer = m_writer.get(), localMs = localNowMs(), files, skipped] {
        const QString stamp = stampOf(localMs);
        const QString unchanged = tr("unchanged");
        writer->settle({}, {});
        for (const Skipped &file : skipped) {
            writer->add(stamp, 0, u'=',
                        tr("skipped %1 (%2 bytes, %3)")
                            .arg(displayName(files.at(file.index).stagedName()), QString::number(file.bytes),
                                 unchanged));
        }
    });
}

void TransferLog::event(const QString &text, int connection)
{
    add(Entry{Entry::Kind::Event, {}, 0, text, {}, 0, 0, connection});
}

void TransferLog::note(const QString &text, int connection)
{
    add(Entry{Entry::Kind::Note, {}, 0, text, {}, 0, 0, connection});
}

void TransferLog::endSession(const QString &summary)
{
    m_thread->hand([writer = m_writer.get(), summary] {
        writer->settle({}, {});
        writer->addLine(QStringLiteral("==== ") + tr("End of session: %1").arg(summary));
    });
    m_thread->handOver();
}

qint64 TransferLog::localNowMs()
{
    // Local time costs a look at the time zone file on every call; the
    // offset is looked up once a minute instead, which follows a change of
    // summer time soon enough.
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    if (utcMs - m_offsetCheckedMs >= 60'000 || utcMs < m_offsetCheckedMs) {
        m_offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()) * 1000;
        m_offsetCheckedMs = utcMs;
    }
    return utcMs + m_offsetMs;
}

Status TransferLog::flush()
{
    Status written;
    m_thread->hand([writer = m_writer.get(), &written] {
        writer->settleSoFar();
        written = writer->flush();
    });
    m_thread->wait();
    // A failure the writer told of is delivered before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return written;
}

} // namespace vurn
