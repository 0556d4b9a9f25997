// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/hostaddress.h"

#include <QHostAddress>

#include <QCoreApplication>

namespace vurn {

namespace {

HostAndPort failure(const QString &why)
{
    HostAndPort result;
    result.port = 0;
    result.error = why;
    return result;
}

bool parsePort(QStringView text, quint16 &port)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

bool isIpv6(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Blanks and control characters cannot be part of a host name, and letting
// them through would only give a confusing look-up error later.
bool hasForbiddenCharacter(QStringView host)
{
    for (QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c.isSpace())
            return true;
    }
    return false;
}

} // namespace

HostAndPort parseHostBox(const QString &box)
{
    const QString text = box.trimmed();
    if (text.isEmpty())
        return failure(QCoreApplication::translate("vurn::HostAndPort", "No FTP host is given"));

    HostAndPort result;
    QStringView portText;
    bool hasPort = false;

    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return failure(QCoreApplication::translate("vurn::HostAndPort", "The host \"%1\" lacks the closing \"]\"").arg(text));
        result.host = text.mid(1, close - 1);
        if (!isIpv6(result.host))
            return failure(QCoreApplication::translate("vurn::HostAndPort", "\"%1\" is no IPv6 address").arg(result.host));
        const QStringView rest = QStringView(text).sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return failure(QCoreApplication::translate("vurn::HostAndPort", "Unexpected text after \"]\" in \"%1\"").arg(text));
            portText = rest.sliced(1);
            hasPort = true;
        }
    } else {
        const qsizetype colons = text.count(u':');
        if (colons > 1) {
            if (!isIpv6(text))
                return failure(QCoreApplication::translate("vurn::HostAndPort", "\"%1\" is neither a host name nor an IPv6 address").arg(text));
            result.host = text;
        } else if (colons == 1) {
            const qsizetype colon = text.indexOf(u':');
            result.host = text.left(colon);
            portText = QStringView(text).sliced(colon + 1);
            hasPort = true;
        } else {
            result.host = text;
        }
    }

    if (result.host.isEmpty())
        return failure(QCoreApplication::translate("vurn::HostAndPort", "No host name is given in \"%1\"").arg(text));
    if (hasForbiddenCharacter(result.host))
        return failure(QCoreApplication::translate("vurn::HostAndPort", "The host name \"%1\" holds a blank or a control character").arg(result.host));
    // Brackets only ever enclose an IPv6 address; one left in a name means the
    // box was mistyped, and no host name can hold it.
    if (result.host.contains(u'[') || result.host.contains(u']'))
        return failure(QCoreApplication::translate("vurn::HostAndPort", "The host name \"%1\" holds a \"[\" or \"]\"").arg(result.host));
    if (hasPort && !parsePort(portText, result.port))
        return failure(QCoreApplication::translate("vurn::HostAndPort", "\"%1\" is no port number from 1 to 65535").arg(portText));
    return result;
}

} // namespace vurn
