// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/serveraddress.h"

#include "ftp/hostaddress.h"

#include <QCoreApplication>

namespace vurn {

namespace {

// The context of the texts below for the translation tools.
struct ServerAddressTexts
{
    Q_DECLARE_TR_FUNCTIONS(vurn::ServerAddress)
};

} // namespace

Result<ServerAddress> parseServerAddress(const QString &box)
{
    const QString text = box.trimmed();
    ServerAddress result;
    QString rest = text;

    const qsizetype separator = text.indexOf(QStringLiteral("://"));
    if (separator >= 0) {
        const QString scheme = text.left(separator).toLower();
        if (scheme == u"ftps")
            result.tls = TlsMode::Required;
        else if (scheme == u"ftp")
            result.tls = TlsMode::Never;
        else
            return failure(Error::Kind::InvalidArgument, ServerAddressTexts::tr("The host \"%1\" names the scheme \"%2\"; only \"ftp://\" and \"ftps://\" can be used")
                               .arg(text, text.left(separator)));
        rest = text.mid(separator + 3);
        if (rest.endsWith(u'/'))
            rest.chop(1);
        if (rest.contains(u'/'))
            return failure(Error::Kind::InvalidArgument, ServerAddressTexts::tr("The host \"%1\" holds a path; the server directory has a box of its own").arg(text));
        if (rest.contains(u'@'))
            return failure(Error::Kind::InvalidArgument, ServerAddressTexts::tr("The host \"%1\" holds a user name; the upload always logs in as \"anonymous\"")
                               .arg(text));
    }

    const HostAndPort hostAndPort = parseHostBox(rest);
    if (!hostAndPort.isValid())
        return failure(Error::Kind::InvalidArgument, hostAndPort.error);
    result.host = hostAndPort.host;
    result.port = hostAndPort.port;
    return result;
}

} // namespace vurn
