// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "ftp/certificatetrust.h"

#include <QString>

namespace vurn {

// What earlier sessions learnt about each server's TLS, for a host box
// without a scheme, one value per host and port (keyed as the trusted
// certificates are): that the server spoke TLS before, or that the user
// allowed plain FTP with it. A server that spoke TLS and now refuses it may
// have someone between it and us who strips the offer; one the user allowed
// plain FTP with is not asked about again.
//
// Beside what is kept, an allowance may hold for the present upload only;
// it lives in memory, shared by every copy of this object, so that each
// connection of one upload follows the choice made on the first.
class TlsHistory
{
public:
    using Storage = TrustedCertificates::Storage;

    enum class Standing {
        Unknown,      // neither TLS seen nor plain FTP allowed
        PlainAllowed, // the user allowed plain FTP, for good or for now
        TlsSeen,      // a session spoke TLS with it
    };

    // Kept in memory only, for this object and its copies.
    TlsHistory();
    explicit TlsHistory(Storage storage);

    Standing standing(const QString &host, quint16 port) const;
    // Plain FTP for the host and port: kept when always, else for this
    // object and its copies only. Refused for a server that spoke TLS.
    Status allowPlain(const QString &host, quint16 port, bool always);
    // The server spoke TLS; written only when not already known, so a
    // session costs the store nothing once its server is known.
    Status recordTls(const QString &host, quint16 port);

    // The values kept, as the store holds them.
    static QLatin1StringView tlsValue();
    static QLatin1StringView plainValue();

private:
    Storage m_storage;
    Storage m_forNow;
};

} // namespace vurn
