// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/ftpservers.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vurn::test {

// Certificates made for one test run with the system's openssl command, in a
// temporary folder: a test CA, and server certificates for 127.0.0.1 and
// localhost (both as subjectAltName).
class TestCertificates
{
public:
    enum Kind {
        Trusted,     // signed by the test CA
        Untrusted,   // self-signed
        Changed,     // another self-signed one, for a server that changed its certificate
        WrongName,   // signed by the test CA, but for another host name only
    };

    TestCertificates() = default;
    TestCertificates(const TestCertificates &) = delete;
    TestCertificates &operator=(const TestCertificates &) = delete;

    // Makes all of them; false with errorString() when openssl fails.
    [[nodiscard]] bool make();
    QString errorString() const { return m_error; }

    // The test CA in PEM, for SSL_CERT_FILE.
    QString caFile() const;
    QString certificateFile(Kind kind) const;
    QString keyFile(Kind kind) const;
    QSslCertificate certificate(Kind kind) const;
    QSslCertificate caCertificate() const;

private:
    bool openssl(const QStringList &arguments);
    bool makeKey(const QString &name);
    bool makeSigned(const QString &name, const QString &subjectAltName);
    bool makeSelfSigned(const QString &name);
    static QString baseName(Kind kind);

    QTemporaryDir m_dir;
    QString m_error;
};

// Which TLS versions a test server offers.
enum class TlsVersions {
    UpToTls13,
    Tls12Only,
};

struct TlsServerOptions
{
    QString certificateFile;
    QString keyFile;
    TlsVersions versions = TlsVersions::UpToTls13;
    // Whether each data connection must resume the control connection's TLS
    // session (vsftpd only; pyftpdlib never asks for it).
    bool requireSessionReuse = true;
    // The bytes a second that an anonymous session's transfers are held to
    // (vsftpd only; 0 for no limit), for a test that must see an upload
    // under way.
    qint64 anonMaxRate = 0;
};

// vsftpd that serves anonymous users over explicit TLS only: log-in and every
// data connection must be encrypted. vsftpd 3.0.3 has no setting for the
// highest TLS version, so TLS 1.2 is enforced through an OpenSSL
// configuration file of its own (MaxProtocol), named by OPENSSL_CONF.
class TlsVsftpdServer : public FtpTestServer
{
public:
    explicit TlsVsftpdServer(TlsServerOptions options);
    bool start() override;
    QString name() const override { return QStringLiteral("vsftpd-tls"); }
    bool offersTls() const override { return true; }

    // Starts the server again on the same port with another certificate, as
    // a host that changed its certificate between two sessions.
    [[nodiscard]] bool restartWith(const QString &certificateFile, const QString &keyFile);

    // vsftpd's own log: every command, reply and TLS event of every session.
    QString protocolLog() const;

private:
    bool writeConfig(quint16 port, quint16 pasvMin, quint16 pasvMax);
    bool launchOn(quint16 port);

    TlsServerOptions m_options;
};

// pyftpdlib's TLS handler, run by the system's Python: TLS required on the
// control and on the data connections.
class TlsPyFtpdServer : public FtpTestServer
{
public:
    explicit TlsPyFtpdServer(TlsServerOptions options);
    bool start() override;
    QString name() const override { return QStringLiteral("pyftpdlib-tls"); }
    bool offersTls() const override { return true; }

private:
    TlsServerOptions m_options;
};

// The password the tests log in with as "anonymous". Anonymous servers take
// any; ProFTPD started by a user other than root cannot serve anonymous users
// (it would have to change its root folder) and serves a user of that name
// with this password instead.
inline constexpr char AnonymousPassword[] = "member@example.com";

// ProFTPD with mod_tls, from Debian's packages unpacked into the build folder
// (Debian's ProFTPD and Pure-FTPd cannot be installed beside vsftpd). TLS is
// required on the control connection and on every data connection, and, as
// mod_tls does by default, every data connection must resume the control
// connection's TLS session. As root it serves anonymous users, run as nobody,
// in a root folder of its own; otherwise it runs as the calling user and
// serves a user "anonymous" of that user's (see AnonymousPassword), without a
// root folder of its own.
class ProFtpdServer : public FtpTestServer
{
public:
    explicit ProFtpdServer(TlsServerOptions options);
    bool start() override;
    QString name() const override { return QStringLiteral("proftpd"); }
    bool offersTls() const override { return true; }
    // The server's output, its TLS log and its log of commands and replies.
    QString log() const override;
    // mod_tls's log: each handshake, control and data, and whether a data
    // connection resumed its session.
    QString tlsLog() const;
    // One line per command: time, session process, command, reply code and text.
    QString protocolLog() const;

private:
    bool writeConfig(quint16 port, quint16 pasvMin, quint16 pasvMax);

    TlsServerOptions m_options;
    // In the greeting, to tell this server from another on the same port.
    QString m_token;
};

// Pure-FTPd with TLS required on the control connection and on every data
// connection (-Y 3), anonymous users only, from Debian's package unpacked into
// the build folder. It serves anonymous users from the home folder of the
// system's "ftp" account, and it logs to the system log only; so, as root, it
// runs in a mount namespace of its own where the server's root folder is
// mounted over that home folder and a socket of this object's over /dev/log.
// It does not run for other users (it cannot change its root folder then).
class PureFtpdServer : public FtpTestServer
{
public:
    explicit PureFtpdServer(TlsServerOptions options);
    ~PureFtpdServer() override;
    bool start() override;
    QString name() const override { return QStringLiteral("pure-ftpd"); }
    bool offersTls() const override { return true; }
    // The server's output, its system log lines (each command and reply,
    // each TLS handshake) and its transfer log.
    QString log() const override;
    QString systemLog() const;

private:
    class SystemLogReceiver;
    bool prepareNamespace(QString *ftpHome);

    TlsServerOptions m_options;
    std::unique_ptr<SystemLogReceiver> m_systemLog;
};

// A small TLS FTP server of our own (support/scriptedftps.py under the
// system's Python), for behaviour no real server has by default: every data
// connection makes a full TLS handshake, no session being resumable, and on
// TLS 1.3 is sent OpenSSL's two session tickets after it; how each upload's
// data connection ended (the client's close_notify before the end of the
// stream, or not) is recorded, and decides the transfer's final reply.
class ScriptedTlsServer : public FtpTestServer
{
public:
    enum class UncleanEnd {
        Refused,  // 426 when the data connection ended without close_notify
        Accepted, // 226 whatever happened, as a careless server says
    };

    // How one upload's data connection ended, as the server saw it.
    struct Transfer
    {
        QString name;
        qint64 bytes = 0;
        // "clean", "eof" (no close_notify), "reset", or "error: ..."
        QString end;
        bool isClean() const { return end == QLatin1String("clean"); }
    };

    explicit ScriptedTlsServer(TlsServerOptions options);
    // Set before start().
    void setUncleanEnd(UncleanEnd end) { m_uncleanEnd = end; }
    // SIZE answers one byte more than the file holds; set before start().
    void setWrongSize(bool wrong) { m_wrongSize = wrong; }
    // Refuses the first `count` data connections of each log-in with 425
    // after their handshake, as ProFTPD refuses one that did not resume the
    // session it wants; set before start().
    void setRefusedDataConnections(int count) { m_refusedData = count; }
    bool start() override;
    QString name() const override { return QStringLiteral("scripted-tls"); }
    bool offersTls() const override { return true; }
    QList<Transfer> transfers() const;

private:
    TlsServerOptions m_options;
    UncleanEnd m_uncleanEnd = UncleanEnd::Refused;
    bool m_wrongSize = false;
    int m_refusedData = 0;
};

} // namespace vurn::test
