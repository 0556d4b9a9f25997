// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tlsservers.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace vurn::test {

namespace {

constexpr int StartTimeoutMs = 20'000;
constexpr int OpensslTimeoutMs = 30'000;

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    if (!process.waitForFinished(OpensslTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(u' '), process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::makeKey(const QString &name)
{
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                    name + ".key"});
}

bool TestCertificates::makeSigned(const QString &name, const QString &subjectAltName)
{
    const QString extensions = m_dir.filePath(name + ".ext");
    if (!writeText(extensions, QStringLiteral("subjectAltName=%1\nbasicConstraints=critical,CA:FALSE\n"
                                              "keyUsage=critical,digitalSignature\n"
                                              "extendedKeyUsage=serverAuth\n")
                                   .arg(subjectAltName))) {
        m_error = QStringLiteral("cannot write %1").arg(extensions);
        return false;
    }
    return makeKey(name)
        && openssl({"req", "-new", "-key", name + ".key", "-subj", "/O=vurn tests/CN=" + name, "-out",
                    name + ".csr"})
        && openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "30", "-extfile", name + ".ext", "-out", name + ".pem"});
}

bool TestCertificates::makeSelfSigned(const QString &name)
{
    return makeKey(name)
        && openssl({"req", "-x509", "-new", "-key", name + ".key", "-subj", "/O=vurn tests/CN=" + name,
                    "-days", "30", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-addext",
                    "extendedKeyUsage=serverAuth", "-out", name + ".pem"});
}

bool TestCertificates::make()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    // The servers may run as another user and must read their files.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    const bool made = makeKey(QStringLiteral("ca"))
        && openssl({"req", "-x509", "-new", "-key", "ca.key", "-subj", "/O=vurn tests/CN=vurn test CA",
                    "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign", "-out", "ca.pem"})
        && makeSigned(baseName(Trusted), QStringLiteral("IP:127.0.0.1,DNS:localhost"))
        && makeSigned(baseName(WrongName), QStringLiteral("DNS:elsewhere.invalid"))
        && makeSelfSigned(baseName(Untrusted)) && makeSelfSigned(baseName(Changed));
    if (!made)
        return false;
    for (const QString &entry : QDir(m_dir.path()).entryList(QDir::Files))
        ::chmod(QFile::encodeName(m_dir.filePath(entry)).constData(), 0644);
    return true;
}

QString TestCertificates::baseName(Kind kind)
{
    switch (kind) {
    case Trusted:
        return QStringLiteral("server");
    case Untrusted:
        return QStringLiteral("selfsigned");
    case Changed:
        return QStringLiteral("changed");
    case WrongName:
        return QStringLiteral("wrongname");
    }
    return QString();
}

QString TestCertificates::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TestCertificates::certificateFile(Kind kind) const
{
    return m_dir.filePath(baseName(kind) + ".pem");
}

QString TestCertificates::keyFile(Kind kind) const
{
    return m_dir.filePath(baseName(kind) + ".key");
}

QSslCertificate TestCertificates::certificate(Kind kind) const
{
    const QList<QSslCertificate> found = QSslCertificate::fromPath(certificateFile(kind));
    return found.isEmpty() ? QSslCertificate() : found.first();
}

QSslCertificate TestCertificates::caCertificate() const
{
    const QList<QSslCertificate> found = QSslCertificate::fromPath(caFile());
    return found.isEmpty() ? QSslCertificate() : found.first();
}

TlsVsftpdServer::TlsVsftpdServer(TlsServerOptions options)
    : m_options(std::move(options))
{
}

bool TlsVsftpdServer::writeConfig(quint16 port, quint16 pasvMin, quint16 pasvMax)
{
    QStringList lines = vsftpdBaseConfig(port, pasvMin, pasvMax);
    lines << "ssl_enable=YES"
          << "allow_anon_ssl=YES"
          << "force_anon_logins_ssl=YES"
          << "force_anon_data_ssl=YES"
          << QString("require_ssl_reuse=%1").arg(m_options.requireSessionReuse ? "YES" : "NO")
          // vsftpd's own default list names a single cipher that OpenSSL 3
          // no longer offers; TLS 1.2 would then find no cipher at all.
          << "ssl_ciphers=HIGH"
          // It would ask the client for a certificate, which clients do not have.
          << "ssl_request_cert=NO"
          << "rsa_cert_file=" + m_options.certificateFile
          << "rsa_private_key_file=" + m_options.keyFile
          // TLS events in the protocol log, for tests that must see what
          // crossed the wire.
          << "debug_ssl=YES";
    if (m_options.anonMaxRate > 0)
        lines << QString("anon_max_rate=%1").arg(m_options.anonMaxRate);
    if (!writeVsftpdConfig(lines))
        return false;

    // The system's configuration (for its cipher rules) and the limit.
    const QString opensslConfig = QStringLiteral(
        "openssl_conf = vurn_test_openssl\n"
        "[vurn_test_openssl]\n"
        "ssl_conf = vurn_test_ssl\n"
        "[vurn_test_ssl]\n"
        "system_default = vurn_test_tls\n"
        "[vurn_test_tls]\n"
        "MinProtocol = TLSv1.2\n"
        "MaxProtocol = %1\n")
        .arg(m_options.versions == TlsVersions::Tls12Only ? "TLSv1.2" : "TLSv1.3");
    if (!writeText(path("openssl.cnf"), opensslConfig)) {
        m_error = "cannot write the OpenSSL configuration";
        return false;
    }
    return true;
}

bool TlsVsftpdServer::launchOn(quint16 port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), path("openssl.cnf"));
    m_process.setProcessEnvironment(environment);
    if (!launch("/usr/sbin/vsftpd", {path("vsftpd.conf")}))
        return false;
    const bool settled = QTest::qWaitFor([&] { return !isRunning() || listensOn(port); }, StartTimeoutMs);
    if (settled && isRunning()) {
        m_port = port;
        return true;
    }
    m_error = "vsftpd did not start: " + log();
    stop();
    return false;
}

bool TlsVsftpdServer::start()
{
    if (!QFile::exists("/usr/sbin/vsftpd")) {
        m_error = "vsftpd is not installed";
        return false;
    }
    if (!prepareFolders())
        return false;
    // The port is picked before vsftpd binds it; another program may take it
    // first, and then another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = unusedPort();
        const quint16 pasvMin = quint16(10000 + QRandomGenerator::global()->bounded(19000));
        if (!writeConfig(port, pasvMin, quint16(pasvMin + 3000)))
            return false;
        if (launchOn(port))
            return true;
    }
    return false;
}

bool TlsVsftpdServer::restartWith(const QString &certificateFile, const QString &keyFile)
{
    const quint16 port = m_port;
    stop();
    m_options.certificateFile = certificateFile;
    m_options.keyFile = keyFile;
    const quint16 pasvMin = quint16(10000 + QRandomGenerator::global()->bounded(19000));
    if (!writeConfig(port, pasvMin, quint16(pasvMin + 3000)))
        return false;
    // vsftpd binds with SO_REUSEADDR, so the port is free again at once
    // unless another program took it in between.
    return launchOn(port);
}

QString TlsVsftpdServer::protocolLog() const
{
    return readText(path("protocol.log"));
}

TlsPyFtpdServer::TlsPyFtpdServer(TlsServerOptions options)
    : m_options(std::move(options))
{
}

bool TlsPyFtpdServer::start()
{
    if (!prepareFolders())
        return false;
    const QString portFile = path("port");
    const QStringList arguments{QString(VURN_TEST_SOURCE_DIR "/support/pyftpd_tls.py"),
                                path("root"),
                                portFile,
                                m_options.certificateFile,
                                m_options.keyFile,
                                m_options.versions == TlsVersions::Tls12Only ? "tls1.2" : "tls1.3"};
    if (!launch("/usr/bin/python3", arguments))
        return false;
    const bool ready = QTest::qWaitFor([&] { return QFile::exists(portFile) || !isRunning(); }, StartTimeoutMs);
    if (!ready || !QFile::exists(portFile)) {
        m_error = "pyftpdlib did not start: " + log();
        stop();
        return false;
    }
    m_port = quint16(readText(portFile).trimmed().toUInt());
    return m_port != 0;
}

} // namespace vurn::test
