// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/tlshistorysettings.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QCoreApplication>

namespace vurn {

namespace {

struct HistoryTexts
{
    Q_DECLARE_TR_FUNCTIONS(vurn::TlsHistory)
};

} // namespace

TlsHistory storedTlsHistory()
{
    TlsHistory::Storage storage;
    storage.read = [](const QString &key) -> std::optional<QString> {
        const QByteArray latin = key.toLatin1();
        const QLatin1StringView keyView(latin);
        if (!SettingsStore::contains(keys::ServerTls, keyView))
            return std::nullopt;
        return SettingsStore::read(keys::ServerTls, keyView);
    };
    storage.write = [](const QString &key, const QString &value) -> Status {
        const QByteArray latin = key.toLatin1();
        if (!SettingsStore::write(keys::ServerTls, QLatin1StringView(latin), value))
            return failure(HistoryTexts::tr("What was learnt of the server's TLS could not be stored in %1")
                               .arg(SettingsStore::filePath()));
        return {};
    };
    return TlsHistory(std::move(storage));
}

} // namespace vurn
