// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tlsservers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QSslKey>
#include <QTcpSocket>
#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vurn::test {

namespace {

// Makes throwaway certificates with openssl and runs two FTP servers over TLS that use them.
// TestCertificates::make() has to succeed first; its file paths then reach a server through
// TlsServerOptions. Each start() prepares the folders, launches the process and waits until the
// server is ready, and m_port is set only then. The vsftpd class writes its configuration again
// for every attempt and can come back on the same port with another certificate.
constexpr int StartTimeoutMs = 20'000;
constexpr int OpensslTimeoutMs = 30'000;

// A file that cannot be opened and an empty one look the same to the caller: both give an empty
// string.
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

// An OpenSSL configuration that keeps the system's rules and caps the TLS
// version, for servers without a setting of their own (named by OPENSSL_CONF).
QString opensslVersionConfig(TlsVersions versions)
{
    return QStringLiteral("openssl_conf = vurn_test_openssl\n"
                          "[vurn_test_openssl]\n"
                          "ssl_conf = vurn_test_ssl\n"
                          "[vurn_test_ssl]\n"
                          "system_default = vurn_test_tls\n"
                          "[vurn_test_tls]\n"
                          "MinProtocol = TLSv1.2\n"
                          "MaxProtocol = %1\n")
        .arg(versions == TlsVersions::Tls12Only ? "TLSv1.2" : "TLSv1.3");
}

// Below the ephemeral ports, where the system hands out client ports: a
// wide range, since back-to-back transfers would otherwise stall on ports
// still in TIME_WAIT.
quint16 passiveRangeStart()
{
    return quint16(10000 + QRandomGenerator::global()->bounded(19000));
}
constexpr quint16 PassiveRangeSize = 3000;

// Where the build unpacked Debian's ProFTPD and Pure-FTPd, or why it could not.
QString unpackedServers(QString *error)
{
    const QString folder = QStringLiteral(VURN_TEST_FTP_SERVERS);
    if (QFile::exists(folder + "/unpacked"))
        return folder + "/root";
    const QString why = readText(folder + "/unavailable");
    *error = why.isEmpty() ? QStringLiteral("the build has not unpacked the FTP server packages into %1").arg(folder)
                           : why;
    return QString();
}

// Three logs of a server as one text, each under its name.
QString joinedLogs(const QList<std::pair<QString, QString>> &logs)
{
    QString text;
    for (const auto &[title, body] : logs) {
        if (!body.isEmpty())
            text += QStringLiteral("---- %1 ----\n%2\n").arg(title, body);
    }
    return text;
}

} // namespace

bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    // Merged, so that the error text below includes what openssl wrote to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Callers can therefore name their files without a folder, as in "ca.pem".
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    // A program that could not be started, a timeout, a crash and a non-zero exit code all count
    // as failure.
    if (!process.waitForFinished(OpensslTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(u' '), process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// Leaves an elliptic curve key in <name>.key, the file name that the certificate steps after it
// pass to openssl.
bool TestCertificates::makeKey(const QString &name)
{
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                    name + ".key"});
}

// Makes a key, then a signing request, then a certificate signed by the test CA, so ca.key and
// ca.pem must exist already. The extensions go through a file because "openssl x509 -req" does not
// take them from the request by default.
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
    // The order counts: the CA's key and certificate come first because makeSigned() uses them.
    // The chain stops at the first step that fails, and that step has set m_error.
    const bool made = makeKey(QStringLiteral("ca"))
        && openssl({"req", "-x509", "-new", "-key", "ca.key", "-subj", "/O=vurn tests/CN=vurn test CA",
                    "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign", "-out", "ca.pem"})
        && makeSigned(baseName(Trusted), QStringLiteral("IP:127.0.0.1,DNS:localhost"))
        && makeSigned(baseName(WrongName), QStringLiteral("DNS:elsewhere.invalid"))
        && makeSelfSigned(baseName(Untrusted)) && makeSelfSigned(baseName(Changed));
    if (!made)
        return false;
    // Done last, when all the files exist. The keys are included, since a server has to read its
    // key as well as its certificate.
    for (const QString &entry : QDir(m_dir.path()).entryList(QDir::Files))
        ::chmod(QFile::encodeName(m_dir.filePath(entry)).constData(), 0644);
    return true;
}

// Both make() and the path functions take their file names from here, so a Kind leads to the files
// made for it: Untrusted gives selfsigned.pem and selfsigned.key.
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
    // fromPath() returns an empty list when there is nothing to read, and the caller then gets a
    // null certificate.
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
    if (!writeText(path("openssl.cnf"), opensslVersionConfig(m_options.versions))) {
        m_error = "cannot write the OpenSSL configuration";
        return false;
    }
    return true;
}

// Needs the files from writeConfig(). Returns true only when the server listens on the port;
// otherwise the process is stopped and m_port keeps its old value.
bool TlsVsftpdServer::launchOn(quint16 port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), path("openssl.cnf"));
    // A process takes its environment when it starts, so this has to come before launch(). The
    // rest of the system's environment is kept.
    m_process.setProcessEnvironment(environment);
    if (!launch("/usr/sbin/vsftpd", {path("vsftpd.conf")}))
        return false;
    // The wait also ends when the process dies, for instance because the port was taken, so a
    // failed attempt does not use up the whole timeout. That is why isRunning() is asked again
    // afterwards.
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
        // bounded(19000) gives 0 to 18999, so the passive range starts between 10000 and 28999 and
        // ends 3000 higher, at 31999 at most. That stays below 32768, where Linux by default
        // begins to hand out ports for outgoing connections.
        const quint16 pasvMin = quint16(10000 + QRandomGenerator::global()->bounded(19000));
        // Another port would not help against a file that cannot be written, so this ends the
        // attempts.
        if (!writeConfig(port, pasvMin, quint16(pasvMin + 3000)))
            return false;
        if (launchOn(port))
            return true;
    }
    return false;
}

bool TlsVsftpdServer::restartWith(const QString &certificateFile, const QString &keyFile)
{
    // Taken before stop(), so that the new process gets the old port whatever stop() does to
    // m_port.
    const quint16 port = m_port;
    stop();
    // Set before writeConfig(), which copies these paths into the vsftpd configuration. The other
    // options stay as they were given.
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
    // The script is told where to put its port number. The appearance of this file is the sign
    // that the server is ready.
    const QString portFile = path("port");
    const QStringList arguments{QString(VURN_TEST_SOURCE_DIR "/support/pyftpd_tls.py"),
                                path("root"),
                                portFile,
                                m_options.certificateFile,
                                m_options.keyFile,
                                m_options.versions == TlsVersions::Tls12Only ? "tls1.2" : "tls1.3"};
    if (!launch("/usr/bin/python3", arguments))
        return false;
    // An early exit ends the wait as well, so the file has to be looked for once more below.
    const bool ready = QTest::qWaitFor([&] { return QFile::exists(portFile) || !isRunning(); }, StartTimeoutMs);
    if (!ready || !QFile::exists(portFile)) {
        m_error = "pyftpdlib did not start: " + log();
        stop();
        return false;
    }
    // Text that is not a number converts to 0, which is reported as a failure.
    m_port = quint16(readText(portFile).trimmed().toUInt());
    return m_port != 0;
}

namespace {

// The user and group names of an account, or empty when it has none.
std::pair<QString, QString> accountNames(uid_t uid, gid_t gid)
{
    const passwd *user = ::getpwuid(uid);
    const group *userGroup = ::getgrgid(gid);
    if (!user || !userGroup)
        return {};
    return {QString::fromLocal8Bit(user->pw_name), QString::fromLocal8Bit(userGroup->gr_name)};
}

// A password hash in the form crypt(3) reads, made by the openssl command.
QString passwordHash(const QString &password, QString *error)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/openssl"), {"passwd", "-6", "-stdin"});
    process.write(password.toUtf8() + '\n');
    process.closeWriteChannel();
    if (!process.waitForFinished(OpensslTimeoutMs) || process.exitCode() != 0) {
        *error = QStringLiteral("openssl passwd failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return QString();
    }
    return QString::fromLatin1(process.readAllStandardOutput().trimmed());
}

// Whether a server on the loopback port greets with a text holding the token.
bool greetsWith(quint16 port, const QString &token)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(1000))
        return false;
    QByteArray greeting;
    while (!greeting.contains('\n') && socket.waitForReadyRead(2000))
        greeting += socket.readAll();
    socket.write("QUIT\r\n");
    socket.waitForBytesWritten(1000);
    return greeting.contains(token.toUtf8());
}

bool isEcCertificate(const QString &certificateFile)
{
    const QList<QSslCertificate> found = QSslCertificate::fromPath(certificateFile);
    return !found.isEmpty() && found.first().publicKey().algorithm() == QSsl::Ec;
}

} // namespace

ProFtpdServer::ProFtpdServer(TlsServerOptions options)
    : m_options(std::move(options))
    , m_token(QString::number(QRandomGenerator::global()->generate64(), 36))
{
}

bool ProFtpdServer::writeConfig(quint16 port, quint16 pasvMin, quint16 pasvMax)
{
    QString unpackError;
    const QString unpacked = unpackedServers(&unpackError);
    const bool asRoot = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    const auto [user, userGroup] = asRoot ? accountNames(nobody ? nobody->pw_uid : 0, nobody ? nobody->pw_gid : 0)
                                          : accountNames(::geteuid(), ::getegid());
    if (user.isEmpty()) {
        m_error = asRoot ? "there is no account \"nobody\" to run ProFTPD's sessions as"
                         : "the calling user has no name in the system's user list";
        return false;
    }
    const QString certificate = isEcCertificate(m_options.certificateFile) ? "TLSECCertificate" : "TLSRSACertificate";
    QStringList lines{
        "ServerType standalone",
        "ServerName \"vurn test\"",
        "ServerIdent on \"vurn test ProFTPD " + m_token + "\"",
        "DefaultAddress 127.0.0.1",
        "SocketBindTight on",
        "UseIPv6 off",
        QString("Port %1").arg(port),
        QString("PassivePorts %1 %2").arg(pasvMin).arg(pasvMax),
        // The daemon's user; as anyone but root, the calling user, since
        // ProFTPD cannot change to another.
        "User " + user,
        "Group " + userGroup,
        "PidFile " + path("proftpd.pid"),
        "ScoreboardFile " + path("proftpd.scoreboard"),
        // The control socket is one path for every ProFTPD of the machine.
        "ControlsEngine off",
        "ControlsSocket " + path("proftpd.sock"),
        "DelayTable none",
        "WtmpLog off",
        "UseReverseDNS off",
        "AuthPAM off",
        "RequireValidShell off",
        // Debian's /etc/ftpusers names nobody.
        "UseFtpUsers off",
        "AllowOverwrite on",
        "TimeoutIdle 600",
        "SystemLog " + path("system.log"),
        "TransferLog " + path("transfer.log"),
        "LogFormat protocol \"%{%Y-%m-%d %H:%M:%S}t.%{millisecs} [%P] \\\"%r\\\" %s \\\"%S\\\"\"",
        "ExtendedLog " + path("protocol.log") + " ALL protocol",
        "ModulePath " + unpacked + "/usr/lib/proftpd",
        "LoadModule mod_tls.c",
        "TLSEngine on",
        "TLSRequired on",
        m_options.versions == TlsVersions::Tls12Only ? "TLSProtocol TLSv1.2" : "TLSProtocol TLSv1.2 TLSv1.3",
        certificate + "File " + m_options.certificateFile,
        certificate + "KeyFile " + m_options.keyFile,
        "TLSLog " + path("tls.log"),
    };
    if (asRoot) {
        lines << "AuthOrder mod_auth_unix.c"
              << "<Anonymous " + path("root") + ">"
              << "  User " + user
              << "  Group " + userGroup
              << "  UserAlias anonymous " + user
              << "  <Directory upload>"
              << "    <Limit STOR>"
              << "      AllowAll"
              << "    </Limit>"
              << "  </Directory>"
              << "</Anonymous>";
    } else {
        // An anonymous log-in would change the root folder, which only root
        // may do; a user of that name with the tests' password takes its place.
        const QString hash = passwordHash(QString::fromLatin1(AnonymousPassword), &m_error);
        if (hash.isEmpty())
            return false;
        const QString account = QStringLiteral("anonymous:%1:%2:%3::%4:/bin/sh\n")
                                    .arg(hash)
                                    .arg(::geteuid())
                                    .arg(::getegid())
                                    .arg(path("root"));
        if (!writeText(path("passwd"), account)
            || !writeText(path("group"), QStringLiteral("%1:x:%2:\n").arg(userGroup).arg(::getegid()))) {
            m_error = "cannot write ProFTPD's user list";
            return false;
        }
        ::chmod(QFile::encodeName(path("passwd")).constData(), 0600);
        ::chmod(QFile::encodeName(path("group")).constData(), 0600);
        lines << "AuthOrder mod_auth_file.c"
              << "AuthUserFile " + path("passwd")
              << "AuthGroupFile " + path("group");
        m_remoteUploadDir = uploadFolder();
    }
    if (!writeText(path("proftpd.conf"), lines.join(u'\n') + u'\n')) {
        m_error = "cannot write the ProFTPD configuration";
        return false;
    }
    return true;
}

bool ProFtpdServer::start()
{
    const QString unpacked = unpackedServers(&m_error);
    if (unpacked.isEmpty())
        return false;
    if (!prepareFolders())
        return false;
    // The port is picked before ProFTPD binds it; another program may take
    // it first, and then another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = unusedPort();
        const quint16 pasvMin = passiveRangeStart();
        if (!writeConfig(port, pasvMin, quint16(pasvMin + PassiveRangeSize)))
            return false;
        // In the foreground, so that the process started is the listener.
        if (!launch(unpacked + "/usr/sbin/proftpd", {"--nodaemon", "--config", path("proftpd.conf")}))
            return false;
        // ProFTPD makes itself undumpable, which hides its open files from
        // its own user: its greeting, which names this instance, shows that
        // it is the one listening there.
        const bool settled = QTest::qWaitFor(
            [&] { return !isRunning() || listensOn(port) || greetsWith(port, m_token); }, StartTimeoutMs);
        if (settled && isRunning()) {
            m_port = port;
            return true;
        }
        m_error = "ProFTPD did not start: " + log();
        stop();
    }
    return false;
}

QString ProFtpdServer::tlsLog() const
{
    return readText(path("tls.log"));
}

QString ProFtpdServer::protocolLog() const
{
    return readText(path("protocol.log"));
}

QString ProFtpdServer::log() const
{
    return joinedLogs({{"output", FtpTestServer::log()},
                       {"system log", readText(path("system.log"))},
                       {"TLS log", tlsLog()},
                       {"commands", protocolLog()}});
}

// A socket where the server's system log lines arrive instead of at the
// system's logger; each is written to a file with the time it came.
class PureFtpdServer::SystemLogReceiver : public QObject
{
public:
    SystemLogReceiver(const QString &socketPath, const QString &logPath)
        : m_log(logPath)
    {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const QByteArray encoded = QFile::encodeName(socketPath);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_socket < 0 || size_t(encoded.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        // The sessions run as the ftp account.
        ::chmod(encoded.constData(), 0666);
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        m_notifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SystemLogReceiver::drain);
        m_valid = true;
    }
    ~SystemLogReceiver() override
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool isValid() const { return m_valid; }

    void drain()
    {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            QByteArray line(buffer, qsizetype(got));
            // "<priority>" first, then the logger's own time and name.
            if (line.startsWith('<'))
                line.remove(0, line.indexOf('>') + 1);
            while (line.endsWith('\n') || line.endsWith('\0'))
                line.chop(1);
            m_log.write(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")).toLatin1() + line + '\n');
        }
        m_log.flush();
    }

private:
    int m_socket = -1;
    QFile m_log;
    QSocketNotifier *m_notifier = nullptr;
    bool m_valid = false;
};

PureFtpdServer::PureFtpdServer(TlsServerOptions options)
    : m_options(std::move(options))
{
}

PureFtpdServer::~PureFtpdServer()
{
    // The server first, while its log socket is still there.
    stop();
}

bool PureFtpdServer::prepareNamespace(QString *ftpHome)
{
    const passwd *ftp = ::getpwnam("ftp");
    if (!ftp) {
        m_error = "there is no account \"ftp\", which Pure-FTPd serves anonymous users as";
        return false;
    }
    *ftpHome = QString::fromLocal8Bit(ftp->pw_dir);
    if (!QFileInfo(*ftpHome).isDir()) {
        m_error = QStringLiteral("the ftp account's home folder %1 does not exist").arg(*ftpHome);
        return false;
    }
    // The /dev the server sees: the devices it may open, and the log socket.
    if (!QDir().mkpath(path("dev"))) {
        m_error = "cannot make the server's /dev";
        return false;
    }
    for (const char *device : {"null", "zero", "random", "urandom"}) {
        if (!writeText(path(QStringLiteral("dev/") + QLatin1String(device)), QString())) {
            m_error = "cannot make the server's /dev";
            return false;
        }
    }
    m_systemLog = std::make_unique<SystemLogReceiver>(path("dev/log"), path("system.log"));
    if (!m_systemLog->isValid()) {
        m_error = "cannot make the socket for Pure-FTPd's system log";
        return false;
    }
    return true;
}

bool PureFtpdServer::start()
{
    if (::geteuid() != 0) {
        m_error = "Pure-FTPd serves anonymous users only when started as root";
        return false;
    }
    const QString unpacked = unpackedServers(&m_error);
    if (unpacked.isEmpty())
        return false;
    QString ftpHome;
    if (!prepareFolders() || !prepareNamespace(&ftpHome))
        return false;
    if (!writeText(path("openssl.cnf"), opensslVersionConfig(m_options.versions))) {
        m_error = "cannot write the OpenSSL configuration";
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), path("openssl.cnf"));
    m_process.setProcessEnvironment(environment);

    // Everything the child needs, encoded before it is forked: between fork
    // and exec it only makes system calls.
    struct Mount
    {
        QByteArray from;
        QByteArray onto;
        unsigned long flags = MS_BIND;
    };
    QList<Mount> mounts;
    for (const char *device : {"null", "zero", "random", "urandom"})
        mounts.append({QByteArray("/dev/") + device, QFile::encodeName(path(QStringLiteral("dev/") + QLatin1String(device)))});
    mounts.append({QFile::encodeName(path("root")), QFile::encodeName(ftpHome)});
    // With the devices mounted inside it; the server aborts on a random
    // source that is no device.
    mounts.append({QFile::encodeName(path("dev")), QByteArrayLiteral("/dev"), MS_BIND | MS_REC});
    m_process.setChildProcessModifier([mounts] {
        ::setpgid(0, 0);
        const auto failed = [](const char *what) {
            const char prefix[] = "cannot prepare Pure-FTPd's mount namespace: ";
            ::write(2, prefix, sizeof prefix - 1);
            ::write(2, what, std::strlen(what));
            ::write(2, "\n", 1);
            ::_exit(127);
        };
        if (::unshare(CLONE_NEWNS) != 0)
            failed("unshare");
        // Nothing mounted here reaches the rest of the system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failed("making / private");
        for (const Mount &mount : mounts) {
            if (::mount(mount.from.constData(), mount.onto.constData(), nullptr, mount.flags, nullptr) != 0)
                failed(mount.onto.constData());
        }
    });

    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = unusedPort();
        const quint16 pasvMin = passiveRangeStart();
        const QStringList arguments{
            "--bind", QStringLiteral("127.0.0.1,%1").arg(port),
            "--passiveportrange", QStringLiteral("%1:%2").arg(pasvMin).arg(pasvMin + PassiveRangeSize),
            // TLS on the control connection and on every data connection.
            "--tls", "3",
            "--certfile", m_options.certificateFile + ',' + m_options.keyFile,
            "--anonymousonly",
            "--ipv4only",
            "--dontresolve",
            // Every command and every reply into the log.
            "--verboselog", "--verboselog",
            "--logpid",
            "--altlog", "clf:" + path("transfer.log"),
            "--maxidletime", "10",
        };
        if (!launch(unpacked + "/usr/sbin/pure-ftpd", arguments))
            return false;
        const bool settled = QTest::qWaitFor([&] { return !isRunning() || listensOn(port); }, StartTimeoutMs);
        if (settled && isRunning()) {
            m_port = port;
            return true;
        }
        m_error = "Pure-FTPd did not start: " + log();
        stop();
    }
    return false;
}

QString PureFtpdServer::systemLog() const
{
    if (m_systemLog)
        m_systemLog->drain();
    return readText(path("system.log"));
}

QString PureFtpdServer::log() const
{
    return joinedLogs({{"output", FtpTestServer::log()},
                       {"system log", systemLog()},
                       {"transfers", readText(path("transfer.log"))}});
}

ScriptedTlsServer::ScriptedTlsServer(TlsServerOptions options)
    : m_options(std::move(options))
{
}

bool ScriptedTlsServer::start()
{
    if (!prepareFolders())
        return false;
    // Its own root: "/upload" is the upload folder whoever runs it.
    ::chmod(QFile::encodeName(path("root")).constData(), 0755);
    const QString portFile = path("port");
    QStringList arguments{QString(VURN_TEST_SOURCE_DIR "/support/scriptedftps.py"),
                          path("root"),
                          portFile,
                          path("transfers.tsv"),
                          m_options.certificateFile,
                          m_options.keyFile,
                          m_options.versions == TlsVersions::Tls12Only ? "tls1.2" : "tls1.3",
                          m_uncleanEnd == UncleanEnd::Accepted ? "--end=lie" : "--end=clean"};
    if (m_wrongSize)
        arguments << "--wrong-size";
    if (m_refusedData > 0)
        arguments << QStringLiteral("--refuse-data=%1").arg(m_refusedData);
    if (!launch("/usr/bin/python3", arguments))
        return false;
    const bool ready = QTest::qWaitFor([&] { return QFile::exists(portFile) || !isRunning(); }, StartTimeoutMs);
    if (!ready || !QFile::exists(portFile)) {
        m_error = "the scripted TLS server did not start: " + log();
        stop();
        return false;
    }
    m_port = quint16(readText(portFile).trimmed().toUInt());
    return m_port != 0;
}

QList<ScriptedTlsServer::Transfer> ScriptedTlsServer::transfers() const
{
    QList<Transfer> found;
    for (const QString &line : readText(path("transfers.tsv")).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() == 3)
            found.append({fields.at(0), fields.at(1).toLongLong(), fields.at(2)});
    }
    return found;
}

} // namespace vurn::test
