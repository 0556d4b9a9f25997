// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/trustedcertificatesettings.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QCoreApplication>

namespace vurn {

namespace {

struct TrustTexts
{
    Q_DECLARE_TR_FUNCTIONS(vurn::CertificateTrust)
};

TrustedCertificates::Storage storedTrust()
{
    TrustedCertificates::Storage storage;
    storage.read = [](const QString &key) -> std::optional<QString> {
        const QByteArray latin = key.toLatin1();
        const QLatin1StringView keyView(latin);
        if (!SettingsStore::contains(keys::TrustedCertificates, keyView))
            return std::nullopt;
        return SettingsStore::read(keys::TrustedCertificates, keyView);
    };
    storage.write = [](const QString &key, const QString &value) -> Status {
        const QByteArray latin = key.toLatin1();
        if (!SettingsStore::write(keys::TrustedCertificates, QLatin1StringView(latin), value))
            return failure(TrustTexts::tr("The trusted certificate could not be stored in %1")
                               .arg(SettingsStore::filePath()));
        return {};
    };
    return storage;
}

} // namespace

TrustedCertificates storedTrustedCertificates()
{
    return TrustedCertificates(storedTrust());
}

TrustedThisRun::TrustedThisRun()
    : m_fingerprints(std::make_shared<QHash<QString, QString>>())
{
}

TrustedCertificates TrustedThisRun::withStored() const
{
    TrustedCertificates::Storage storage;
    // The settings are read anew each time, as they are without this list.
    storage.read = [fingerprints = m_fingerprints, stored = storedTrust().read](const QString &key) {
        const auto found = fingerprints->constFind(key);
        return found != fingerprints->cend() ? std::optional<QString>(*found) : stored(key);
    };
    storage.write = [fingerprints = m_fingerprints](const QString &key, const QString &value) -> Status {
        fingerprints->insert(key, value);
        return {};
    };
    return TrustedCertificates(std::move(storage));
}

} // namespace vurn
