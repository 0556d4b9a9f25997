// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QString>

namespace vurn {

// Whether the session speaks TLS with the server (explicit TLS: AUTH TLS on
// the ordinary FTP port, then every data connection encrypted).
enum class TlsMode {
    Required,  // "ftps://": a server that refuses AUTH TLS is an error
    Never,     // "ftp://": plain FTP, AUTH TLS is never sent
    IfOffered, // no scheme: TLS when the server accepts AUTH TLS; when it refuses it with a 5xx, plain FTP
               // only as the user allows it (see FtpClient)
};

// What the host box names: an optional scheme, then the host forms that the
// box has always taken ("host", "host:port", "[IPv6 address]:port", ...).
struct ServerAddress
{
    TlsMode tls = TlsMode::IfOffered;
    QString host;
    quint16 port = 21;
};

// "ftps://host[:port]", "ftp://host[:port]" or a host without a scheme. The
// scheme's letters may be of either case; one "/" after the host is allowed,
// as addresses are often copied that way. A path, a user name or another
// scheme is refused with a message that says so: the server directory has its
// own box, and the log-in is always anonymous. Explicit TLS runs on the
// ordinary FTP port, so "ftps://" without a port means 21, not 990.
Result<ServerAddress> parseServerAddress(const QString &box);

} // namespace vurn
