// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"

#include "ftp/datachannel.h"
#include "ftp/sendfilewriter.h"
#include "ftp/tlsdatawriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vurn;

namespace {

// A plain writer lets the channel connect; the TLS writer connects itself.
DataChannel::WriterFactory writerFactory(const QString &kind)
{
    if (kind == "tls")
        return [] { return new TlsDataWriter(nullptr, TlsDataWriter::Settings{}); };
    return [] { return new SendfileWriter; };
}

// A socket listening on a loopback port of the system's choosing, with the
// queue of waiting connections given; -1 if that fails. `address` is where
// it listens.
int listenOnLoopback(int queue, sockaddr_in *address)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(address), length) == 0
        && ::listen(listener, queue) == 0
        && ::getsockname(listener, reinterpret_cast<sockaddr *>(address), &length) == 0)
        return listener;
    if (listener >= 0)
        ::close(listener);
    return -1;
}

// A loopback port that listens but whose queue of connections waiting to be
// accepted is full: the system drops any further connection's first packet,
// so connecting to it neither succeeds nor fails for a second or more.
class FullListener
{
public:
    FullListener()
    {
        sockaddr_in address;
        m_listener = listenOnLoopback(0, &address);
        if (m_listener < 0)
            return;
        m_port = ntohs(address.sin_port);
        // A queue of length 0 holds one connection.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        if (!m_filler.waitForConnected(5000))
            m_port = 0;
    }
    ~FullListener()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

// A port that nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A loopback TCP connection as the data channel hands it to its writer: our
// end non-blocking, the peer's end plain, read (or not) by the test.
struct ConnectedPair
{
    ConnectedPair()
    {
        sockaddr_in address;
        const int listener = listenOnLoopback(1, &address);
        if (listener < 0)
            return;
        ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(ours, reinterpret_cast<sockaddr *>(&address), sizeof address);
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        pollfd writable{ours, POLLOUT, 0};
        if (::poll(&writable, 1, 5000) != 1)
            peer = -1;
        ::close(listener);
    }
    ~ConnectedPair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    bool ok() const { return ours >= 0 && peer >= 0; }

    int ours = -1; // the writer's to close
    int peer = -1;
};

// Reads the peer's end until it ends: what came, and how it ended (0 for a
// clean end, else the error).
std::pair<QByteArray, int> readToTheEnd(int peer)
{
    QByteArray got;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        return {got, n == 0 ? 0 : errno};
    }
}

} // namespace

class TestDataChannel : public QObject
{
    Q_OBJECT

private slots:
    // Connecting ends in exactly one report, whoever makes the connection:
    // connected(), or connectFailed() with the reason; never failed(), which
    // belongs to sending.
    void connecting_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("target");
        for (const char *writer : {"plain", "tls"}) {
            for (const char *target : {"listening", "listening on IPv6", "closed", "full"})
                QTest::addRow("%s, %s", writer, target) << QString::fromLatin1(writer) << QString::fromLatin1(target);
        }
    }
    void connecting()
    {
        QFETCH(QString, writer);
        QFETCH(QString, target);
        const bool six = target == "listening on IPv6";
        const QHostAddress loopback(six ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
        QTcpServer server;
        if (!server.listen(loopback)) {
            if (six)
                QSKIP("no IPv6 loopback here");
            QFAIL(qPrintable(server.errorString()));
        }
        std::unique_ptr<FullListener> full;
        quint16 port = server.serverPort();
        if (target == "closed") {
            port = closedPort();
        } else if (target == "full") {
            full = std::make_unique<FullListener>();
            port = full->port();
        }
        QVERIFY(port != 0);

        DataChannel channel;
        channel.setWriterFactory(writerFactory(writer));
        // Short only where it is meant to run out, so that a busy machine
        // cannot make it run out first elsewhere.
        channel.setTimeouts(target == "full" ? 300 : 30'000, 60'000);
        QSignalSpy connected(&channel, &DataChannel::connected);
        QSignalSpy connectFailed(&channel, &DataChannel::connectFailed);
        QSignalSpy failed(&channel, &DataChannel::failed);
        channel.connectTo(loopback, port);
        // Never from inside the call.
        QCOMPARE(connected.count() + connectFailed.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(connected.count() + connectFailed.count(), 1, 10'000);
        if (target.startsWith("listening")) {
            QCOMPARE(connected.count(), 1);
            QVERIFY(channel.isConnected());
            QTRY_VERIFY(server.hasPendingConnections());
        } else {
            QCOMPARE(connectFailed.count(), 1);
            const QString why = connectFailed.constFirst().constFirst().toString();
            if (target == "closed")
                QVERIFY2(why.contains("refused", Qt::CaseInsensitive), qPrintable(why));
            else
                QCOMPARE(why, QStringLiteral("no connection within 0.3 s"));
            QVERIFY(!channel.isConnected());
        }
        // Nothing more afterwards.
        QTest::qWait(500);
        QCOMPARE(connected.count() + connectFailed.count(), 1);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!channel.isSending());
    }

    // Given up before it is through: nothing is reported afterwards.
    void abortWhileConnecting_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("tls") << QStringLiteral("tls");
    }
    void abortWhileConnecting()
    {
        QFETCH(QString, writer);
        FullListener full;
        QVERIFY(full.port() != 0);
        DataChannel channel;
        channel.setWriterFactory(writerFactory(writer));
        channel.setTimeouts(1000, 60'000);
        QSignalSpy connected(&channel, &DataChannel::connected);
        QSignalSpy connectFailed(&channel, &DataChannel::connectFailed);
        channel.connectTo(QHostAddress::LocalHost, full.port());
        QTest::qWait(50);
        channel.abort();
        // Past the time-out: it was stopped with the attempt.
        QTest::qWait(1300);
        QCOMPARE(connected.count() + connectFailed.count(), 0);
    }

    // A file too big for the socket's buffers, sent while the peer reads it
    // or not, by the event loop or (the peer being on this machine) from the
    // sender thread. However the transfer ends, it ends once: the whole file
    // and finished(); the peer gone and failed(); or abort() while the writer
    // waits for room, which ends the connection with a reset, so that the
    // server cannot take what it has for the whole file.
    void sendingWhileWaitingForRoom_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("thread");
        for (const bool thread : {true, false}) {
            for (const char *end : {"all read", "aborted", "peer gone"})
                QTest::addRow("%s, %s", end, thread ? "thread" : "event loop") << QString::fromLatin1(end) << thread;
        }
    }
    void sendingWhileWaitingForRoom()
    {
        QFETCH(QString, end);
        QFETCH(bool, thread);
        QTemporaryFile file;
        QVERIFY(file.open());
        QByteArray bytes(24 * 1024 * 1024 + 5, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush());
        ConnectedPair pair;
        QVERIFY(pair.ok());

        auto *writer = new SendfileWriter(SendfileWriter::Copy::Sendfile,
                                          thread ? SendfileWriter::Sender::ThreadForThisMachine
                                                 : SendfileWriter::Sender::EventLoop);
        QSignalSpy finished(writer, &DataWriter::finished);
        QSignalSpy failed(writer, &DataWriter::failed);
        writer->start(pair.ours, int(file.handle()), bytes.size());
        if (end == "all read") {
            // Read beside the event loop, which sends the file and ends the
            // connection.
            std::pair<QByteArray, int> read;
            std::thread reader([&] { read = readToTheEnd(pair.peer); });
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30'000);
            reader.join();
            QCOMPARE(read.second, 0);
            QVERIFY(read.first == bytes);
            QCOMPARE(failed.count(), 0);
            QCOMPARE(writer->bytesWritten(), bytes.size());
            delete writer;
            return;
        }
        // Nobody reads: the buffers fill and the writer waits for room.
        qint64 before = -1;
        while (writer->bytesWritten() != before) {
            before = writer->bytesWritten();
            QTest::qWait(200);
        }
        QVERIFY(before < bytes.size());
        QCOMPARE(writer->usedThread(), thread);
        if (end == "aborted") {
            writer->abort();
            delete writer;
            const auto [got, how] = readToTheEnd(pair.peer);
            QCOMPARE(how, ECONNRESET);
            QVERIFY(got.size() < bytes.size());
            QVERIFY(got == bytes.left(got.size()));
            QTest::qWait(50);
            QCOMPARE(finished.count() + failed.count(), 0);
            return;
        }
        // The peer goes with bytes unread: the system resets the connection.
        ::close(pair.peer);
        pair.peer = -1;
        QTRY_COMPARE(failed.count(), 1);
        QTest::qWait(100);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        delete writer;
    }

    // The sender thread is for a server on this machine: reached by a
    // loopback address of either family, or by one of the machine's own.
    void peerOnThisMachine_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::newRow("127.0.0.1") << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("::1") << QHostAddress(QHostAddress::LocalHostIPv6);
        QTest::newRow("::ffff:127.0.0.1") << QHostAddress(QStringLiteral("::ffff:127.0.0.1"));
        for (const QHostAddress &own : QNetworkInterface::allAddresses()) {
            if (!own.isLoopback() && own.protocol() == QAbstractSocket::IPv4Protocol) {
                QTest::newRow("own address") << own;
                break;
            }
        }
    }
    void peerOnThisMachine()
    {
        QFETCH(QHostAddress, address);
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            QTcpServer six;
            if (!six.listen(QHostAddress::LocalHostIPv6))
                QSKIP("no IPv6 loopback here");
        }
        // Both families, so that the mapped address reaches it too.
        QTcpServer server;
        if (!server.listen(QHostAddress::Any))
            QSKIP("no listening on this machine's addresses");
        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        client.connectToHost(address, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(SendfileWriter::peerOnThisMachine(int(client.socketDescriptor())));
        // Nothing on the other end: no peer to be on this machine.
        const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(unconnected >= 0);
        QVERIFY(!SendfileWriter::peerOnThisMachine(unconnected));
        ::close(unconnected);
    }

    // A file to be sent is opened as it is now, whatever it was when it was
    // listed: a link is followed only to a file in its own folder or below
    // it, however it gets there; a link that leads out, as one planted in
    // the staging folder to a private file would, is refused by name. The
    // staging folder itself may be reached through a link.
    void linksAreNotFollowedOutOfTheirFolder_data()
    {
        QTest::addColumn<QString>("link");   // the link's target, as it is written in the link
        QTest::addColumn<QByteArray>("sent"); // the content opened; empty where refused
        QTest::addColumn<QString>("refusal");
        QTest::newRow("to a file beside it") << "a.gif.m.p" << QByteArray("staged a") << "";
        QTest::newRow("to a file beside it, by its full path") << "STAGE/a.gif.m.p" << QByteArray("staged a") << "";
        QTest::newRow("to a file in a folder below") << "sub/b.gif" << QByteArray("below") << "";
        QTest::newRow("to a link to a file beside it") << "also.gif.m.p" << QByteArray("staged a") << "";
        QTest::newRow("to /etc/passwd") << "/etc/passwd" << QByteArray()
                                        << "it is a link to a file outside its folder (/etc/passwd)";
        QTest::newRow("out by ..") << "../private.key" << QByteArray()
                                   << "it is a link to a file outside its folder (ROOT/private.key)";
        QTest::newRow("to a link that leads out") << "out.gif.m.p" << QByteArray()
                                                  << "it is a link to a file outside its folder (ROOT/private.key)";
        QTest::newRow("through a folder link that leads out") << "etc/passwd" << QByteArray()
                                                              << "it is a link to a file outside its folder (/etc/passwd)";
        QTest::newRow("to a folder below") << "sub" << QByteArray() << "it is a folder";
        QTest::newRow("to nothing") << "gone.gif" << QByteArray() << "No such file";
    }
    void linksAreNotFollowedOutOfTheirFolder()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, sent);
        QFETCH(QString, refusal);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The staging folder is reached through a link of its own.
        const QString real = root.filePath("real-stage");
        const QString stage = root.filePath("stage");
        QVERIFY(QDir().mkpath(real + "/sub"));
        QVERIFY(QFile::link(real, stage));
        const auto write = [](const QString &path, const QByteArray &content) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        QVERIFY(write(root.filePath("private.key"), "the key"));
        QVERIFY(write(stage + "/a.gif.m.p", "staged a"));
        QVERIFY(write(stage + "/sub/b.gif", "below"));
        QVERIFY(QFile::link("a.gif.m.p", stage + "/also.gif.m.p"));
        QVERIFY(QFile::link("../private.key", stage + "/out.gif.m.p"));
        QVERIFY(QFile::link("/etc", stage + "/etc"));
        const QString target = QString(link).replace("STAGE", stage);
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(stage + "/x.gif.m.p").constData()), 0);

        DataChannel channel;
        const Status opened = channel.openFile(QFile::encodeName(stage + "/x.gif.m.p"));
        if (sent.isEmpty()) {
            QVERIFY(!opened);
            QCOMPARE(opened.error().kind, Error::Kind::FileAccess);
            const QString message = opened.error().message;
            QVERIFY2(message.contains(stage + "/x.gif.m.p"), qPrintable(message));
            QVERIFY2(message.contains(QString(refusal).replace("ROOT", QFileInfo(root.path()).canonicalFilePath())),
                     qPrintable(message));
            QCOMPARE(channel.fileDescriptor(), -1);
            return;
        }
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().message));
        QCOMPARE(channel.fileSize(), qint64(sent.size()));
        QByteArray content(sent.size(), '\0');
        QCOMPARE(::pread(channel.fileDescriptor(), content.data(), size_t(content.size()), 0), ssize_t(sent.size()));
        QCOMPARE(content, sent);
        // Opened for reading only, and no blocking read of a FIFO.
        QCOMPARE(::fcntl(channel.fileDescriptor(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY | O_NONBLOCK);
    }

    // Each chunk of a file sent over TLS starts 32 bytes further into its
    // memory page than the one before, round the page, and is as long as
    // asked for.
    void chunksStepThroughThePage_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("64 KiB") << qsizetype(64 * 1024);
        QTest::newRow("one page") << qsizetype(4096);
        QTest::newRow("odd") << qsizetype(12345);
        QTest::newRow("one byte") << qsizetype(1);
    }
    void chunksStepThroughThePage()
    {
        QFETCH(qsizetype, size);
        for (unsigned turn = 0; turn < 300; ++turn) {
            QByteArray chunk = chunkPlacedInPage(size, turn);
            QCOMPARE(chunk.size(), size);
            QCOMPARE(quintptr(chunk.constData()) % 4096, quintptr(turn % 128) * 32);
            // All of it is the array's own (a fault here is the sanitiser's).
            std::memset(chunk.data(), int(turn), size_t(size));
            QCOMPARE(chunk.at(size - 1), char(turn));
        }
    }
};

VURN_CORE_TEST_MAIN(TestDataChannel)
#include "tst_datachannel.moc"
