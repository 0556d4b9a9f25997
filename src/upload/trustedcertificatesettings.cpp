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

} // namespace

TrustedCertificates storedTrustedCertificates()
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
    return TrustedCertificates(std::move(storage));
}

} // namespace vurn
