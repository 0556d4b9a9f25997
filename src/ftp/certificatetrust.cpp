// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/certificatetrust.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QUrl>

#include <memory>

namespace vurn {

namespace {

struct TrustTexts
{
    Q_DECLARE_TR_FUNCTIONS(vurn::CertificateTrust)
};

constexpr char CertFileVariable[] = "SSL_CERT_FILE";

// Qt reads and parses the whole store again on every call, a tenth of a
// second of processor time, and every connection of an upload asks for it:
// several times what sending a small file costs. The store changes with the
// system's packages, not between one connection and the next, so it is read
// once; the file of SSL_CERT_FILE is still read each time.
const QList<QSslCertificate> &systemAuthorities()
{
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}

// The certificates of the file SSL_CERT_FILE names; no path when it is unset.
struct CertFile
{
    QString path;
    QSsl::EncodingFormat format = QSsl::Pem;
    QList<QSslCertificate> certificates;
};

Result<CertFile> readCertFile()
{
    CertFile result;
    if (!qEnvironmentVariableIsSet(CertFileVariable))
        return result;
    result.path = qEnvironmentVariable(CertFileVariable);
    QFile file(result.path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(Error::Kind::FileAccess, TrustTexts::tr("The certificate file %1 named by %2 cannot be read: %3")
                           .arg(result.path, QLatin1StringView(CertFileVariable), file.errorString()));
    const QByteArray bytes = file.readAll();
    result.certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (result.certificates.isEmpty()) {
        result.format = QSsl::Der;
        result.certificates = QSslCertificate::fromData(bytes, QSsl::Der);
    }
    if (result.certificates.isEmpty())
        return failure(Error::Kind::FileAccess, TrustTexts::tr("The certificate file %1 named by %2 holds no certificate")
                           .arg(result.path, QLatin1StringView(CertFileVariable)));
    return result;
}

} // namespace

QString sha256Fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

Result<QList<QSslCertificate>> trustedAuthorities()
{
    QList<QSslCertificate> authorities = systemAuthorities();
    const Result<CertFile> file = readCertFile();
    if (!file)
        return tl::unexpected(file.error());
    authorities += file->certificates;
    return authorities;
}

Result<QSslConfiguration> tlsConfiguration()
{
    const Result<CertFile> file = readCertFile();
    if (!file)
        return tl::unexpected(file.error());
    // The system's store is not listed here: given no list, the TLS library
    // looks up in the system's folders only the authority a certificate
    // names, where the whole list costs a tenth of a second to read and more
    // to hand to every connection. Qt keeps that look-up on when authorities
    // are added from a file by its path (though not when they are set or
    // added as certificates), so the file's are added that way.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (file->path.isEmpty())
        return configuration;
    if (!configuration.addCaCertificates(file->path, file->format))
        // Changed since it was read a moment ago.
        return failure(Error::Kind::FileAccess, TrustTexts::tr("The certificate file %1 named by %2 holds no certificate")
                           .arg(file->path, QLatin1StringView(CertFileVariable)));
    return configuration;
}

TrustedCertificates::TrustedCertificates()
{
    // Shared by copies, so that a client's copy and its caller's agree.
    auto values = std::make_shared<QHash<QString, QString>>();
    m_storage.read = [values](const QString &key) -> std::optional<QString> {
        const auto found = values->constFind(key);
        if (found == values->cend())
            return std::nullopt;
        return *found;
    };
    m_storage.write = [values](const QString &key, const QString &value) -> Status {
        values->insert(key, value);
        return {};
    };
}

TrustedCertificates::TrustedCertificates(Storage storage)
    : m_storage(std::move(storage))
{
}

QString TrustedCertificates::keyFor(const QString &host, quint16 port)
{
    QHostAddress address;
    QString hostPart;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol)
        hostPart = u'[' + address.toString() + u']';
    else if (address.setAddress(host))
        hostPart = address.toString();
    else
        // Host names compare without regard to case, and a name in another
        // script has one ASCII form.
        hostPart = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (hostPart.isEmpty())
        hostPart = host.toLower();
    return hostPart + u':' + QString::number(port);
}

std::optional<QString> TrustedCertificates::trustedFingerprint(const QString &host, quint16 port) const
{
    const std::optional<QString> stored = m_storage.read(keyFor(host, port));
    if (!stored || stored->trimmed().isEmpty())
        return std::nullopt;
    return stored->trimmed().toUpper();
}

TrustedCertificates::Standing TrustedCertificates::standing(const QString &host, quint16 port,
                                                            const QSslCertificate &certificate) const
{
    const std::optional<QString> trusted = trustedFingerprint(host, port);
    if (!trusted)
        return Standing::Unknown;
    return *trusted == sha256Fingerprint(certificate) ? Standing::Trusted : Standing::Changed;
}

Status TrustedCertificates::trust(const QString &host, quint16 port, const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return failure(TrustTexts::tr("The server %1 showed no certificate to trust").arg(host));
    return m_storage.write(keyFor(host, port), sha256Fingerprint(certificate));
}

} // namespace vurn
