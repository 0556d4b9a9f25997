// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for an upload over explicit TLS on Qt's TLS socket: one file sent
// by the plainest QSslSocket client, with no window and nothing shown. It
// makes the data path's choices that pay on this library (a new 64 KiB array
// read for each chunk and handed over whole, each placed 32 bytes further into
// its page than the one before, at most 256 KiB held by the socket, freed
// memory kept by the C library, an unbuffered socket under the TLS one).
// What vurn costs above it is the program's start and its window.
//
//   bench_upload_tls_floor <port> <CA file> <file> <server folder>
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr qint64 ChunkBytes = 64 * 1024;
constexpr qint64 HighWaterBytes = 256 * 1024;
constexpr int WaitMs = 60'000;

[[noreturn]] void fail(const char *what, const QString &why = {})
{
    std::fprintf(stderr, "bench_upload_tls_floor: %s %s\n", what, qPrintable(why));
    std::exit(1);
}

QByteArray reply(QSslSocket &control)
{
    for (;;) {
        while (!control.canReadLine()) {
            if (!control.waitForReadyRead(WaitMs))
                fail("no reply:", control.errorString());
        }
        const QByteArray line = control.readLine();
        if (line.size() >= 4 && line[3] == ' ')
            return line;
    }
}

QByteArray command(QSslSocket &control, const QByteArray &text, char expected)
{
    control.write(text + "\r\n");
    control.flush();
    const QByteArray answer = reply(control);
    if (answer[0] != expected)
        fail(text.constData(), QString::fromLatin1(answer));
    return answer;
}

QByteArray placedChunk(unsigned turn)
{
    QByteArray chunk(ChunkBytes + 4096, Qt::Uninitialized);
    const quintptr at = quintptr(chunk.constData()) % 4096;
    const quintptr wanted = quintptr(turn) % 128 * 32;
    chunk.remove(0, qsizetype((wanted + 4096 - at) % 4096));
    chunk.truncate(ChunkBytes);
    return chunk;
}

} // namespace

int main(int argc, char *argv[])
{
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    if (argc != 5)
        fail("usage: bench_upload_tls_floor <port> <CA file> <file> <server folder>");
    const auto port = quint16(std::atoi(argv[1]));
    const int file = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (file < 0)
        fail("cannot open", QString::fromLocal8Bit(argv[3]));
    const QByteArray name = QByteArray(argv[3]).mid(QByteArray(argv[3]).lastIndexOf('/') + 1);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!configuration.addCaCertificates(QString::fromLocal8Bit(argv[2])))
        fail("no certificate in", QString::fromLocal8Bit(argv[2]));

    QSslSocket control;
    control.setSslConfiguration(configuration);
    control.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!control.waitForConnected(WaitMs))
        fail("connect:", control.errorString());
    reply(control);
    command(control, "AUTH TLS", '2');
    control.startClientEncryption();
    if (!control.waitForEncrypted(WaitMs))
        fail("TLS:", control.errorString());
    command(control, "USER anonymous", '3');
    command(control, "PASS bench@example.org", '2');
    command(control, "PBSZ 0", '2');
    command(control, "PROT P", '2');
    command(control, "CWD " + QByteArray(argv[4]), '2');
    command(control, "TYPE I", '2');
    const QByteArray passive = command(control, "EPSV", '2');
    const qsizetype bars = passive.indexOf("|||");
    const auto dataPort = quint16(passive.mid(bars + 3, passive.indexOf('|', bars + 3) - bars - 3).toInt());

    QSslSocket data;
    data.setSslConfiguration(configuration);
    data.connectToHost(QStringLiteral("127.0.0.1"), dataPort, QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!data.waitForConnected(WaitMs))
        fail("data connection:", data.errorString());
    control.write("STOR " + name + "\r\n");
    control.flush();
    data.startClientEncryption();
    if (!data.waitForEncrypted(WaitMs))
        fail("data TLS:", data.errorString());

    qint64 sent = 0;
    unsigned turn = 0;
    bool read = false;
    const auto held = [&] { return data.bytesToWrite() + data.encryptedBytesToWrite(); };
    std::function<void()> pump = [&] {
        while (!read && held() < HighWaterBytes) {
            QByteArray chunk = placedChunk(turn++);
            const ssize_t got = ::pread(file, chunk.data(), size_t(ChunkBytes), off_t(sent));
            if (got < 0)
                fail("read failed");
            if (got == 0) {
                read = true;
                break;
            }
            chunk.truncate(got);
            data.write(chunk);
            sent += got;
        }
        data.flush();
        if (read && held() == 0)
            app.quit();
        else if (held() < HighWaterBytes)
            // Everything went out inside flush(): no report of written bytes
            // will come for it.
            QMetaObject::invokeMethod(&app, [&] { pump(); }, Qt::QueuedConnection);
    };
    QObject::connect(&data, &QSslSocket::encryptedBytesWritten, &app, [&] { pump(); });
    QObject::connect(&data, &QAbstractSocket::errorOccurred, &app, [&] { fail("sending:", data.errorString()); });
    QMetaObject::invokeMethod(&app, [&] { pump(); }, Qt::QueuedConnection);
    app.exec();
    data.disconnectFromHost();
    if (data.state() != QAbstractSocket::UnconnectedState && !data.waitForDisconnected(WaitMs))
        fail("closing:", data.errorString());
    QByteArray answer = reply(control);
    if (answer.startsWith("150"))
        answer = reply(control);
    if (!answer.startsWith("226"))
        fail("STOR:", QString::fromLatin1(answer));
    command(control, "QUIT", '2');
    std::printf("sent %lld\n", static_cast<long long>(sent));
    return 0;
}
