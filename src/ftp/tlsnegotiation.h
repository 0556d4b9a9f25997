// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "ftp/certificatetrust.h"
#include "ftp/datachannel.h"
#include "ftp/ftpreply.h"
#include "ftp/serveraddress.h"
#include "ftp/tlshistory.h"
#include "ftp/tlssessioncache.h"

#include <QCoreApplication>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <optional>
#include <utility>

class QSslSocket;

namespace vurn {

// A certificate that failed verification and is not trusted for the host
// and port that showed it.
struct UntrustedCertificate
{
    QString host;
    quint16 port = 0;
    QSslCertificate certificate;
    QList<QSslError> errors;
    // The fingerprint trusted for this host and port before, when the
    // server now shows another certificate.
    std::optional<QString> previousFingerprint;
};

// The TLS of one client's connections (see FtpClient for the rules it
// keeps): whether AUTH TLS is sent after the greeting, what its answer means
// given what earlier sessions learnt of the server, whether the server's
// certificate passes, how the data connections are encrypted, and when a
// data connection the server refused is tried once more with the control
// connection's own session. It decides and remembers; the client sends the
// commands and reports what happened.
class TlsNegotiation final
{
    Q_DECLARE_TR_FUNCTIONS(TlsNegotiation)
    Q_DISABLE_COPY_MOVE(TlsNegotiation)

public:
    // canTls: the control socket can take up TLS.
    explicit TlsNegotiation(bool canTls);

    // What the client does next after the greeting, or after the answer to
    // AUTH TLS.
    struct Decision
    {
        enum class Action {
            LogOn,     // USER: in the clear unless the handshake has been made
            AskForTls, // AUTH TLS
            Handshake, // the server takes up TLS: the handshake starts
            AskUser,   // the connection goes, and tlsNotOffered() asks
            Fail,      // the connection goes, with the error
        };
        Action action = Action::Fail;
        Error error;  // of Fail
        QString note; // for the record, where plain FTP is taken as allowed
    };

    // For a new connection with the host box's mode; nothing of the last
    // connection's TLS is kept. Fails, keeping the last connection's, when
    // this connection cannot use TLS, or when "ftps://" asks for it and the
    // system's authorities cannot be read.
    Status begin(TlsMode mode);
    Decision afterGreeting(const QString &host, quint16 port);
    Decision answerToAuthTls(const FtpReply &reply, const QString &host, quint16 port);
    // The refusal of PBSZ 0 or PROT P (command).
    static Error protectionRefused(const FtpReply &reply, const QString &command, const QString &host);

    // The control socket once it is a TLS one.
    QSslSocket *socket() const { return m_ssl; }
    void useSocket(QSslSocket *socket) { m_ssl = socket; }
    void startHandshake(const QString &host);
    // Verification failed with errors: the handshake goes on when the user
    // trusted this certificate for host and port, else it fails and the
    // certificate waits to be asked about.
    void judgeCertificate(const QList<QSslError> &errors, const QString &host, quint16 port);
    bool rejectedCertificate() const { return m_rejectedCertificate; }
    // The handshake has verified the server; its protocol version and cipher.
    std::pair<QString, QString> established(const QString &host, quint16 port);
    bool isActive() const { return m_active; }
    // The writers of encrypted data connections, which resume the control
    // connection's session and pass the certificate it passed.
    DataChannel::WriterFactory dataWriters(const QString &host);

    // Each file starts with a retry in hand.
    void beginFile() { m_triedControlSession = false; }
    void beginDataConnection() { m_dataLostInHandshake = false; }
    // A data connection whose handshake failed before any byte went: true
    // when the server's reply on the control connection is to decide.
    bool awaitReplyAfterHandshakeLoss(const Error &why, bool nothingSent, bool finalSeen);
    // Whether a data connection refused with code is tried once more with
    // the control connection's session; true when it is to be.
    bool retryWithControlSession(int code, bool nothingSent);
    bool dataLostInHandshake() const { return m_dataLostInHandshake; }
    bool triedControlSession() const { return m_triedControlSession; }

    void setTrust(TrustedCertificates trust) { m_trust = std::move(trust); }
    TrustedCertificates trust() const { return m_trust; }
    void setHistory(TlsHistory history) { m_history = std::move(history); }
    TlsHistory history() const { return m_history; }
    void setTicketWait(int ms) { m_ticketWaitMs = ms; }
    void setKnownRefused(bool known) { m_knownRefused = known; }
    bool refusedHere() const { return m_refusedHere; }
    TlsSessionCache *sessions() { return &m_sessions; }

    std::optional<UntrustedCertificate> untrusted() const { return m_untrusted; }
    Status trustCertificate();
    QString serverWithoutTls() const;
    Status allowPlainFtp(bool always);

    // "host:port", an IPv6 address in brackets.
    static QString hostAndPort(const QString &host, quint16 port);

private:
    Status prepare();
    Decision refused(const FtpReply &reply, const QString &host, quint16 port);
    QSslConfiguration dataConfiguration() const;

    const bool m_canTls;
    QSslSocket *m_ssl = nullptr;
    TlsMode m_mode = TlsMode::IfOffered;
    bool m_active = false;
    // Made only once TLS is wanted (merely making one loads the TLS
    // library), once per connection.
    std::optional<QSslConfiguration> m_configuration;
    TlsSessionCache m_sessions;
    TrustedCertificates m_trust;
    TlsHistory m_history;
    // The server that tlsNotOffered() reported.
    std::optional<std::pair<QString, quint16>> m_withoutTls;
    QList<QSslError> m_acceptedErrors;
    std::optional<UntrustedCertificate> m_untrusted;
    bool m_rejectedCertificate = false;
    int m_ticketWaitMs = 3000;
    bool m_knownRefused = false;
    bool m_refusedHere = false;
    bool m_triedControlSession = false;
    bool m_dataLostInHandshake = false;
};

} // namespace vurn
