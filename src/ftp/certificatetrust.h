// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>

namespace vurn {

// A certificate's SHA-256 fingerprint as people compare it: upper-case hex
// byte pairs joined by ":".
QString sha256Fingerprint(const QSslCertificate &certificate);

// The authorities a server's certificate is verified against: the system's
// trust store, and the certificates of the file that the standard
// SSL_CERT_FILE variable names, when it is set. Qt itself reads only the
// system's folders, so the file is added here. A set variable whose file
// cannot be read or holds no certificate is an error: quietly going on without
// it would turn every certificate it vouches for into a warning. The system's
// store is read once in the program's life, the file on every call.
Result<QList<QSslCertificate>> trustedAuthorities();

// The TLS settings for the connections to a server: Qt's defaults, verified
// against the authorities of trustedAuthorities(), but with only the file's
// listed: the system's are looked up one by one as certificates name them.
Result<QSslConfiguration> tlsConfiguration();

// The certificates the user chose to trust although they failed
// verification, one per host and port, by their SHA-256 fingerprint. Where
// they are kept is the caller's: the program hands over its settings.
class TrustedCertificates
{
public:
    // How the list is kept. A read gives nothing for an absent key.
    struct Storage
    {
        std::function<std::optional<QString>(const QString &key)> read;
        std::function<Status(const QString &key, const QString &value)> write;
    };

    // What a host's certificate is, measured against what the user trusted.
    enum class Standing {
        Unknown, // nothing trusted for this host and port
        Trusted, // the fingerprint trusted for it
        Changed, // another certificate than the one trusted for it
    };

    // Kept in memory, for this object and its copies only.
    TrustedCertificates();
    explicit TrustedCertificates(Storage storage);

    Standing standing(const QString &host, quint16 port, const QSslCertificate &certificate) const;
    // The fingerprint trusted for the host and port, if any.
    std::optional<QString> trustedFingerprint(const QString &host, quint16 port) const;
    // Remembers the certificate for the host and port, replacing any other.
    Status trust(const QString &host, quint16 port, const QSslCertificate &certificate);

    // The key a certificate is kept under: the host (a name in its ASCII form; an IPv6 address in
    // brackets), ":" and the port.
    static QString keyFor(const QString &host, quint16 port);

private:
    Storage m_storage;
};

} // namespace vurn
