// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the host box reader with arbitrary text: whatever it accepts must be
// a usable host and port, and writing the result back as "host:port" (with
// brackets around an IPv6 address) must read as the same.

#include "ftp/hostaddress.h"

#include <QHostAddress>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vurn;

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void check(const QString &box)
{
    const HostAndPort parsed = parseHostBox(box);
    if (!parsed.isValid()) {
        require(!parsed.error.isEmpty(), "failure without a reason");
        return;
    }
    require(!parsed.host.isEmpty(), "empty host accepted");
    require(parsed.port >= 1, "port 0 accepted");
    require(!parsed.host.contains(u'[') && !parsed.host.contains(u']'), "bracket in the host");
    for (const QChar c : parsed.host)
        require(c.unicode() > 0x20 && c.unicode() != 0x7F && !c.isSpace(), "blank or control character in the host");
    if (parsed.host.contains(u':')) {
        QHostAddress address;
        require(address.setAddress(parsed.host) && address.protocol() == QAbstractSocket::IPv6Protocol,
                "host with a colon is no IPv6 address");
    }

    // Put together by hand: a host may hold "%1", which arg() would replace.
    const QString port = u':' + QString::number(parsed.port);
    const QString written = parsed.host.contains(u':') ? u'[' + parsed.host + u']' + port
                                                       : parsed.host + port;
    const HostAndPort again = parseHostBox(written);
    require(again.isValid(), "written back, the result is refused");
    require(again.host == parsed.host && again.port == parsed.port, "written back, the result reads otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto bytes = QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
    check(QString::fromUtf8(bytes));
    // Text typed into a box can hold any UTF-16 unit, lone surrogates too.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size_t(units.size()) * sizeof(QChar));
    check(units);
    return 0;
}
