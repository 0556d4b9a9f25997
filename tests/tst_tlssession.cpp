// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/testfiles.h"
#include "support/tlsservers.h"

#include "ftp/certificatetrust.h"
#include "ftp/tlsdatawriter.h"
#include "ftp/tlssessioncache.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 30'000;
// How long a data connection waits for its ticket before it closes anyway.
constexpr int TicketWaitMs = 5'000;

// How the data connections of the test client obtain the session they resume.
enum class Resumption {
    Cache,              // TlsSessionCache: every ticket of every connection
    ControlTicketsOnly, // only the tickets of the control connection, each used once
    None,               // no session handed on at all
};

// A small explicit-FTPS client (AUTH TLS, PBSZ 0, PROT P, EPSV, STOR) written
// for this test only, to prove the session cache against real servers apart
// from the program's own FTP engine.
class FtpsTestClient
{
public:
    FtpsTestClient(QSslCertificate ca, Resumption resumption)
        : m_ca(std::move(ca))
        , m_resumption(resumption)
    {
        m_control.setProxy(QNetworkProxy::NoProxy);
        m_control.setSslConfiguration(baseConfiguration());
        QObject::connect(&m_control, &QSslSocket::readyRead, [this] { m_buffer += m_control.readAll(); });
    }

    // Accepts a certificate that fails verification when its fingerprint is
    // this one, as after the user chose to trust it: the control connection
    // ignores its errors, and each data connection is told beforehand to
    // ignore exactly those errors. Decided inside the handshake, the control
    // handshake stops at the first error (Qt's interruption on error) and the
    // answer comes from a nested event loop, as from a modal dialog.
    void trustFingerprint(const QString &fingerprint, bool insideHandshake)
    {
        m_trusted = fingerprint;
        m_decideInsideHandshake = insideHandshake;
    }
    int interruptions() const { return m_interruptions; }
    int dataErrorReports() const { return m_dataErrorReports; }
    QList<QSslError> acceptedErrors() const { return m_acceptedErrors; }
    // The certificate whose errors were not ignored, ending the handshake.
    QSslCertificate refusedCertificate() const { return m_refusedCertificate; }

    TlsSessionCache &cache() { return m_cache; }
    QString failure() const { return m_failure; }
    QSsl::SslProtocol controlProtocol() const { return m_control.sessionProtocol(); }
    int controlTickets() const { return m_controlTickets; }

    [[nodiscard]] bool logIn(quint16 port, const QString &directory)
    {
        m_control.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!expect(220) || !command("AUTH TLS", 234))
            return false;
        if (m_resumption == Resumption::Cache) {
            m_cache.attach(&m_control);
        } else {
            QSslConfiguration configuration = m_control.sslConfiguration();
            configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            m_control.setSslConfiguration(configuration);
            QObject::connect(&m_control, &QSslSocket::newSessionTicketReceived, [this] {
                ++m_controlTickets;
                m_controlSessions << m_control.sslConfiguration().sessionTicket();
            });
            QObject::connect(&m_control, &QSslSocket::encrypted, [this] {
                if (m_control.sessionProtocol() != QSsl::TlsV1_3)
                    m_controlSessions << m_control.sslConfiguration().sessionTicket();
            });
        }
        if (!encrypt(m_control, true))
            return false;
        return command("USER anonymous", 331) && command("PASS member@example.com", 230)
            && command("PBSZ 0", 200) && command("PROT P", 200)
            && command("CWD " + directory.toUtf8(), 250) && command("TYPE I", 200);
    }

    // Sends one file through a new encrypted data connection; false with
    // failure() when any step fails (the server's 522 among them).
    [[nodiscard]] bool store(const QByteArray &name, const QByteArray &bytes)
    {
        const std::optional<int> reply = send("EPSV");
        if (reply != 229)
            return fail("EPSV answered " + m_lastReply);
        static const QRegularExpression portPattern(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
        const QRegularExpressionMatch match = portPattern.match(QString::fromLatin1(m_lastReply));
        if (!match.hasMatch())
            return fail("no port in " + m_lastReply);

        QSslSocket data;
        data.setProxy(QNetworkProxy::NoProxy);
        data.setSslConfiguration(baseConfiguration());
        data.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(match.captured(1).toUInt()));
        writeLine("STOR " + name);
        if (!QTest::qWaitFor([&] { return data.state() == QAbstractSocket::ConnectedState; }, WaitMs))
            return fail("no data connection: " + data.errorString().toUtf8());
        handOnSession(data);
        if (!encrypt(data, false))
            return fail("data handshake: " + m_failure.toUtf8());
        data.write(bytes);
        if (!QTest::qWaitFor([&] { return (data.encryptedBytesToWrite() == 0 && data.bytesToWrite() == 0)
                                          || data.state() != QAbstractSocket::ConnectedState; },
                             WaitMs))
            return fail("data not written");
        // The ticket of a connection arrives right after its handshake; a
        // connection that writes little may be done before then.
        if (m_resumption == Resumption::Cache && m_cache.awaitsTicket(&data)) {
            ++m_waitsForTicket;
            // Without it the next connection may find no ticket; that shows
            // as the server's refusal, so a time-out here is not itself a failure.
            if (!QTest::qWaitFor([&] { return !m_cache.awaitsTicket(&data); }, TicketWaitMs))
                m_cache.stopAwaitingTickets();
        }
        // A server that refuses the connection ends it its own way; its
        // reply says why.
        const bool clean = closeCleanly(data);
        const std::optional<int> first = next();
        if (first != 150 && first != 125)
            return fail("STOR answered " + m_lastReply);
        const std::optional<int> final = next();
        if (final != 226)
            return fail("transfer ended with " + m_lastReply);
        if (!clean)
            return fail("data connection not closed cleanly");
        return true;
    }

    [[nodiscard]] bool quit() { return command("QUIT", 221); }
    int waitsForTicket() const { return m_waitsForTicket; }

private:
    QSslConfiguration baseConfiguration() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({m_ca});
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        return configuration;
    }

    void handOnSession(QSslSocket &data)
    {
        switch (m_resumption) {
        case Resumption::Cache:
            m_cache.attach(&data);
            return;
        case Resumption::ControlTicketsOnly: {
            QSslConfiguration configuration = data.sslConfiguration();
            configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            if (!m_controlSessions.isEmpty()) {
                configuration.setSessionTicket(m_controlProtocolIs13() ? m_controlSessions.takeFirst()
                                                                       : m_controlSessions.first());
            }
            data.setSslConfiguration(configuration);
            return;
        }
        case Resumption::None:
            return;
        }
    }

    // As the program's own writer ends a data connection: close_notify, our
    // direction shut, and the server's last records read until it closes.
    // Closed with those unread, the system would reset the connection and
    // drop what it had not yet sent of the file.
    static bool closeCleanly(QSslSocket &data)
    {
        const int held = ::fcntl(int(data.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (held < 0)
            return false;
        data.disconnectFromHost();
        const bool closed = data.state() == QAbstractSocket::UnconnectedState
                         || QTest::qWaitFor([&] { return data.state() == QAbstractSocket::UnconnectedState; }, WaitMs);
        bool ended = false;
        if (closed && ::shutdown(held, SHUT_WR) == 0) {
            ended = QTest::qWaitFor(
                [&] {
                    char scrap[4096];
                    for (;;) {
                        const ssize_t n = ::recv(held, scrap, sizeof scrap, MSG_DONTWAIT);
                        if (n > 0)
                            continue;
                        return n == 0;
                    }
                },
                WaitMs);
        }
        ::close(held);
        return ended;
    }

    bool m_controlProtocolIs13() const { return m_control.sessionProtocol() == QSsl::TlsV1_3; }

    bool encrypt(QSslSocket &socket, bool control)
    {
        QString errors;
        QList<QMetaObject::Connection> connections;
        connections << QObject::connect(&socket, &QSslSocket::sslErrors, [&, control](const QList<QSslError> &list) {
            for (const QSslError &error : list)
                errors += error.errorString() + u' ';
            if (!control) {
                ++m_dataErrorReports;
                return;
            }
            if (!m_trusted.isEmpty() && sha256Fingerprint(socket.peerCertificate()) == m_trusted) {
                m_acceptedErrors = list;
                socket.ignoreSslErrors();
            } else {
                m_refusedCertificate = socket.peerCertificate();
            }
        });
        if (control && !m_trusted.isEmpty() && m_decideInsideHandshake) {
            QSslConfiguration configuration = socket.sslConfiguration();
            configuration.setHandshakeMustInterruptOnError(true);
            socket.setSslConfiguration(configuration);
            connections << QObject::connect(&socket, &QSslSocket::handshakeInterruptedOnError, [&](const QSslError &error) {
                ++m_interruptions;
                // Qt wants the answer from inside this slot; a modal dialog
                // runs its own event loop here.
                QEventLoop loop;
                QTimer::singleShot(100, &loop, &QEventLoop::quit);
                loop.exec();
                // The peer's certificate is not known yet; the error's is.
                if (sha256Fingerprint(error.certificate()) != m_trusted) {
                    socket.abort();
                    return;
                }
                socket.ignoreSslErrors();
                socket.continueInterruptedHandshake();
            });
        }
        if (!control)
            socket.ignoreSslErrors(m_acceptedErrors);
        socket.startClientEncryption();
        const bool encrypted = QTest::qWaitFor(
            [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs);
        for (const QMetaObject::Connection &connection : connections)
            QObject::disconnect(connection);
        if (!encrypted || !socket.isEncrypted()) {
            m_failure = QStringLiteral("handshake failed: %1 %2").arg(socket.errorString(), errors);
            return false;
        }
        return true;
    }

    void writeLine(const QByteArray &line)
    {
        m_control.write(line + "\r\n");
    }

    // The code of the next complete reply, or nothing on a time-out.
    std::optional<int> next()
    {
        static const QRegularExpression last(QStringLiteral("^(\\d{3}) [^\\r\\n]*\\r?\\n"),
                                             QRegularExpression::MultilineOption);
        std::optional<int> code;
        (void)QTest::qWaitFor(
            [&] {
                const QRegularExpressionMatch match = last.match(QString::fromLatin1(m_buffer));
                if (!match.hasMatch())
                    return m_control.state() == QAbstractSocket::UnconnectedState;
                const qsizetype end = match.capturedEnd(0);
                m_lastReply = m_buffer.left(end).trimmed();
                m_buffer.remove(0, end);
                code = match.captured(1).toInt();
                return true;
            },
            WaitMs);
        if (!code)
            m_lastReply = "<no reply>";
        return code;
    }

    std::optional<int> send(const QByteArray &line)
    {
        writeLine(line);
        return next();
    }

    bool expect(int code)
    {
        if (next() == code)
            return true;
        m_failure = QStringLiteral("expected %1, got %2").arg(code).arg(QString::fromLatin1(m_lastReply));
        return false;
    }

    bool command(const QByteArray &line, int code)
    {
        writeLine(line);
        if (!expect(code)) {
            m_failure = QString::fromLatin1(line) + ": " + m_failure;
            return false;
        }
        return true;
    }

    bool fail(const QByteArray &why)
    {
        m_failure = QString::fromLatin1(why);
        return false;
    }

    QSslCertificate m_ca;
    Resumption m_resumption;
    TlsSessionCache m_cache;
    QSslSocket m_control;
    QByteArray m_buffer;
    QByteArray m_lastReply;
    QList<QByteArray> m_controlSessions;
    int m_controlTickets = 0;
    int m_waitsForTicket = 0;
    QString m_trusted;
    bool m_decideInsideHandshake = false;
    int m_interruptions = 0;
    int m_dataErrorReports = 0;
    QList<QSslError> m_acceptedErrors;
    QSslCertificate m_refusedCertificate;
    QString m_failure;
};

enum class ServerKind { Vsftpd, PyFtpd };

std::unique_ptr<FtpTestServer> makeServer(ServerKind kind, const TlsServerOptions &options)
{
    if (kind == ServerKind::Vsftpd)
        return std::make_unique<TlsVsftpdServer>(options);
    return std::make_unique<TlsPyFtpdServer>(options);
}

// Sizes that matter to a TLS writer: nothing, one byte, one record, just
// above one record, several records, and a few larger ones.
QList<qsizetype> fileSizes(int count)
{
    const QList<qsizetype> pattern{0, 1, 16384, 16385, 100'000, 3, 4096, 700'000};
    QList<qsizetype> sizes;
    for (int i = 0; i < count; ++i)
        sizes << pattern.at(i % pattern.size());
    return sizes;
}

} // namespace

Q_DECLARE_METATYPE(ServerKind)
Q_DECLARE_METATYPE(TlsVersions)
Q_DECLARE_METATYPE(Resumption)

// When the user's decision about an unverified certificate takes effect.
enum class Decision {
    Known,            // trusted before: the errors are ignored as they come
    InsideHandshake,  // asked while the handshake waits (Qt's interruption on error)
    AfterReconnect,   // the handshake fails, the user is asked, a new connection follows
};
Q_DECLARE_METATYPE(Decision)

class TestTlsSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyDataConnectionResumes_data();
    void everyDataConnectionResumes();
    void serverRefusesWithoutEveryTicket_data();
    void serverRefusesWithoutEveryTicket();
    void cacheOffersFreshTicketsFirst();
    void trustedUnverifiedCertificate_data();
    void trustedUnverifiedCertificate();
    void curvesOfTheDataConnections_data();
    void curvesOfTheDataConnections();

private:
    TestCertificates m_certificates;
};

void TestTlsSession::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    QVERIFY2(m_certificates.make(), qPrintable(m_certificates.errorString()));
}

void TestTlsSession::everyDataConnectionResumes_data()
{
    QTest::addColumn<ServerKind>("server");
    QTest::addColumn<TlsVersions>("versions");
    QTest::addColumn<QSsl::SslProtocol>("protocol");
    QTest::addColumn<int>("files");

    QTest::newRow("vsftpd TLS 1.3") << ServerKind::Vsftpd << TlsVersions::UpToTls13 << QSsl::TlsV1_3 << 24;
    QTest::newRow("vsftpd TLS 1.2") << ServerKind::Vsftpd << TlsVersions::Tls12Only << QSsl::TlsV1_2 << 24;
    QTest::newRow("pyftpdlib TLS 1.3") << ServerKind::PyFtpd << TlsVersions::UpToTls13 << QSsl::TlsV1_3 << 24;
    QTest::newRow("pyftpdlib TLS 1.2") << ServerKind::PyFtpd << TlsVersions::Tls12Only << QSsl::TlsV1_2 << 24;
    // Every ticket in turn comes from a data connection, a hundred times over.
    QTest::newRow("vsftpd TLS 1.3, many files") << ServerKind::Vsftpd << TlsVersions::UpToTls13 << QSsl::TlsV1_3
                                                << 150;
}

// More files than the server sends tickets at log-in, each through a data
// connection of its own, to a server that refuses any data connection that
// does not resume the control connection's session.
void TestTlsSession::everyDataConnectionResumes()
{
    QFETCH(ServerKind, server);
    QFETCH(TlsVersions, versions);
    QFETCH(QSsl::SslProtocol, protocol);
    QFETCH(int, files);

    const TlsServerOptions options{m_certificates.certificateFile(TestCertificates::Trusted),
                                   m_certificates.keyFile(TestCertificates::Trusted), versions, true};
    const std::unique_ptr<FtpTestServer> ftpd = makeServer(server, options);
    QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));

    FtpsTestClient client(m_certificates.caCertificate(), Resumption::Cache);
    QVERIFY2(client.logIn(ftpd->port(), ftpd->remoteUploadDir()), qPrintable(client.failure() + ftpd->log()));
    QCOMPARE(client.controlProtocol(), protocol);

    const QList<qsizetype> sizes = fileSizes(files);
    QList<QByteArray> contents;
    for (int i = 0; i < sizes.size(); ++i) {
        contents << randomBytes(sizes.at(i), quint32(i + 1));
        const QByteArray name = "file" + QByteArray::number(i) + ".bin";
        const auto *vsftpd = dynamic_cast<const TlsVsftpdServer *>(ftpd.get());
        QVERIFY2(client.store(name, contents.last()),
                 qPrintable(QStringLiteral("file %1: %2\n%3").arg(i).arg(client.failure(),
                                                                     vsftpd ? vsftpd->protocolLog() : ftpd->log())));
    }
    QVERIFY2(client.quit(), qPrintable(client.failure()));

    for (int i = 0; i < sizes.size(); ++i) {
        const QString path = QDir(ftpd->uploadFolder()).filePath(QStringLiteral("file%1.bin").arg(i));
        const QByteArray arrived = readFile(path);
        QVERIFY2(arrived == contents.at(i), qPrintable(QStringLiteral("%1: %2 bytes of %3")
                                                           .arg(path)
                                                           .arg(arrived.size())
                                                           .arg(contents.at(i).size())));
    }
    if (const auto *vsftpd = dynamic_cast<const TlsVsftpdServer *>(ftpd.get())) {
        const QString log = vsftpd->protocolLog();
        QVERIFY2(!log.contains(QStringLiteral("No SSL session reuse")), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("226 Transfer complete")), sizes.size());
    }
    qInfo("%s: %d sessions received, %d connections waited for their ticket", QTest::currentDataTag(),
          client.cache().sessionsReceived(), client.waitsForTicket());
}

void TestTlsSession::serverRefusesWithoutEveryTicket_data()
{
    QTest::addColumn<TlsVersions>("versions");
    QTest::addColumn<Resumption>("resumption");
    QTest::addColumn<int>("lastGoodFile");

    // With only the two tickets of the log-in, the third data connection is
    // refused; without any session, the first. The TLS 1.2 session is
    // reusable, so the control connection's alone is enough there.
    QTest::newRow("TLS 1.3, control tickets only") << TlsVersions::UpToTls13 << Resumption::ControlTicketsOnly << 2;
    QTest::newRow("TLS 1.3, no session") << TlsVersions::UpToTls13 << Resumption::None << 0;
    QTest::newRow("TLS 1.2, no session") << TlsVersions::Tls12Only << Resumption::None << 0;
}

// The fixture itself: the server really refuses a data connection that does
// not resume, and the tickets of the log-in alone do not last.
void TestTlsSession::serverRefusesWithoutEveryTicket()
{
    QFETCH(TlsVersions, versions);
    QFETCH(Resumption, resumption);
    QFETCH(int, lastGoodFile);

    TlsVsftpdServer ftpd({m_certificates.certificateFile(TestCertificates::Trusted),
                          m_certificates.keyFile(TestCertificates::Trusted), versions, true});
    QVERIFY2(ftpd.start(), qPrintable(ftpd.errorString()));
    FtpsTestClient client(m_certificates.caCertificate(), resumption);
    QVERIFY2(client.logIn(ftpd.port(), ftpd.remoteUploadDir()), qPrintable(client.failure()));
    if (resumption == Resumption::ControlTicketsOnly)
        QCOMPARE(client.controlTickets(), 2);

    int sent = 0;
    for (; sent < 6; ++sent) {
        if (!client.store("file" + QByteArray::number(sent), randomBytes(1000, quint32(sent))))
            break;
    }
    QCOMPARE(sent, lastGoodFile);
    QVERIFY2(client.failure().contains(QStringLiteral("522")), qPrintable(client.failure()));
    QVERIFY2(ftpd.protocolLog().contains(QStringLiteral("No SSL session reuse on data channel")),
             qPrintable(ftpd.protocolLog()));
}

// Fresh tickets go first, newest first; then the newest is used again until
// the server refuses that, when only fresh ones count. The control
// connection's first ticket can be asked for on purpose.
void TestTlsSession::cacheOffersFreshTicketsFirst()
{
    TlsVsftpdServer ftpd({m_certificates.certificateFile(TestCertificates::Trusted),
                          m_certificates.keyFile(TestCertificates::Trusted), TlsVersions::UpToTls13, true});
    QVERIFY2(ftpd.start(), qPrintable(ftpd.errorString()));
    FtpsTestClient client(m_certificates.caCertificate(), Resumption::Cache);
    QVERIFY2(client.logIn(ftpd.port(), ftpd.remoteUploadDir()), qPrintable(client.failure()));
    TlsSessionCache &cache = client.cache();
    QCOMPARE(cache.ticketCount(), 2);
    QVERIFY(!cache.hasReusableSession());

    const auto ticket = [](const QSslSocket &socket) { return socket.sslConfiguration().sessionTicket(); };
    QSslSocket first, second, third, fourth, fifth;
    QCOMPARE(cache.attach(&first), TlsSessionCache::Offer::Fresh);
    QCOMPARE(cache.attach(&second), TlsSessionCache::Offer::Fresh);
    QCOMPARE(cache.ticketCount(), 0);
    QVERIFY(!ticket(first).isEmpty());
    QVERIFY(ticket(first) != ticket(second));
    QVERIFY(!first.sslConfiguration().testSslOption(QSsl::SslOptionDisableSessionPersistence));

    // The newest, which the first connection had.
    QCOMPARE(cache.attach(&third), TlsSessionCache::Offer::Again);
    QCOMPARE(ticket(third), ticket(first));

    cache.reuseRefused();
    QCOMPARE(cache.attach(&fourth), TlsSessionCache::Offer::Nothing);
    QVERIFY(ticket(fourth).isEmpty());

    // The control connection's first ticket, which the second connection had.
    cache.offerControlSessionNext();
    QCOMPARE(cache.attach(&fifth), TlsSessionCache::Offer::ControlSession);
    QCOMPARE(ticket(fifth), ticket(second));
}

void TestTlsSession::trustedUnverifiedCertificate_data()
{
    QTest::addColumn<TlsVersions>("versions");
    QTest::addColumn<Decision>("decision");

    for (const auto &[versions, name] : {std::pair(TlsVersions::UpToTls13, "TLS 1.3"),
                                         std::pair(TlsVersions::Tls12Only, "TLS 1.2")}) {
        QTest::addRow("%s, trusted before", name) << versions << Decision::Known;
        QTest::addRow("%s, decided inside the handshake", name) << versions << Decision::InsideHandshake;
        QTest::addRow("%s, decided, then connected again", name) << versions << Decision::AfterReconnect;
    }
}

// A self-signed certificate the user trusted: the control connection goes on
// past its errors, and each data connection, told beforehand to ignore
// exactly those errors, resumes the session without any error reaching the
// program.
void TestTlsSession::trustedUnverifiedCertificate()
{
    QFETCH(TlsVersions, versions);
    QFETCH(Decision, decision);

    TlsVsftpdServer ftpd({m_certificates.certificateFile(TestCertificates::Untrusted),
                          m_certificates.keyFile(TestCertificates::Untrusted), versions, true});
    QVERIFY2(ftpd.start(), qPrintable(ftpd.errorString()));
    const QString fingerprint = sha256Fingerprint(m_certificates.certificate(TestCertificates::Untrusted));

    if (decision == Decision::AfterReconnect) {
        // Not trusted yet: the handshake fails and nothing of the log-in is sent.
        FtpsTestClient refusing(m_certificates.caCertificate(), Resumption::Cache);
        QVERIFY(!refusing.logIn(ftpd.port(), ftpd.remoteUploadDir()));
        QCOMPARE(sha256Fingerprint(refusing.refusedCertificate()), fingerprint);
        QVERIFY(QTest::qWaitFor([&] { return ftpd.protocolLog().contains(QStringLiteral("AUTH TLS")); }, WaitMs));
        QVERIFY2(!ftpd.protocolLog().contains(QStringLiteral("USER")), qPrintable(ftpd.protocolLog()));
    }

    FtpsTestClient client(m_certificates.caCertificate(), Resumption::Cache);
    client.trustFingerprint(fingerprint, decision == Decision::InsideHandshake);
    QVERIFY2(client.logIn(ftpd.port(), ftpd.remoteUploadDir()), qPrintable(client.failure()));
    if (decision == Decision::InsideHandshake)
        QVERIFY(client.interruptions() >= 1);
    QVERIFY(!client.acceptedErrors().isEmpty());

    for (int i = 0; i < 21; ++i) {
        const QByteArray contents = randomBytes(5000 + i, quint32(100 + i));
        const QByteArray name = "trusted" + QByteArray::number(i);
        QVERIFY2(client.store(name, contents), qPrintable(QStringLiteral("file %1: %2").arg(i).arg(client.failure())));
        QCOMPARE(readFile(QDir(ftpd.uploadFolder()).filePath(QString::fromLatin1(name))), contents);
    }
    QVERIFY2(client.quit(), qPrintable(client.failure()));
    QCOMPARE(client.dataErrorReports(), 0);
    QVERIFY(!ftpd.protocolLog().contains(QStringLiteral("No SSL session reuse")));
}


void TestTlsSession::curvesOfTheDataConnections_data()
{
    QTest::addColumn<QByteArray>("publicKey"); // PEM; empty: no key at all
    QTest::addColumn<QString>("first");        // empty: the library's defaults unchanged

    QTest::newRow("P-256") << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                                         "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE+RVLkCnU0wECRx0oKiOEw2HSNSUP\n"
                                         "rDxVEis6bx1JiZObZiTMCkrzUfmX2fazpbQPb3B1mUgWuP/GkUoLkliqUg==\n"
                                         "-----END PUBLIC KEY-----\n")
                           << "prime256v1";
    QTest::newRow("P-384") << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                                         "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAELCboh4ztr/rsPssFNbI/Qe+TsNAKsgtd\n"
                                         "Bf85nUb+2w/S2bc09kC2XnUzsktA6pFni9p1iK6pfJJMiBJ3gt1q+oTBiw9vijAm\n"
                                         "iy1ExTrDaOssLTVVfQ3JhiSmLXV02KQi\n"
                                         "-----END PUBLIC KEY-----\n")
                           << "secp384r1";
    QTest::newRow("P-521") << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                                         "MIGbMBAGByqGSM49AgEGBSuBBAAjA4GGAAQBL+T69sae6AqWgT9m9PhDgGw1bVMu\n"
                                         "A0hR70gIL+XsiVCt4fcO1AxX9yRgFF4OVbKZ1sZ6YJvMpQYLxIcXdEh1DN4A/Lof\n"
                                         "Tih/gXFMDm5lqfQLIS8zngNnng6Y4i1yihhP9vAGs+unBZ5sTvNJpTbnYQps9ljL\n"
                                         "Si+5mHewd8OGCekJmqU=\n"
                                         "-----END PUBLIC KEY-----\n")
                           << "secp521r1";
    // As large as P-256, but not offered: the size alone must not decide.
    QTest::newRow("brainpoolP256r1") << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                                                   "MFowFAYHKoZIzj0CAQYJKyQDAwIIAQEHA0IABGeML2m/h6Tg0WDi1jdxmnqsh9g2\n"
                                                   "6hAmejmyl18CN9WNYDVaJebsY0s/uxUPzC54uUGwqEDa1hs+8m3IZXHlyV8=\n"
                                                   "-----END PUBLIC KEY-----\n")
                                     << QString();
    QTest::newRow("RSA") << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                                       "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDfw9qU6qZaZXKj/i3b6H9TLqZw\n"
                                       "NoMFBxjVr4IAk0PMuRB19XofBLy+C+xzrbam9quHHmn11B/L1Vs8J4ZHrwJlOmyl\n"
                                       "G62dwiaLvZCQJhzKVMULOTUfBenGK06/596VpgIHD2MndZiLuG94gcmS9tNzcFL2\n"
                                       "DQwtq9dZyPJOAdgbMQIDAQAB\n"
                                       "-----END PUBLIC KEY-----\n")
                         << QString();
    QTest::newRow("none (X25519, or no key exchange shown)") << QByteArray() << QString();
}

// The data connections offer the curve the server chose for the control
// connection first, and the TLS library's other curves after it; any other
// key leaves the offer as it is.
void TestTlsSession::curvesOfTheDataConnections()
{
    QFETCH(QByteArray, publicKey);
    QFETCH(QString, first);
    QSslKey key;
    if (!publicKey.isEmpty()) {
        const bool rsa = QByteArray(QTest::currentDataTag()) == "RSA";
        key = QSslKey(publicKey, rsa ? QSsl::Rsa : QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
        QVERIFY(!key.isNull());
    }
    const QList<QSslEllipticCurve> curves = dataConnectionCurves(key);
    if (first.isEmpty()) {
        QVERIFY(curves.isEmpty());
        return;
    }
    QVERIFY(!curves.isEmpty());
    QCOMPARE(curves.constFirst().shortName(), first);
    QStringList names;
    for (const QSslEllipticCurve &curve : curves)
        names << curve.shortName();
    QCOMPARE(names.count(first), 1);
    for (const char *other : {"X25519", "prime256v1", "secp384r1", "secp521r1"})
        QVERIFY2(names.contains(QLatin1StringView(other)), qPrintable(names.join(u' ')));
}

VURN_CORE_TEST_MAIN(TestTlsSession)
#include "tst_tlssession.moc"
