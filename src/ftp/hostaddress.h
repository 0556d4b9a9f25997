// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

inline constexpr quint16 DefaultFtpPort = 21;

// What the host box names: "host", "host:port", "[IPv6 address]:port",
// "[IPv6 address]", or an IPv6 address without brackets (then all of it is the
// host). Blanks around the text are ignored.
struct HostAndPort
{
    QString host;
    quint16 port = DefaultFtpPort;
    QString error; // empty when the box was understood

    bool isValid() const { return error.isEmpty(); }
};

HostAndPort parseHostBox(const QString &box);

} // namespace vurn
