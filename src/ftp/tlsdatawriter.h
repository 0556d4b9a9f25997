// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/datawriter.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <optional>

class QHostAddress;
class QSslEllipticCurve;
class QSslKey;
class QSocketNotifier;
class QSslSocket;

namespace vurn {

class TlsSessionCache;

// The elliptic curves for a data connection's key exchange, the one of the
// control connection's (whose ephemeral key the server showed) first. Most
// servers take the client's first curve, but one that insists on another
// answers the first hello with a request to start again: a second key pair
// and a round trip more for every data connection. The others follow, so
// that the offer stays the TLS library's own. Empty, for the library's
// defaults unchanged, when the key is not on one of those curves.
QList<QSslEllipticCurve> dataConnectionCurves(const QSslKey &controlKeyExchange);

// An uninitialised array of `size` bytes for the file's `turn`th chunk,
// starting `turn` steps of 32 bytes into a memory page, round the page.
// Some processors (the AMD EPYC this was measured on among them) copy a
// large block 20 to 30 times slower when its destination lies 1 to 31 bytes
// past its source within a page, and each chunk is copied twice at a
// page-relative distance that stays the same for all of it: from the file
// by the system, whose pages start at 0 (so 0, 32, 64... are all safe), and
// into the TLS record by the TLS library, at a place of its own that no
// caller can see. Stepping the chunk's place means at most one chunk in 128
// meets a bad distance there, wherever the library's place is, where a
// chunk always in the same place could meet it with every chunk of the file.
QByteArray chunkPlacedInPage(qsizetype size, unsigned turn);

// The writer for an encrypted data connection (PROT P): every byte passes
// through the TLS socket's cipher, so the kernel cannot copy the file itself.
// The connection resumes the control connection's TLS session through the
// session's cache, and is not closed before the ticket it brings has been
// read: servers that insist on resumed sessions hand out one ticket per
// connection, and the next connection needs it.
//
// The end is the one TLS and FTP over TLS ask for: every byte written, TLS's
// close_notify sent, our sending direction shut, and whatever the server
// still sends (tickets, its own close_notify) read and dropped until it
// closes its side or a bounded wait ends. A socket closed with unread input
// makes the system answer with a reset and throw away what it had not yet
// sent of the file; the server then holds it cut short.
class TlsDataWriter final : public DataWriter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsDataWriter)

public:
    struct Settings
    {
        QSslConfiguration configuration;
        // The name the server's certificate must carry: the control
        // connection's host.
        QString peerName;
        // The verification errors the user accepted for the control
        // connection's certificate; the same certificate passes here too.
        QList<QSslError> acceptedErrors;
        // How long a finished connection waits for its session ticket.
        int ticketWaitMs = 3000;
        // How long our closed connection waits for the server to close its
        // side once it has everything.
        int closeWaitMs = 10'000;
    };

    TlsDataWriter(TlsSessionCache *cache, Settings settings, QObject *parent = nullptr);
    ~TlsDataWriter() override;

    // Connects itself: the TLS socket hands its cipher text straight to the
    // system only on a connection it made (on one it is given, it copies
    // all of it into a buffer of its own first).
    bool connectTo(const QHostAddress &address, quint16 port) override;
    void start(int socket, int file, qint64 size) override;
    void abort() override;
    qint64 bytesWritten() const override { return m_written; }
    qint64 bytesAcknowledged() const override;

private:
    void setUpEncryption();
    void onEncrypted();
    void pump();
    void closeWhenTicketed();
    void close();
    void onDisconnected();
    void drainUntilClosed();
    void onCloseWaitOver();
    void endCleanly();
    void onError();
    // A connection that broke, unless the kind says otherwise.
    void fail(const QString &why) { fail(Error::Kind::ConnectionLost, why); }
    void fail(Error::Kind kind, const QString &why);
    void dropSocket(bool reset);

    QPointer<TlsSessionCache> m_cache;
    Settings m_settings;
    QSslSocket *m_socket = nullptr;
    int m_file = -1;
    qint64 m_size = 0;
    qint64 m_written = 0;      // plain bytes handed to the socket
    unsigned m_chunks = 0;     // chunks read so far
    bool m_connecting = false; // connectTo() under way
    bool m_started = false;
    bool m_encrypted = false;
    bool m_closing = false;    // every byte out, close under way
    bool m_over = false;
    bool m_endedCleanly = false;
    // Why the connection was lost before start(), which reports it.
    std::optional<Error> m_lostBeforeStart;
    QTimer m_ticketTimer;
    // Our own hold on the connection while it closes: the TLS socket lets go
    // of its own once close_notify is out, which must not end the connection.
    int m_closingSocket = -1;
    QSocketNotifier *m_closingReadable = nullptr;
    QTimer m_closeTimer;
};

} // namespace vurn
