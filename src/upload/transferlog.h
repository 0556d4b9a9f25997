// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

#include <limits>

namespace vurn {

// What the user is shown in place of a secret.
inline constexpr QLatin1StringView SecretMask{"****"};

// text with every occurrence of secret, in any letter case, replaced by the
// mask; a server that echoes a staged name may well change its case.
QString maskSecret(const QString &text, const QString &secret);
// A command line as the log shows it: the PASS argument masked whatever it
// is, then the secret wherever else it appears.
QString maskCommand(const QString &line, const QString &secret);

// The transfer log, $XDG_STATE_HOME/vurn/transfers.log: for each session its
// start, server and TLS, every command sent and every reply, and each file's
// outcome. The member password never reaches the file: every text is masked
// before it is kept, even in memory.
//
// Lines gather in memory and are written once the event loop is reached (or
// when many have gathered), so that a session of thousands of small files
// costs a few writes rather than one per line. Before a write would take the
// file past its limit it becomes transfers.log.1, replacing the older one.
// A log that cannot be written never stops an upload: failed() says so once.
class TransferLog : public QObject
{
    Q_OBJECT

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
    void setSecret(const QString &secret) { m_secret = secret; }

    void beginSession(const Session &session);
    // TLS taken up after the session began (AUTH TLS on the control channel).
    void tlsStarted(const QString &version, const QString &cipher);
    // A command as sent, without its line end.
    void command(const QString &line);
    // A reply as received, one or several lines.
    void reply(const QString &text);
    // For a skipped file, bytes is its size and elapsedMs is left out; why
    // is optional.
    void file(Outcome outcome, const QString &stagedName, qint64 bytes, qint64 elapsedMs,
              const QString &why = QString());
    // Anything else worth keeping: an error, the session's end.
    void note(const QString &text);
    void endSession(const QString &summary);

    // Writes what has gathered.
    Status flush();

signals:
    void failed(const QString &message);

private:
    void add(QChar direction, const QString &text);
    QString stampNow();
    void addLine(const QString &line);
    void scheduleFlush();
    Status writeOut(const QByteArray &bytes);
    Status rotate();
    Status openFile();

    QString m_path;
    qint64 m_rotateBytes;
    QString m_secret;
    QFile m_file;
    qint64 m_size = 0;
    QByteArray m_pending;
    bool m_flushQueued = false;
    bool m_toldFailure = false;
    qint64 m_offsetMs = 0;
    qint64 m_offsetCheckedMs = std::numeric_limits<qint64>::min() / 2;
};

} // namespace vurn
