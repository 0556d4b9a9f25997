// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"

#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn::test {

namespace {

// Provides the servers that FTP tests talk to: real ones run as child processes on the loopback
// interface, and peers inside the test process whose behaviour the test sets. For the real ones,
// FtpTestServer holds the folder tree, the process and its log, while each start() prepares the
// folders, launches the program and waits until it listens before it sets the port.
// ScriptedFtpPeer lives in the test's event loop: control bytes become lines, answer() picks a
// handler or a standard reply, and the bytes of a data connection are stored under the STOR name
// when it closes. HangingListener offers a port where connection attempts get no answer.
constexpr int StartTimeoutMs = 20'000;

// The inodes of the sockets listening on a loopback port, from the kernel's
// table of TCP sockets.
QStringList listeningInodes(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // The table shows the loopback address as a little-endian machine holds it, and the port as
    // four upper-case hexadecimal digits: port 8080 gives "0100007F:1F90".
    const QString local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QChar(u'0')).toUpper();
    QStringList inodes;
    for (const QByteArray &line : table.readAll().split('\n')) {
        // The columns are padded with blanks, which simplified() collapses, so the positions hold.
        // State 0A is the listening one; connections accepted on the same port have another state
        // and are left out.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st ... inode (the tenth field)
        if (fields.size() > 9 && fields.at(1) == local.toLatin1() && fields.at(3) == "0A")
            inodes << QString::fromLatin1(fields.at(9));
    }
    return inodes;
}

// Every process below pid. vsftpd makes each session the leader of a process
// group of its own, so killing the server's group leaves them running.
QList<pid_t> descendantsOf(pid_t pid)
{
    QMultiHash<pid_t, pid_t> children;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t child = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        // A process may end between the listing and this open; it is then simply missing from the
        // result.
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...", where the name may hold blanks.
        const QByteArray line = stat.readAll();
        // Cutting after the last closing bracket copes with brackets in the name as well: "42 (a)
        // b) S 7 ..." leaves "S 7 ...", whose second field is the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(pid_t(fields.at(1).toInt()), child);
    }
    // Walks down from pid with a stack, so grandchildren are found too; pid itself is not in the
    // result. The links run through living parents, so a process whose parent has already ended is
    // not reached.
    QList<pid_t> found;
    QList<pid_t> pending{pid};
    while (!pending.isEmpty()) {
        const QList<pid_t> next = children.values(pending.takeLast());
        found += next;
        pending += next;
    }
    return found;
}

} // namespace

FtpTestServer::FtpTestServer()
{
    // Its own process group, so that stop() also ends the sessions it forks.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    // Error output joins standard output, which launch() sends to server.log, so log() also tells
    // why a program gave up.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

FtpTestServer::~FtpTestServer()
{
    // The processes go first, so that none is still using the folder when it is removed.
    stop();
    // Writable again, or the temporary folder could not be removed by a user
    // other than root.
    if (m_dir.isValid())
        ::chmod(QFile::encodeName(path("root")).constData(), 0755);
}

void FtpTestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = m_process.processId();
    if (pid > 0) {
        // The list is complete before the first kill. It has to be gathered while the server
        // lives: once the server is gone, its sessions get another parent and can no longer be
        // found from its pid.
        for (const pid_t descendant : descendantsOf(pid_t(pid)))
            ::kill(descendant, SIGKILL);
        ::kill(-pid_t(pid), SIGKILL);
    }
    m_process.kill();
    // Waits for the end to be noticed, so that the process object can be started again, as
    // VsftpdServer::start() does on its next attempt.
    m_process.waitForFinished(5000);
}

int FtpTestServer::killSessions()
{
    const qint64 pid = m_process.processId();
    if (m_process.state() == QProcess::NotRunning || pid <= 0)
        return 0;
    int killed = 0;
    for (const pid_t descendant : descendantsOf(pid_t(pid)))
        killed += ::kill(descendant, SIGKILL) == 0 ? 1 : 0;
    return killed;
}

bool FtpTestServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool FtpTestServer::listensOn(quint16 port) const
{
    // Whether the server itself listens there, not just anyone: another
    // program that took the port first would answer a connection too.
    const QStringList inodes = listeningInodes(port);
    // Each open descriptor of the process is a link here, and one for a socket reads
    // "socket:[4711]", with the inode in brackets. Matching that against the inodes of the port
    // ties the listener to this process. With no process running the pid is 0, the folder does not
    // exist and the answer is false.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(m_process.processId());
    // The links of sockets lead to no real file, and QDir lists such broken links only with the
    // System filter.
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
        const QString target = fd.symLinkTarget();
        for (const QString &inode : inodes) {
            if (target.endsWith(QStringLiteral("socket:[%1]").arg(inode)))
                return true;
        }
    }
    return false;
}

QString FtpTestServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString FtpTestServer::hostBox() const
{
    return offersTls() ? address() : QStringLiteral("ftp://") + address();
}

QString FtpTestServer::uploadFolder() const
{
    return path("root/upload");
}

QString FtpTestServer::log() const
{
    QFile file(path("server.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}

QString FtpTestServer::path(const QString &name) const
{
    return m_dir.filePath(name);
}

bool FtpTestServer::prepareFolders()
{
    if (!m_dir.isValid()) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    const QString root = path("root");
    // Both folders are made before root loses its write permission below, since a user other than
    // root could not create anything in it afterwards. vsftpd in turn refuses an anonymous root
    // that its user may write to, hence the separate upload folder.
    if (!QDir().mkpath(uploadFolder()) || !QDir().mkpath(path("empty"))) {
        m_error = "cannot make the server's folders";
        return false;
    }
    // The temporary folder itself is private to us; the server's own user
    // must be able to pass through it to the root.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root).constData(), 0555);
    ::chmod(QFile::encodeName(uploadFolder()).constData(), 0777);
    ::chmod(QFile::encodeName(path("empty")).constData(), 0755);
    return true;
}

bool FtpTestServer::launch(const QString &program, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    // Appended, so that the output of earlier attempts stays in the log when the server is
    // launched again on another port.
    m_process.setStandardOutputFile(path("server.log"), QIODevice::Append);
    m_process.start();
    // Tells only that the program is running, not that it accepts connections; each start() waits
    // for that by its own means.
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QString("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    return true;
}

bool PyFtpdServer::start()
{
    if (!prepareFolders())
        return false;
    const QString portFile = path("port");
    QStringList arguments{QString(VURN_TEST_SOURCE_DIR "/support/pyftpd.py"), path("root"), portFile,
                          QString::number(m_dieAfter)};
    if (m_unknownCode != 0 || m_readLimit > 0)
        arguments << QString::number(m_unknownCode);
    if (m_readLimit > 0)
        arguments << QString::number(m_readLimit);
    if (!launch("/usr/bin/python3", arguments))
        return false;
    // The script names the port only once it listens.
    const bool ready = QTest::qWaitFor([&] { return QFile::exists(portFile) || !isRunning(); }, StartTimeoutMs);
    if (!ready || !QFile::exists(portFile)) {
        m_error = "pyftpdlib did not start: " + log();
        stop();
        return false;
    }
    QFile file(portFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = "cannot read the port of pyftpdlib";
        return false;
    }
    m_port = quint16(file.readAll().trimmed().toUInt());
    return m_port != 0;
}

QStringList FtpTestServer::vsftpdBaseConfig(quint16 port, quint16 pasvMin, quint16 pasvMax) const
{
    // With background=NO vsftpd stays the very process that was launched, on whose pid listensOn()
    // and stop() depend. The protocol log settings produce the lines that storedNames() searches.
    return QStringList{
        "listen=YES",
        "listen_ipv6=NO",
        "listen_address=127.0.0.1",
        QString("listen_port=%1").arg(port),
        "background=NO",
        "anonymous_enable=YES",
        "local_enable=NO",
        "write_enable=YES",
        "anon_upload_enable=YES",
        "anon_mkdir_write_enable=NO",
        // Uploading a file again replaces it, as members do with their pages.
        "anon_other_write_enable=YES",
        "no_anon_password=NO",
        "anon_root=" + path("root"),
        "secure_chroot_dir=" + path("empty"),
        "pasv_enable=YES",
        // A wide range: back-to-back transfers would otherwise stall on
        // ports still in TIME_WAIT.
        QString("pasv_min_port=%1").arg(pasvMin),
        QString("pasv_max_port=%1").arg(pasvMax),
        "connect_from_port_20=NO",
        "dirmessage_enable=NO",
        "xferlog_enable=YES",
        "xferlog_std_format=NO",
        "log_ftp_protocol=YES",
        "syslog_enable=NO",
        "vsftpd_log_file=" + path("protocol.log"),
        "use_localtime=NO",
        "tcp_wrappers=NO",
        "session_support=NO",
        // These sandboxes need kernel features that containers often lack.
        "seccomp_sandbox=NO",
        "isolate=NO",
        "isolate_network=NO",
        "idle_session_timeout=600",
        "data_connection_timeout=300",
    };
}

bool FtpTestServer::writeVsftpdConfig(QStringList lines)
{
    // Without root, vsftpd can neither switch users nor lock the session into anon_root. It then
    // runs as the current user, and clients see the real file system, so the upload folder has to
    // be named by its full path.
    if (::geteuid() != 0) {
        lines << "run_as_launching_user=YES";
        m_remoteUploadDir = uploadFolder();
    }
    QFile file(path("vsftpd.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = "cannot write the vsftpd configuration";
        return false;
    }
    file.write(lines.join('\n').toUtf8() + '\n');
    // Closing writes out what is still buffered, so the file is complete before vsftpd is launched
    // to read it.
    file.close();
    // vsftpd refuses a configuration file that others may write.
    ::chmod(QFile::encodeName(path("vsftpd.conf")).constData(), 0600);
    return true;
}

bool VsftpdServer::writeConfig(quint16 port, quint16 pasvMin, quint16 pasvMax)
{
    QStringList lines = vsftpdBaseConfig(port, pasvMin, pasvMax);
    if (m_mostPerAddress > 0)
        lines << QString("max_per_ip=%1").arg(m_mostPerAddress);
    if (!m_otherWrite)
        lines << "anon_other_write_enable=NO";
    if (m_mostRate > 0)
        lines << QString("anon_max_rate=%1").arg(m_mostRate);
    return writeVsftpdConfig(lines);
}

bool VsftpdServer::start()
{
    if (!QFile::exists("/usr/sbin/vsftpd")) {
        m_error = "vsftpd is not installed";
        return false;
    }
    if (!prepareFolders())
        return false;
    // The listening port is picked before vsftpd binds it, so another program
    // may take it first: then vsftpd exits and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = unusedPort();
        // Below the ephemeral ports, where the system hands out client ports.
        const quint16 pasvMin = quint16(10000 + QRandomGenerator::global()->bounded(19000));
        // bounded(19000) yields 0 to 18999, so the range starts between 10000 and 28999 and ends
        // at 31999 at the latest, below 32768, where Linux by default begins its ephemeral ports.
        // Each attempt draws a new range.
        if (!writeConfig(port, pasvMin, quint16(pasvMin + 3000)))
            return false;
        if (!launch("/usr/sbin/vsftpd", {path("vsftpd.conf")}))
            return false;
        // Ends when vsftpd has given up as well as when it listens, so that a port already taken
        // costs no full time-out; the next line tells the two apart.
        const bool settled = QTest::qWaitFor([&] { return !isRunning() || listensOn(port); }, StartTimeoutMs);
        if (settled && isRunning()) {
            m_port = port;
            return true;
        }
        m_error = "vsftpd did not start: " + log();
        stop();
    }
    return false;
}

QString VsftpdServer::protocolLog() const
{
    QFile file(path("protocol.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList VsftpdServer::storedNames() const
{
    QStringList names;
    // The multiline option lets $ match at the end of each line of the log. A line ending in "STOR
    // a.html" within quotes gives a.html. The names come in the order of the commands, with
    // repeats, and include uploads the server refused, since it is the command that is matched.
    static const QRegularExpression store(QStringLiteral("FTP command: Client \"[^\"]*\", \"STOR (.*)\"$"),
                                          QRegularExpression::MultilineOption);
    for (auto it = store.globalMatch(protocolLog()); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// A name other than these two gives a null pointer, which the caller has to check for.
std::unique_ptr<FtpTestServer> makeFtpTestServer(const QString &name)
{
    if (name == "pyftpdlib")
        return std::make_unique<PyFtpdServer>();
    if (name == "vsftpd")
        return std::make_unique<VsftpdServer>();
    return nullptr;
}

quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = server.serverPort();
    // Closed so that the server about to be launched can bind the port. Nothing reserves it from
    // here on. If listen() failed, the port returned is 0.
    server.close();
    return port;
}

HangingListener::HangingListener()
{
    // Close-on-exec keeps these sockets out of the server processes a test launches; a copy
    // inherited there would hold the port open after the destructor has closed ours.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0, so bind() lets the system choose one, and getsockname() writes it back
    // into the address that the filler connects to. The backlog of 0 leaves room for just the one
    // waiting connection that the filler takes.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    // One connection that is never accepted fills the queue; the system then
    // drops further connection requests without an answer.
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This returns although nobody accepts, because the kernel completes the handshake by itself
    // and queues the connection. The port is set only after that, so a failure at any step leaves
    // it as it was.
    if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), length) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

HangingListener::~HangingListener()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

ScriptedFtpPeer::ScriptedFtpPeer(QObject *parent)
    : QObject(parent)
{
}

ScriptedFtpPeer::~ScriptedFtpPeer() = default;

bool ScriptedFtpPeer::start(const QHostAddress &address, quint16 port)
{
    m_address = address;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedFtpPeer::onNewControl);
    return m_server->listen(address, port);
}

quint16 ScriptedFtpPeer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString ScriptedFtpPeer::hostBox() const
{
    // "ftp://": the peer's scripts are plain FTP exchanges, which a client
    // that first asks for TLS (a host without a scheme) would begin with
    // AUTH TLS. Tests of that offer name the host without the scheme.
    if (m_address.protocol() == QAbstractSocket::IPv6Protocol)
        return QString("ftp://[%1]:%2").arg(m_address.toString()).arg(port());
    return QString("ftp://%1:%2").arg(m_address.toString()).arg(port());
}

// The verb has to be in upper case, as answer() looks it up that way, and a second call for the
// same verb replaces the first. The reply is sent as it stands, so raw must bring its own line
// end.
void ScriptedFtpPeer::setReply(const QByteArray &verb, const QByteArray &raw)
{
    // By the time the handler runs, answer() has marked the transfer as active. A reply to STOR
    // starting with "550" takes the mark back, one starting with "150" keeps it.
    const bool refusesStore = verb == "STOR" && (raw.startsWith('4') || raw.startsWith('5'));
    m_handlers.insert(verb, [this, raw, refusesStore](const QByteArray &) {
        // A refused STOR opens no transfer: when the client then drops its
        // data connection, no "transfer complete" may follow.
        if (refusesStore)
            m_storeActive = false;
        send(raw);
    });
}

void ScriptedFtpPeer::setHandler(const QByteArray &verb, Handler handler)
{
    // The handler gets what follows the verb and sends any reply itself. Unlike setReply(),
    // nothing here takes back the mark that answer() sets for STOR.
    m_handlers.insert(verb, std::move(handler));
}

void ScriptedFtpPeer::send(const QByteArray &raw)
{
    // An empty reply sends nothing, so a test can keep the peer silent by setting one. The flush
    // hands the bytes to the system at once instead of when the event loop next runs.
    if (m_control && !raw.isEmpty()) {
        m_control->write(raw);
        m_control->flush();
    }
}

void ScriptedFtpPeer::closeControl()
{
    // Bytes still waiting are written before the connection closes, so a reply sent just before
    // this call gets out.
    if (m_control)
        m_control->disconnectFromHost();
}

quint16 ScriptedFtpPeer::listenForData()
{
    // Each passive reply gets a listener of its own, and the previous one is closed, so only the
    // port announced last accepts a connection. A data connection already open is left alone.
    if (m_dataServer) {
        m_dataServer->close();
        m_dataServer->deleteLater();
    }
    m_dataServer = new QTcpServer(this);
    connect(m_dataServer, &QTcpServer::newConnection, this, &ScriptedFtpPeer::onNewData);
    m_dataServer->listen(m_address, 0);
    return m_dataServer->serverPort();
}

QByteArray ScriptedFtpPeer::epsvReply()
{
    // Building the reply opens the listener, so every call announces a new port and ends the one
    // before.
    return "229 Entering Extended Passive Mode (|||" + QByteArray::number(listenForData()) + "|)\r\n";
}

QByteArray ScriptedFtpPeer::pasvReply(const QByteArray &addressPart)
{
    const quint16 dataPort = listenForData();
    // The port goes out as two numbers: 50000 becomes 195,80, as 195 * 256 + 80 = 50000. The
    // address part is passed through unchecked, so it may name another address than the one
    // listened on.
    return "227 Entering Passive Mode (" + addressPart + "," + QByteArray::number(dataPort / 256) + ","
        + QByteArray::number(dataPort % 256) + ").\r\n";
}

void ScriptedFtpPeer::resetData()
{
    if (!m_dataSocket)
        return;
    const qintptr fd = m_dataSocket->socketDescriptor();
    if (fd >= 0) {
        // Lingering for zero seconds makes the close send a reset instead of the orderly end, so
        // the client sees its data connection break.
        const linger resetOnClose{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    QTcpSocket *socket = m_dataSocket;
    // Cut off before the abort, so that onDataDisconnected() does not run: it would store the
    // upload and send the end reply. What is still wanted of it, dataClosed(), is emitted below by
    // hand.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_storeActive = false;
    emit dataClosed();
}

QList<QByteArray> ScriptedFtpPeer::verbs() const
{
    QList<QByteArray> result;
    for (const QByteArray &line : m_commands)
        result << (line.contains(' ') ? line.left(line.indexOf(' ')) : line).toUpper();
    return result;
}

bool ScriptedFtpPeer::hasControlClient() const
{
    return m_control && m_control->state() == QAbstractSocket::ConnectedState;
}

bool ScriptedFtpPeer::hasDataClient() const
{
    return m_dataSocket && m_dataSocket->state() == QAbstractSocket::ConnectedState;
}

void ScriptedFtpPeer::onNewControl()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The newest client takes over. The old socket is detached before it is aborted, so its
        // end is not announced as controlClosed().
        if (m_control) {
            m_control->disconnect(this);
            m_control->abort();
            m_control->deleteLater();
        }
        m_control = socket;
        // Half a command left by the previous client would otherwise be put in front of the new
        // one's first line.
        m_lineBuffer.clear();
        connect(socket, &QIODevice::readyRead, this, &ScriptedFtpPeer::onControlReadyRead);
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            emit controlClosed();
        });
        send(m_greeting);
    }
}

void ScriptedFtpPeer::onControlReadyRead()
{
    // A guarded pointer, because a handler or a slot on commandReceived() may close, replace or
    // delete this connection while the loop below is still running.
    const QPointer<QTcpSocket> socket = m_control;
    if (!socket)
        return;
    m_lineBuffer += socket->readAll();
    // Only whole lines are answered: "TYPE I\r\nEP" gives one command and keeps "EP" until more
    // arrives. The line leaves the buffer before it is answered, so it cannot be taken twice.
    for (qsizetype end = m_lineBuffer.indexOf('\n'); end >= 0; end = m_lineBuffer.indexOf('\n')) {
        QByteArray line = m_lineBuffer.left(end);
        m_lineBuffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        m_commands << line;
        emit commandReceived(line);
        answer(line);
        // Commands that arrived together with one that ended the connection, such as lines after
        // QUIT, are neither recorded nor answered.
        if (!socket || socket != m_control || socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void ScriptedFtpPeer::answer(const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    // Only the first blank separates, so names keep theirs: "stor my page.html" gives STOR and "my
    // page.html".
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
    // Set before the reply is chosen, so that a handler for STOR can still take the mark back. The
    // name is kept until the data connection closes.
    if (verb == "STOR") {
        m_storeName = argument;
        m_storeActive = true;
    }
    const auto handler = m_handlers.constFind(verb);
    if (handler != m_handlers.constEnd())
        (*handler)(argument);
    else
        standardAnswer(verb, argument);
}

void ScriptedFtpPeer::standardAnswer(const QByteArray &verb, const QByteArray &)
{
    if (verb == "USER")
        send("331 Please specify the password.\r\n");
    else if (verb == "PASS")
        send("230 Login successful.\r\n");
    else if (verb == "CWD")
        send("250 Directory successfully changed.\r\n");
    else if (verb == "TYPE")
        send("200 Switching to Binary mode.\r\n");
    else if (verb == "EPSV")
        send(epsvReply());
    else if (verb == "PASV")
        send(pasvReply());
    else if (verb == "STOR")
        send("150 Ok to send data.\r\n");
    else if (verb == "QUIT") {
        // The goodbye is queued before the close. Verbs not named in this chain, AUTH among them,
        // are refused with 500.
        send("221 Goodbye.\r\n");
        closeControl();
    } else
        send("500 Unknown command.\r\n");
}

void ScriptedFtpPeer::onNewData()
{
    QTcpSocket *socket = m_dataServer->nextPendingConnection();
    if (!socket)
        return;
    // One data connection per listener, as a server's passive port.
    m_dataServer->close();
    // A data connection still open is dropped without dataClosed() or an end reply. The buffer and
    // the count then start afresh, so an upload never contains bytes of an earlier connection.
    if (m_dataSocket) {
        m_dataSocket->disconnect(this);
        m_dataSocket->abort();
        m_dataSocket->deleteLater();
    }
    m_dataSocket = socket;
    ++m_dataAccepted;
    m_received.clear();
    m_dataBytes = 0;
    // Without a limit Qt would go on taking bytes from the system even if nobody reads them. With
    // one, the buffers fill up and TCP holds the client back, as a slow or stuck server would.
    if (!m_readData || m_slowBytesPerTick > 0)
        socket->setReadBufferSize(64 * 1024);
    // Either the timer reads or readyRead does, never both. At one tick every 10 ms, 1000 bytes
    // per tick come to about 100,000 bytes a second.
    if (m_slowBytesPerTick > 0) {
        if (!m_slowTimer) {
            m_slowTimer = new QTimer(this);
            m_slowTimer->setInterval(10);
            connect(m_slowTimer, &QTimer::timeout, this, &ScriptedFtpPeer::readSlowly);
        }
        m_slowTimer->start();
    } else {
        connect(socket, &QIODevice::readyRead, this, &ScriptedFtpPeer::onDataReadyRead);
    }
    connect(socket, &QAbstractSocket::disconnected, this, &ScriptedFtpPeer::onDataDisconnected);
}

void ScriptedFtpPeer::onDataReadyRead()
{
    if (!m_readData || !m_dataSocket)
        return;
    m_received += m_dataSocket->readAll();
    m_dataBytes = m_received.size();
    emit dataBytesRead(m_dataBytes);
}

void ScriptedFtpPeer::readSlowly()
{
    if (!m_dataSocket)
        return;
    // Takes at most one portion per tick; whatever is left when the client closes is dealt with by
    // onDataDisconnected().
    const QByteArray bytes = m_dataSocket->read(m_slowBytesPerTick);
    if (bytes.isEmpty())
        return;
    m_received += bytes;
    m_dataBytes = m_received.size();
    emit dataBytesRead(m_dataBytes);
}

qint64 ScriptedFtpPeer::dataBytesArrived() const
{
    if (!m_dataSocket)
        return m_dataBytes;
    // Adds up three places: bytes already read, bytes in Qt's buffer and bytes still in the
    // kernel, which FIONREAD counts. With 1000, 65536 and 3000 that makes 69536. Once the socket
    // is gone, only the bytes read count.
    int queued = 0;
    const qintptr fd = m_dataSocket->socketDescriptor();
    if (fd >= 0)
        ::ioctl(int(fd), FIONREAD, &queued);
    return m_dataBytes + m_dataSocket->bytesAvailable() + queued;
}

void ScriptedFtpPeer::onDataDisconnected()
{
    QTcpSocket *socket = m_dataSocket;
    if (!socket)
        return;
    if (m_slowTimer)
        m_slowTimer->stop();
    // Picks up the tail that has arrived but was not read yet; without it a slow reader would
    // store a shortened file. With reading turned off, that tail is left out of the upload.
    if (m_readData) {
        m_received += socket->readAll();
        m_dataBytes = m_received.size();
    }
    socket->disconnect(this);
    socket->deleteLater();
    // Cleared before the signal, so that a slot on dataClosed() already finds no data client.
    m_dataSocket = nullptr;
    emit dataClosed();
    // In FTP's stream mode the close is the end of the file. The upload is stored before
    // transferEnded(), so a slot can look it up, and the end reply goes last. After a refused STOR
    // the mark is off, and none of this happens.
    if (m_storeActive) {
        m_storeActive = false;
        m_uploads.insert(m_storeName, m_received);
        emit transferEnded(m_storeName);
        send(m_transferEndReply);
    }
}

} // namespace vurn::test
