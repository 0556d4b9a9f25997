// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/ftpservers.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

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

} // namespace vurn::test
