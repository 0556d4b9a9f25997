// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/clipcheck.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "support/tlsservers.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ftp/certificatetrust.h"
#include "ftp/ftpclient.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/certificatedialog.h"
#include "upload/connectionpool.h"
#include "upload/trustedcertificatesettings.h"
#include "upload/upload.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 30'000;

// Sets an environment variable for one scope and puts back what was there.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedVariable() { set(m_old); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// What a TLS handshake after AUTH TLS with a server came to.
struct HandshakeOutcome
{
    bool encrypted = false;
    QList<QSslError> errors;
    QSslCertificate peer;
    QString failure;
};

// Connects to the FTP server, asks for TLS, and shakes hands with the
// configuration given, ignoring no error.
HandshakeOutcome shakeHands(quint16 port, const QSslConfiguration &configuration)
{
    HandshakeOutcome outcome;
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.setSslConfiguration(configuration);
    QByteArray received;
    QObject::connect(&socket, &QSslSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::sslErrors, [&](const QList<QSslError> &errors) {
        outcome.errors = errors;
        outcome.peer = socket.peerCertificate();
    });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!QTest::qWaitFor([&] { return received.contains("220 "); }, WaitMs)) {
        outcome.failure = QStringLiteral("no greeting");
        return outcome;
    }
    received.clear();
    socket.write("AUTH TLS\r\n");
    if (!QTest::qWaitFor([&] { return received.contains("234 "); }, WaitMs)) {
        outcome.failure = QStringLiteral("AUTH TLS answered %1").arg(QString::fromLatin1(received));
        return outcome;
    }
    socket.startClientEncryption();
    (void)QTest::qWaitFor(
        [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs);
    outcome.encrypted = socket.isEncrypted();
    if (outcome.peer.isNull())
        outcome.peer = socket.peerCertificate();
    return outcome;
}

bool hasError(const QList<QSslError> &errors, QSslError::SslError kind)
{
    for (const QSslError &error : errors) {
        if (error.error() == kind)
            return true;
    }
    return false;
}

// A trust list over a plain map, for the cases that are about its rules and
// not about the settings file.
struct MemoryStorage
{
    QMap<QString, QString> values;
    bool failWrites = false;

    TrustedCertificates::Storage storage()
    {
        return {[this](const QString &key) -> std::optional<QString> {
                    const auto found = values.constFind(key);
                    return found == values.constEnd() ? std::nullopt : std::optional(*found);
                },
                [this](const QString &key, const QString &value) -> Status {
                    if (failWrites)
                        return failure(QStringLiteral("cannot write"));
                    values.insert(key, value);
                    return {};
                }};
    }
};

} // namespace

Q_DECLARE_METATYPE(TestCertificates::Kind)
Q_DECLARE_METATYPE(QSslError::SslError)
Q_DECLARE_METATYPE(CertificateDialog::Answer)

class TestCertificateTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void authoritiesIncludeTheCertFile();
    void certFileIsReadAnew();
    void derCertFileCounts();
    void unusableCertFileIsAnError_data();
    void unusableCertFileIsAnError();
    void verificationAgainstRealServer_data();
    void verificationAgainstRealServer();

    void fingerprintIsSha256();
    void trustListRules();
    void trustListKeys_data();
    void trustListKeys();
    void trustIsRemembered();
    void failedWriteIsReported();

    void changedCertificateIsNoticed();
    void dialogShowsTheCertificate_data();
    void dialogShowsTheCertificate();
    void dialogAnswers_data();
    void dialogAnswers();
    void dialogIsKeyboardAccessible();

    void trustForThisRunOrAlways();

private:
    QSslCertificate cert(TestCertificates::Kind kind) const { return m_certificates.certificate(kind); }
    TestCertificates m_certificates;
    QTemporaryDir m_files;
};

void TestCertificateTrust::initTestCase()
{
    QVERIFY2(m_certificates.make(), qPrintable(m_certificates.errorString()));
    QVERIFY(m_files.isValid());
    for (auto kind : {TestCertificates::Trusted, TestCertificates::Untrusted, TestCertificates::Changed,
                      TestCertificates::WrongName})
        QVERIFY(!cert(kind).isNull());
}

void TestCertificateTrust::authoritiesIncludeTheCertFile()
{
    const QSslCertificate ca = m_certificates.caCertificate();
    {
        ScopedVariable unset("SSL_CERT_FILE", std::nullopt);
        const Result<QList<QSslCertificate>> system = trustedAuthorities();
        QVERIFY(system);
        QVERIFY(!system->contains(ca));
        // The system's own authorities are there (the system has ca-certificates).
        QCOMPARE(system->size(), QSslConfiguration::systemCaCertificates().size());
    }
    ScopedVariable set("SSL_CERT_FILE", QFile::encodeName(m_certificates.caFile()));
    const Result<QList<QSslCertificate>> withFile = trustedAuthorities();
    QVERIFY2(withFile, qPrintable(withFile ? QString() : withFile.error().message));
    QVERIFY(withFile->contains(ca));
    QCOMPARE(withFile->size(), QSslConfiguration::systemCaCertificates().size() + 1);
    const Result<QSslConfiguration> configuration = tlsConfiguration();
    QVERIFY(configuration);
    QVERIFY(configuration->caCertificates().contains(ca));
    QCOMPARE(configuration->peerVerifyMode(), QSslSocket::VerifyPeer);
    // The system's authorities are looked up as needed, not listed (reading
    // them all costs more than a small upload); the file's are listed.
    QCOMPARE(configuration->caCertificates().size(), QSslCertificate::fromPath(m_certificates.caFile()).size());
    {
        ScopedVariable unset("SSL_CERT_FILE", std::nullopt);
        const Result<QSslConfiguration> systemOnly = tlsConfiguration();
        QVERIFY(systemOnly);
        QVERIFY(systemOnly->caCertificates().isEmpty());
        QCOMPARE(systemOnly->peerVerifyMode(), QSslSocket::VerifyPeer);
    }
}

// The system's store is read once, the file named by SSL_CERT_FILE on every
// call: a file changed in between counts as it is now.
void TestCertificateTrust::certFileIsReadAnew()
{
    const QString path = m_files.filePath(QStringLiteral("changing.pem"));
    ScopedVariable set("SSL_CERT_FILE", QFile::encodeName(path));
    const QSslCertificate first = cert(TestCertificates::Untrusted);
    const QSslCertificate second = cert(TestCertificates::Changed);
    QVERIFY(first != second);

    QVERIFY(writeFile(path, first.toPem()));
    const Result<QList<QSslCertificate>> before = trustedAuthorities();
    QVERIFY(before);
    QVERIFY(before->contains(first));

    QVERIFY(writeFile(path, second.toPem()));
    const Result<QList<QSslCertificate>> after = trustedAuthorities();
    QVERIFY(after);
    QVERIFY(after->contains(second));
    QVERIFY(!after->contains(first));
    QCOMPARE(after->size(), before->size());

    QVERIFY(QFile::remove(path));
    QVERIFY(!trustedAuthorities());
}

// A file in DER form counts as one in PEM form, in a real handshake.
void TestCertificateTrust::derCertFileCounts()
{
    const QString path = m_files.filePath(QStringLiteral("ca.der"));
    QVERIFY(writeFile(path, m_certificates.caCertificate().toDer()));
    ScopedVariable set("SSL_CERT_FILE", QFile::encodeName(path));
    const Result<QSslConfiguration> configuration = tlsConfiguration();
    QVERIFY2(configuration, qPrintable(configuration ? QString() : configuration.error().message));
    QVERIFY(configuration->caCertificates().contains(m_certificates.caCertificate()));

    TlsVsftpdServer server({m_certificates.certificateFile(TestCertificates::Trusted),
                            m_certificates.keyFile(TestCertificates::Trusted), TlsVersions::UpToTls13, true});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const HandshakeOutcome outcome = shakeHands(server.port(), *configuration);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    QVERIFY(outcome.errors.isEmpty());
    QVERIFY(outcome.encrypted);
}

void TestCertificateTrust::unusableCertFileIsAnError_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents"); // empty: the file is not made

    QTest::newRow("missing") << "missing.pem" << QByteArray();
    QTest::newRow("no certificate") << "noise.pem" << QByteArray("not a certificate\n");
    QTest::newRow("a key only") << "key.pem" << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
}

void TestCertificateTrust::unusableCertFileIsAnError()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    const QString path = m_files.filePath(file);
    if (!contents.isEmpty())
        QVERIFY(writeFile(path, contents));
    ScopedVariable set("SSL_CERT_FILE", QFile::encodeName(path));
    const Result<QList<QSslCertificate>> authorities = trustedAuthorities();
    QVERIFY(!authorities);
    QVERIFY2(authorities.error().message.contains(path), qPrintable(authorities.error().message));
    QVERIFY(authorities.error().message.contains(QStringLiteral("SSL_CERT_FILE")));
    QVERIFY(!tlsConfiguration());
}

void TestCertificateTrust::verificationAgainstRealServer_data()
{
    QTest::addColumn<TestCertificates::Kind>("served");
    QTest::addColumn<bool>("certFileSet");
    QTest::addColumn<QSslError::SslError>("expected"); // NoError: the handshake succeeds

    QTest::newRow("signed by the CA of SSL_CERT_FILE") << TestCertificates::Trusted << true << QSslError::NoError;
    QTest::newRow("signed, SSL_CERT_FILE unset") << TestCertificates::Trusted << false
                                                 << QSslError::UnableToGetLocalIssuerCertificate;
    QTest::newRow("self-signed") << TestCertificates::Untrusted << true << QSslError::SelfSignedCertificate;
    QTest::newRow("for another host") << TestCertificates::WrongName << true << QSslError::HostNameMismatch;
}

// The configuration verifies what a real server shows, with the host name
// checked, and the CA of SSL_CERT_FILE counts.
void TestCertificateTrust::verificationAgainstRealServer()
{
    QFETCH(TestCertificates::Kind, served);
    QFETCH(bool, certFileSet);
    QFETCH(QSslError::SslError, expected);

    TlsVsftpdServer server({m_certificates.certificateFile(served), m_certificates.keyFile(served),
                            TlsVersions::UpToTls13, true});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ScopedVariable variable("SSL_CERT_FILE",
                            certFileSet ? std::optional(QFile::encodeName(m_certificates.caFile())) : std::nullopt);
    const Result<QSslConfiguration> configuration = tlsConfiguration();
    QVERIFY(configuration);

    const HandshakeOutcome outcome = shakeHands(server.port(), *configuration);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    if (expected == QSslError::NoError) {
        QVERIFY(outcome.errors.isEmpty());
        QVERIFY(outcome.encrypted);
        return;
    }
    QVERIFY(!outcome.encrypted);
    QVERIFY2(hasError(outcome.errors, expected), qPrintable(CertificateDialog::reasonText(outcome.errors)));
    QCOMPARE(outcome.peer, cert(served));
}

void TestCertificateTrust::fingerprintIsSha256()
{
    // The same digest as openssl's own "x509 -fingerprint -sha256".
    QProcess openssl;
    openssl.start(QStringLiteral("/usr/bin/openssl"),
                  {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                   m_certificates.certificateFile(TestCertificates::Untrusted)});
    QVERIFY(openssl.waitForFinished(WaitMs));
    const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    QVERIFY2(line.contains(u'='), qPrintable(line));
    const QString fingerprint = sha256Fingerprint(cert(TestCertificates::Untrusted));
    QCOMPARE(fingerprint, line.section(u'=', 1));
    QVERIFY(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$")).match(fingerprint).hasMatch());
}

void TestCertificateTrust::trustListRules()
{
    MemoryStorage memory;
    TrustedCertificates trusted(memory.storage());
    const QSslCertificate first = cert(TestCertificates::Untrusted);
    const QSslCertificate second = cert(TestCertificates::Changed);

    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 21, first), TrustedCertificates::Standing::Unknown);
    QVERIFY(trusted.trust(QStringLiteral("ftp.example.com"), 21, first));
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 21, first), TrustedCertificates::Standing::Trusted);
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 21, second), TrustedCertificates::Standing::Changed);
    QCOMPARE(trusted.trustedFingerprint(QStringLiteral("ftp.example.com"), 21), sha256Fingerprint(first));
    // Per host and port: another port or host knows nothing of it.
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 2121, first), TrustedCertificates::Standing::Unknown);
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.org"), 21, first), TrustedCertificates::Standing::Unknown);
    // Host names are compared without regard to case.
    QCOMPARE(trusted.standing(QStringLiteral("FTP.Example.COM"), 21, first), TrustedCertificates::Standing::Trusted);

    // Trusting the new certificate replaces the old one.
    QVERIFY(trusted.trust(QStringLiteral("ftp.example.com"), 21, second));
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 21, second), TrustedCertificates::Standing::Trusted);
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 21, first), TrustedCertificates::Standing::Changed);

    // An emptied value is as good as none.
    memory.values.insert(TrustedCertificates::keyFor(QStringLiteral("blank.example.com"), 21), QStringLiteral("  "));
    QCOMPARE(trusted.standing(QStringLiteral("blank.example.com"), 21, first), TrustedCertificates::Standing::Unknown);
    QVERIFY(!trusted.trust(QStringLiteral("ftp.example.com"), 21, QSslCertificate()));
}

void TestCertificateTrust::trustListKeys_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("key");

    QTest::newRow("name") << "ftp.example.com" << 21 << "ftp.example.com:21";
    QTest::newRow("name in capitals") << "FTP.Example.COM" << 2121 << "ftp.example.com:2121";
    QTest::newRow("IPv4") << "127.0.0.1" << 2121 << "127.0.0.1:2121";
    QTest::newRow("IPv6") << "::1" << 21 << "[::1]:21";
    QTest::newRow("IPv6 written long") << "0:0:0:0:0:0:0:1" << 21 << "[::1]:21";
    QTest::newRow("name in another script") << QStringLiteral("bücher.example") << 21 << "xn--bcher-kva.example:21";
}

void TestCertificateTrust::trustListKeys()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, key);
    QCOMPARE(TrustedCertificates::keyFor(host, quint16(port)), key);
}

// Through the program's settings file: a later trust list (the next session)
// knows what an earlier one trusted, for every form of host.
void TestCertificateTrust::trustIsRemembered()
{
    const QSslCertificate certificate = cert(TestCertificates::Untrusted);
    const QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost"),
                            QStringLiteral("bücher.example")};
    {
        TrustedCertificates trusted = storedTrustedCertificates();
        for (const QString &host : hosts) {
            const Status stored = trusted.trust(host, 2121, certificate);
            QVERIFY2(stored, qPrintable(stored ? QString() : stored.error().message));
        }
    }
    const TrustedCertificates later = storedTrustedCertificates();
    for (const QString &host : hosts) {
        QCOMPARE(later.standing(host, 2121, certificate), TrustedCertificates::Standing::Trusted);
        QCOMPARE(later.standing(host, 21, certificate), TrustedCertificates::Standing::Unknown);
        QCOMPARE(later.standing(host, 2121, cert(TestCertificates::Changed)), TrustedCertificates::Standing::Changed);
    }
    // Nothing else of the settings changed.
    QCOMPARE(SettingsStore::read(keys::GeoCitiesSetup, keys::Host, QStringLiteral("absent")), QStringLiteral("absent"));
    QVERIFY(readFile(SettingsStore::filePath()).contains("[TrustedCertificates]"));
}

void TestCertificateTrust::failedWriteIsReported()
{
    MemoryStorage memory;
    memory.failWrites = true;
    TrustedCertificates trusted(memory.storage());
    const Status stored = trusted.trust(QStringLiteral("ftp.example.com"), 21, cert(TestCertificates::Untrusted));
    QVERIFY(!stored);
    QCOMPARE(trusted.standing(QStringLiteral("ftp.example.com"), 21, cert(TestCertificates::Untrusted)),
             TrustedCertificates::Standing::Unknown);
}

// The same host and port, first with the certificate the user trusted, then,
// after a restart, with another: the trust list tells the two apart, and the
// dialog made from the second handshake is the changed-certificate warning.
void TestCertificateTrust::changedCertificateIsNoticed()
{
    MemoryStorage memory;
    TrustedCertificates trusted(memory.storage());
    TlsVsftpdServer server({m_certificates.certificateFile(TestCertificates::Untrusted),
                            m_certificates.keyFile(TestCertificates::Untrusted), TlsVersions::UpToTls13, true});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const quint16 port = server.port();
    const QString host = QStringLiteral("127.0.0.1");
    const Result<QSslConfiguration> configuration = tlsConfiguration();
    QVERIFY(configuration);

    const HandshakeOutcome first = shakeHands(port, *configuration);
    QVERIFY2(first.failure.isEmpty(), qPrintable(first.failure));
    QCOMPARE(trusted.standing(host, port, first.peer), TrustedCertificates::Standing::Unknown);
    QVERIFY(trusted.trust(host, port, first.peer));

    QVERIFY2(server.restartWith(m_certificates.certificateFile(TestCertificates::Changed),
                                m_certificates.keyFile(TestCertificates::Changed)),
             qPrintable(server.errorString()));
    QCOMPARE(server.port(), port);
    const HandshakeOutcome second = shakeHands(port, *configuration);
    QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));
    QCOMPARE(second.peer, cert(TestCertificates::Changed));
    QCOMPARE(trusted.standing(host, port, second.peer), TrustedCertificates::Standing::Changed);

    CertificateProblem problem{host, port, second.peer, second.errors, trusted.trustedFingerprint(host, port)};
    CertificateDialog dialog(problem);
    QVERIFY(dialog.showsChangedCertificate());
    auto *previous = dialog.findChild<QLineEdit *>(QStringLiteral("txtPreviousFingerprint"));
    QVERIFY(previous);
    QCOMPARE(previous->text(), sha256Fingerprint(first.peer));
}

void TestCertificateTrust::dialogShowsTheCertificate_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("unverified") << false;
    QTest::newRow("changed") << true;
}

void TestCertificateTrust::dialogShowsTheCertificate()
{
    QFETCH(bool, changed);
    const QSslCertificate shown = cert(changed ? TestCertificates::Changed : TestCertificates::Untrusted);
    CertificateProblem problem;
    problem.host = QStringLiteral("127.0.0.1");
    problem.port = 2121;
    problem.certificate = shown;
    problem.errors = {QSslError(QSslError::SelfSignedCertificate, shown)};
    if (changed)
        problem.previousFingerprint = sha256Fingerprint(cert(TestCertificates::Untrusted));

    CertificateDialog dialog(problem);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.showsChangedCertificate(), changed);

    auto text = [&](const char *name) {
        if (auto *line = dialog.findChild<QLineEdit *>(QLatin1StringView(name)))
            return line->text();
        if (auto *plain = dialog.findChild<QPlainTextEdit *>(QLatin1StringView(name)))
            return plain->toPlainText();
        return QStringLiteral("<%1 missing>").arg(QLatin1StringView(name));
    };
    QCOMPARE(text("txtHost"), QStringLiteral("127.0.0.1:2121"));
    QCOMPARE(text("txtFingerprint"), sha256Fingerprint(shown));
    QVERIFY(text("txtReason").contains(QSslError(QSslError::SelfSignedCertificate).errorString()));
    QCOMPARE(text("txtSubject"), QStringLiteral("CN=%1, O=vurn tests").arg(changed ? "changed" : "selfsigned"));
    // Self-signed: the issuer is the subject.
    QCOMPARE(text("txtIssuer"), text("txtSubject"));
    const QString validity = text("txtValidity");
    QVERIFY2(validity.contains(shown.effectiveDate().toUTC().toString(QStringLiteral("yyyy-MM-dd")))
                 && validity.contains(shown.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd"))),
             qPrintable(validity));

    auto *previous = dialog.findChild<QLineEdit *>(QStringLiteral("txtPreviousFingerprint"));
    QVERIFY(previous);
    QCOMPARE(previous->isVisible(), changed);
    // Every value is shown whole, from its first character: a fingerprint
    // cut at either end cannot be compared.
    for (QLineEdit *field : dialog.findChildren<QLineEdit *>()) {
        if (!field->isVisible())
            continue;
        QVERIFY2(field->isReadOnly(), qPrintable(field->objectName()));
        QCOMPARE(field->toolTip(), field->text());
    }
    const QStringList clipped = clippedTexts(&dialog);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
    // Remembering is a choice the user makes; the box names the server.
    auto *always = dialog.findChild<QCheckBox *>(QStringLiteral("chkAlwaysTrust"));
    QVERIFY(always);
    QCOMPARE(always->text().remove(u'&'), QStringLiteral("Always trust this certificate for 127.0.0.1:2121"));
    QVERIFY(!always->isChecked());
    QVERIFY(!dialog.alwaysTrust());
    auto *intro = dialog.findChild<QLabel *>(QStringLiteral("lblIntro"));
    QVERIFY(intro);
    QVERIFY(intro->text().contains(QStringLiteral("127.0.0.1:2121")));
    if (changed) {
        QCOMPARE(previous->text(), sha256Fingerprint(cert(TestCertificates::Untrusted)));
        QVERIFY(previous->text() != text("txtFingerprint"));
        QVERIFY(intro->text().contains(QStringLiteral("another certificate")));
    }
}

void TestCertificateTrust::dialogAnswers_data()
{
    QTest::addColumn<bool>("tickAlways");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<CertificateDialog::Answer>("result");
    using Answer = CertificateDialog::Answer;

    QTest::newRow("Enter") << false << "enter" << Answer::Refuse;
    QTest::newRow("Esc") << false << "escape" << Answer::Refuse;
    QTest::newRow("Cancel") << false << "btnCancel" << Answer::Refuse;
    QTest::newRow("Trust") << false << "btnTrust" << Answer::TrustThisRun;
    QTest::newRow("Alt+T") << false << "alt+t" << Answer::TrustThisRun;
    QTest::newRow("Always ticked, Trust") << true << "btnTrust" << Answer::TrustAlways;
    QTest::newRow("Always ticked, Alt+T") << true << "alt+t" << Answer::TrustAlways;
    QTest::newRow("Always ticked, Cancel") << true << "btnCancel" << Answer::Refuse;
    QTest::newRow("Always ticked, Enter") << true << "enter" << Answer::Refuse;
}

// Run modally as the session would; only "Trust this certificate" trusts,
// and for good only with the box ticked.
void TestCertificateTrust::dialogAnswers()
{
    QFETCH(bool, tickAlways);
    QFETCH(QString, answer);
    QFETCH(CertificateDialog::Answer, result);
    CertificateProblem problem;
    problem.host = QStringLiteral("localhost");
    problem.port = 21;
    problem.certificate = cert(TestCertificates::Untrusted);

    bool leftOpen = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<CertificateDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog); // on failure the dialog is not open, and ask() returns at once
        QPointer<CertificateDialog> open(dialog);
        if (tickAlways) {
            // From the keyboard: Space on the box.
            auto *always = dialog->findChild<QCheckBox *>(QStringLiteral("chkAlwaysTrust"));
            if (always) {
                always->setFocus();
                QTest::keyClick(always, Qt::Key_Space);
            }
        }
        if (answer == u"enter")
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);

        else if (answer == u"escape")
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        else if (answer == u"alt+t") {
            // Access keys are shortcuts, which go to the active window only.
            dialog->activateWindow();
            if (QTest::qWaitForWindowActive(dialog))
                QTest::keyClick(dialog->focusWidget(), Qt::Key_T, Qt::AltModifier);
        } else if (auto *button = dialog->findChild<QPushButton *>(answer))
            button->click();
        // Whatever happened, the dialog must not stay open and hang the test.
        // An access key presses its button with a short animation first.
        QTimer::singleShot(5000, [open, &leftOpen] {
            if (open && open->isVisible()) {
                leftOpen = true;
                open->done(-1);
            }
        });
    });
    const CertificateDialog::Answer given = CertificateDialog::ask(problem, nullptr);
    QVERIFY2(!leftOpen, "the answer did not close the dialog");
    QCOMPARE(given, result);
}

void TestCertificateTrust::dialogIsKeyboardAccessible()
{
    CertificateProblem problem;
    problem.host = QStringLiteral("localhost");
    problem.certificate = cert(TestCertificates::Untrusted);
    problem.previousFingerprint = sha256Fingerprint(cert(TestCertificates::Changed));
    CertificateDialog dialog(problem);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QApplication::setActiveWindow(&dialog);

    auto *trust = dialog.findChild<QPushButton *>(QStringLiteral("btnTrust"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QVERIFY(trust && cancel);
    QCOMPARE(trust->text().remove(u'&'), QStringLiteral("Trust this certificate"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(cancel->isDefault());
    QVERIFY(!trust->isDefault() && !trust->autoDefault());
    QCOMPARE(dialog.focusWidget(), cancel);

    // Every value has a label that names it, reachable by its access key.
    for (const char *box : {"txtHost", "txtReason", "txtFingerprint", "txtPreviousFingerprint", "txtSubject",
                            "txtIssuer", "txtValidity"}) {
        QWidget *value = dialog.findChild<QWidget *>(QLatin1StringView(box));
        QVERIFY2(value, box);
        bool labelled = false;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            labelled = labelled || (label->buddy() == value && label->text().contains(u'&'));
        QVERIFY2(labelled, box);
        QCOMPARE(value->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }

    // Tab goes round every value and both buttons and comes back to Cancel,
    // without getting caught in the multi-line reason.
    QSet<QWidget *> visited;
    for (int step = 0; step < 20 && (visited.isEmpty() || dialog.focusWidget() != cancel); ++step) {
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        visited.insert(dialog.focusWidget());
    }
    QCOMPARE(dialog.focusWidget(), cancel);
    QVERIFY(visited.contains(trust));
    QVERIFY(visited.contains(dialog.findChild<QWidget *>(QStringLiteral("txtReason"))));
    QVERIFY(visited.contains(dialog.findChild<QWidget *>(QStringLiteral("txtFingerprint"))));
    QVERIFY(visited.contains(dialog.findChild<QWidget *>(QStringLiteral("txtValidity"))));
    auto *always = dialog.findChild<QCheckBox *>(QStringLiteral("chkAlwaysTrust"));
    QVERIFY(visited.contains(always));
    // Its access key ticks it.
    QVERIFY(!always->isChecked());
    QTest::keyClick(dialog.focusWidget(), Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(always->isChecked());
}

namespace {

// How one upload over TLS went, as the certificate dialog was answered.
struct TrustedUpload
{
    int result = -1;
    int asked = 0;
    int extrasLoggedIn = 0;
    int extrasUntrusted = 0;
};

// One upload through the window over several connections, as the main
// window opens it with the run's list of trusts; a certificate dialog is
// answered with Trust (the box ticked or not) or with Cancel.
TrustedUpload uploadTrusting(FileList *list, const TrustedThisRun &run, bool trust, bool always)
{
    UploadRequest request;
    request.destination = list;
    request.member = {QStringLiteral("member"), QStringLiteral("secret"), QStringLiteral("member@example.org")};
    request.fileSetName = QStringLiteral("Untitled");
    request.severalConnections = true;
    request.trustedThisRun = run;
    Upload window(request);
    TrustedUpload outcome;
    QObject::connect(window.connectionPool(), &ConnectionPool::connectionOpened, &window, [&](FtpClient *extra) {
        QObject::connect(extra, &FtpClient::loggedIn, &window, [&] { ++outcome.extrasLoggedIn; });
        QObject::connect(extra, &FtpClient::certificateUntrusted, &window, [&] { ++outcome.extrasUntrusted; });
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<CertificateDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("vurnAnswered").toBool())
            return;
        dialog->setProperty("vurnAnswered", true);
        ++outcome.asked;
        dialog->findChild<QCheckBox *>(QStringLiteral("chkAlwaysTrust"))->setChecked(always);
        const QString button = trust ? QStringLiteral("btnTrust") : QStringLiteral("btnCancel");
        QTimer::singleShot(0, dialog, [dialog, button] { dialog->findChild<QPushButton *>(button)->click(); });
    });
    poll.start();
    QTimer::singleShot(WaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
    outcome.result = window.exec();
    return outcome;
}

} // namespace

// Trust for this run only lets this upload through on every connection and
// the run's later uploads too, and is written nowhere; a later run asks
// again. Ticked, the trust is remembered for good.
void TestCertificateTrust::trustForThisRunOrAlways()
{
    QFile::remove(SettingsStore::filePath());
    MessageBox::clear();
    TlsServerOptions options{m_certificates.certificateFile(TestCertificates::Untrusted),
                             m_certificates.keyFile(TestCertificates::Untrusted), TlsVersions::UpToTls13, true};
    // Each file takes a while on each connection, so that the further
    // connections log on while files still wait.
    options.anonMaxRate = 1024 * 1024;
    TlsVsftpdServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, QStringLiteral("ftps://") + server.hostBox()));
    QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, server.remoteUploadDir()));
    QTemporaryDir folder;
    for (int i = 0; i < 8; ++i)
        QVERIFY(writeFile(folder.filePath(QStringLiteral("page%1.htm.member.secret").arg(i)),
                          randomBytes(512 * 1024, quint32(i + 1))));
    FileList list;
    list.setFolder(folder.path());
    const QString host = QStringLiteral("127.0.0.1");
    const QString fingerprint = sha256Fingerprint(cert(TestCertificates::Untrusted));
    const auto arrived = [&] { return QDir(server.uploadFolder()).entryList(QDir::Files).size(); };

    // For this run: every connection of the upload is let in, nothing is
    // stored, and the run's next upload asks nothing.
    const TrustedThisRun run;
    list.selectAll();
    TrustedUpload upload = uploadTrusting(&list, run, true, false);
    QCOMPARE(upload.result, int(QDialog::Accepted));
    QCOMPARE(upload.asked, 1);
    QVERIFY2(upload.extrasLoggedIn >= 1, qPrintable(server.protocolLog().right(3000)));
    QCOMPARE(upload.extrasUntrusted, 0);
    QCOMPARE(arrived(), 8);
    QVERIFY(!storedTrustedCertificates().trustedFingerprint(host, server.port()));
    QVERIFY(!readFile(SettingsStore::filePath()).contains("TrustedCertificates"));
    list.selectAll();
    upload = uploadTrusting(&list, run, false, false);
    QCOMPARE(upload.result, int(QDialog::Accepted));
    QCOMPARE(upload.asked, 0);

    // The next run of the program asks again.
    list.selectAll();
    upload = uploadTrusting(&list, TrustedThisRun(), false, false);
    QCOMPARE(upload.result, int(QDialog::Rejected));
    QCOMPARE(upload.asked, 1);

    // Always: stored, and no later run asks.
    list.selectAll();
    upload = uploadTrusting(&list, TrustedThisRun(), true, true);
    QCOMPARE(upload.result, int(QDialog::Accepted));
    QCOMPARE(upload.asked, 1);
    QVERIFY(upload.extrasLoggedIn >= 1);
    QCOMPARE(upload.extrasUntrusted, 0);
    QCOMPARE(storedTrustedCertificates().trustedFingerprint(host, server.port()), fingerprint);
    list.selectAll();
    upload = uploadTrusting(&list, TrustedThisRun(), false, false);
    QCOMPARE(upload.result, int(QDialog::Accepted));
    QCOMPARE(upload.asked, 0);
    QVERIFY(MessageBox::shown().isEmpty());
}

VURN_TEST_MAIN(TestCertificateTrust)
#include "tst_certificatetrust.moc"
