// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/tlshistory.h"

#include <QCoreApplication>
#include <QHash>

#include <memory>

namespace vurn {

namespace {

TlsHistory::Storage inMemory()
{
    // Shared by copies, so that every connection's copy and its caller's agree.
    auto values = std::make_shared<QHash<QString, QString>>();
    TlsHistory::Storage storage;
    storage.read = [values](const QString &key) -> std::optional<QString> {
        const auto found = values->constFind(key);
        if (found == values->cend())
            return std::nullopt;
        return *found;
    };
    storage.write = [values](const QString &key, const QString &value) -> Status {
        values->insert(key, value);
        return {};
    };
    return storage;
}

} // namespace

TlsHistory::TlsHistory()
    : m_storage(inMemory())
    , m_forNow(inMemory())
{
}

TlsHistory::TlsHistory(Storage storage)
    : m_storage(std::move(storage))
    , m_forNow(inMemory())
{
}

QLatin1StringView TlsHistory::tlsValue()
{
    return QLatin1StringView("TLS");
}

QLatin1StringView TlsHistory::plainValue()
{
    return QLatin1StringView("Plain");
}

TlsHistory::Standing TlsHistory::standing(const QString &host, quint16 port) const
{
    const QString key = TrustedCertificates::keyFor(host, port);
    const QString kept = m_storage.read(key).value_or(QString()).trimmed();
    const QString forNow = m_forNow.read(key).value_or(QString());
    // TLS seen outweighs an allowance: a server that spoke TLS once and now
    // refuses it is the case the allowance must not cover.
    if (kept.compare(tlsValue(), Qt::CaseInsensitive) == 0 || forNow == tlsValue())
        return Standing::TlsSeen;
    if (kept.compare(plainValue(), Qt::CaseInsensitive) == 0 || forNow == plainValue())
        return Standing::PlainAllowed;
    return Standing::Unknown;
}

Status TlsHistory::allowPlain(const QString &host, quint16 port, bool always)
{
    const QString key = TrustedCertificates::keyFor(host, port);
    if (standing(host, port) == Standing::TlsSeen)
        return failure(QCoreApplication::translate("vurn::TlsHistory",
                                                   "The server %1 spoke TLS before: plain FTP is not allowed with it")
                           .arg(key));
    m_forNow.write(key, plainValue());
    if (!always)
        return {};
    return m_storage.write(key, plainValue());
}

Status TlsHistory::recordTls(const QString &host, quint16 port)
{
    const QString key = TrustedCertificates::keyFor(host, port);
    // Known to this upload's connections even where the store cannot be
    // written.
    m_forNow.write(key, tlsValue());
    const std::optional<QString> kept = m_storage.read(key);
    if (kept && kept->trimmed().compare(tlsValue(), Qt::CaseInsensitive) == 0)
        return {};
    return m_storage.write(key, tlsValue());
}

} // namespace vurn
