// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace vurn {

class FtpClient;
class UploadSession;

// Further connections to the session's server, beside the client that the
// session drives. Across a real network every file costs its round trips;
// on several connections they overlap.
//
// Once the session's client has logged in and more files are waiting than
// the open connections would finish while another one logs on, the pool
// opens more, up to maxConnections() in all. Each logs on with the same
// values and changes to the same directory, sets binary mode once, and then
// takes file after file from the session's queue until none is left, then
// logs off; one that logs on before the upload record has said which files
// the server has already waits for that, as the session's own does. The
// session's own connection stays the one the window shows.
//
// An extra connection costs nothing when it fails: a server that refuses
// it (a 421 greeting for too many connections, a refused log-on, no
// connection at all) leaves the session with the connections it has, and
// only noted() and the session's transfer log say so. A file cut off by a
// failing extra connection goes back to the head of the queue once, to be
// resumed or sent again by whichever connection takes it; after that, each
// time is one of the session's retries, and without one left it is the
// session's error. Once the session's own connection is back after a try,
// the pool opens further connections again where files enough wait.
//
// Every extra connection follows the choices made on the session's own: the
// certificate trusted and plain FTP allowed or refused for the server, so
// that the user is asked once. Each is logged under its number.
class ConnectionPool final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionPool)

public:
    static constexpr int MostConnections = 4;

    // Makes one more connection to the session's server, set up as the
    // session's own client is (host, user, password, and whatever the
    // connection needs besides); the pool owns what it returns.
    using ClientFactory = std::function<FtpClient *()>;

    ConnectionPool(UploadSession *session, FtpClient *client, QObject *parent = nullptr);
    ~ConnectionPool() override;

    void setClientFactory(ClientFactory factory) { m_factory = std::move(factory); }
    // 1 keeps the session on its one connection.
    void setMaxConnections(int count);
    int maxConnections() const { return m_max; }
    void setDirectory(const QString &directory) { m_directory = directory; }

    // Drops every extra connection at once, as the session's stop() does
    // its own: nothing more is sent, emitted or put back.
    void stop();

    // Connections open or being opened, the session's own included.
    int liveConnections() const;
    // Extra connections that got as far as sending files, over the pool's life.
    int extrasUsed() const { return m_extrasUsed; }
    // Files that an extra connection was sending when stop() came: the
    // server may hold them cut short.
    QStringList unfinishedFiles() const { return m_unfinished; }

    // Bytes the server acknowledged, of every connection: files sent whole
    // and the parts of those under way.
    qint64 bytesAcknowledged() const;
    // The files under way on all connections: acknowledged bytes and sizes.
    qint64 inFlightAcknowledged() const;
    qint64 inFlightTotal() const;
    int filesInFlight() const;

signals:
    // Something about the extra connections, kept in the session's transfer
    // log, never shown in a dialog.
    void noted(const QString &text);
    // A connection was made and is about to connect (to attach a log, say).
    void connectionOpened(vurn::FtpClient *client);
    // bytesAcknowledged() or the files under way changed.
    void progressChanged();

private:
    enum class Step { LoggingOn, ChangingDirectory, SettingBinary, Waiting, Sending, LoggingOff };

    struct Extra {
        FtpClient *client = nullptr;
        int number = 0; // counts from 2: the session's own connection is 1
        Step step = Step::LoggingOn;
        int file = -1;
        qint64 acknowledged = 0;
        qint64 total = 0;
        QElapsedTimer clock; // of the file under way
    };

    // The file on the session's own connection.
    struct Own {
        int file = -1;
        qint64 acknowledged = 0;
        qint64 total = 0;
    };

    void onClientLoggedIn();
    void openMore();
    void openExtra();
    Extra *find(FtpClient *client);
    void onExtraLoggedIn(FtpClient *client);
    void onExtraDirectoryChanged(FtpClient *client);
    void onExtraTypeSet(FtpClient *client);
    void onExtraFileSent(FtpClient *client, qint64 bytes);
    void onExtraFailed(FtpClient *client, const Error &error, const QString &serverText);
    void onExtraFinished(FtpClient *client);
    // Emits noted() and logs the text for the connection; a fault is
    // logged as one.
    void note(int connection, const QString &text, bool fault);
    void dispatch();
    void feed(Extra &extra);
    // Ends an extra connection that failed; its file, if any, goes back.
    void drop(FtpClient *client, const Error &failure);
    void remove(FtpClient *client);
    qint64 sizeOf(int index) const;

    UploadSession *m_session;
    FtpClient *m_client;
    ClientFactory m_factory;
    int m_max = MostConnections;
    QString m_directory;
    QList<Extra> m_extras;
    int m_opened = 0;
    int m_extrasUsed = 0;
    bool m_stopped = false;
    bool m_taking = false;
    QHash<int, int> m_failures; // by file index
    QHash<int, QString> m_cutShort; // by file index: cut off by a failure, not yet sent again
    QStringList m_unfinished;
    Own m_own;
    qint64 m_bytesDone = 0;
};

} // namespace vurn
