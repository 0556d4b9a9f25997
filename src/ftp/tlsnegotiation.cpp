// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/tlsnegotiation.h"

#include "ftp/tlsdatawriter.h"

#include <QHostAddress>
#include <QSslCipher>
#include <QSslEllipticCurve>
#include <QSslKey>
#include <QSslSocket>

namespace vurn {

namespace {

QString protocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("1.3");
    default:
        return QStringLiteral("?");
    }
}

TlsNegotiation::Decision fail(Error::Kind kind, const QString &message)
{
    return {TlsNegotiation::Decision::Action::Fail, Error{kind, message}, QString()};
}

} // namespace

TlsNegotiation::TlsNegotiation(bool canTls)
    : m_canTls(canTls)
{
}

QString TlsNegotiation::hostAndPort(const QString &host, quint16 port)
{
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

Status TlsNegotiation::begin(TlsMode mode)
{
    m_mode = mode;
    if (m_mode != TlsMode::Never) {
        if (!m_canTls) {
            // Not even without a scheme: that would be plain FTP unasked.
            return failure(Error::Kind::TlsRefused, tr("This connection cannot use TLS; write \"ftp://\" before the host for plain FTP"));
        }
        // Errors accepted for an earlier connection count for nothing now.
        if (m_ssl)
            m_ssl->ignoreSslErrors(QList<QSslError>());
        // Made anew for each connection: the trust store may have changed.
        m_configuration.reset();
        // Reading the system's authorities costs a good part of a second's
        // processor time: a host without a scheme pays it only once the
        // server has agreed to TLS. One that requires TLS learns of a
        // broken trust store before anything is sent.
        if (m_mode == TlsMode::Required) {
            if (Status prepared = prepare(); !prepared)
                return prepared;
        }
    }
    m_active = false;
    m_sessions.clear();
    m_acceptedErrors.clear();
    m_untrusted.reset();
    m_rejectedCertificate = false;
    m_withoutTls.reset();
    m_refusedHere = false;
    return {};
}

Status TlsNegotiation::prepare()
{
    if (m_configuration)
        return {};
    const Result<QSslConfiguration> configuration = tlsConfiguration();
    if (!configuration)
        return tl::unexpected(configuration.error());
    m_configuration = *configuration;
    return {};
}

TlsNegotiation::Decision TlsNegotiation::afterGreeting(const QString &host, quint16 port)
{
    if (m_mode == TlsMode::Never)
        return {Decision::Action::LogOn, Error(), QString()};
    if (m_mode == TlsMode::IfOffered && m_knownRefused
        && m_history.standing(host, port) == TlsHistory::Standing::PlainAllowed) {
        // The first connection asked a moment ago and was refused.
        m_refusedHere = true;
        return {Decision::Action::LogOn, Error(),
                tr("The server %1 refused TLS on the first connection; plain FTP, as allowed for it")
                    .arg(hostAndPort(host, port))};
    }
    return {Decision::Action::AskForTls, Error(), QString()};
}

TlsNegotiation::Decision TlsNegotiation::answerToAuthTls(const FtpReply &reply, const QString &host, quint16 port)
{
    if (reply.code == 234) {
        if (Status prepared = prepare(); !prepared)
            return fail(prepared.error().kind, tr("%1; nothing was sent to %2").arg(prepared.error().message, host));
        return {Decision::Action::Handshake, Error(), QString()};
    }
    if (reply.code >= 500 && m_mode == TlsMode::IfOffered)
        return refused(reply, host, port);
    if (reply.code >= 500) {
        return fail(Error::Kind::TlsRefused,
                    tr("The server %1 does not offer TLS, which \"ftps://\" in the host box requires; "
                       "nothing was sent. It answered AUTH TLS with: %2")
                        .arg(host, reply.text));
    }
    return fail(refusalKind(reply) == Error::Kind::RefusedForNow ? Error::Kind::RefusedForNow
                                                                : Error::Kind::TlsRefused,
                tr("The server %1 did not take up TLS; nothing was sent. It answered AUTH TLS with: %2")
                    .arg(host, reply.text));
}

TlsNegotiation::Decision TlsNegotiation::refused(const FtpReply &reply, const QString &host, quint16 port)
{
    const QString server = hostAndPort(host, port);
    if (m_history.standing(host, port) == TlsHistory::Standing::TlsSeen || m_trust.trustedFingerprint(host, port)) {
        return fail(Error::Kind::TlsRefused,
                    tr("The server %1 offered TLS before and refuses it now; someone may be tampering with the "
                       "connection. Nothing was sent. If the server really has given up TLS, write \"ftp://\" "
                       "before its name in the server settings to upload to it unencrypted. It answered AUTH "
                       "TLS with: %2")
                        .arg(server, reply.text));
    }
    if (m_history.standing(host, port) == TlsHistory::Standing::PlainAllowed) {
        m_refusedHere = true;
        return {Decision::Action::LogOn, Error(),
                tr("The server %1 does not offer TLS; plain FTP, as allowed for it").arg(server)};
    }
    // Asked with nothing more sent: the connection goes, and the answer
    // takes a new one.
    m_withoutTls = std::pair{host, port};
    return {Decision::Action::AskUser, Error(), QString()};
}

Error TlsNegotiation::protectionRefused(const FtpReply &reply, const QString &command, const QString &host)
{
    return Error{refusalKind(reply) == Error::Kind::RefusedForNow ? Error::Kind::RefusedForNow
                                                                  : Error::Kind::TlsRefused,
                 tr("The server %1 refused to encrypt the data connections (%2); no file was sent: %3")
                     .arg(host, command, reply.text)};
}

void TlsNegotiation::startHandshake(const QString &host)
{
    m_ssl->setSslConfiguration(*m_configuration);
    // The name the certificate must show, which a connection handed over
    // does not know; also the name the server is told.
    m_ssl->setPeerVerifyName(host);
    m_sessions.attach(m_ssl);
    m_ssl->startClientEncryption();
}

void TlsNegotiation::judgeCertificate(const QList<QSslError> &errors, const QString &host, quint16 port)
{
    QSslCertificate certificate = m_ssl->peerCertificate();
    if (certificate.isNull()) {
        for (const QSslError &error : errors) {
            if (!error.certificate().isNull()) {
                certificate = error.certificate();
                break;
            }
        }
    }
    const TrustedCertificates::Standing standing = m_trust.standing(host, port, certificate);
    if (!certificate.isNull() && standing == TrustedCertificates::Standing::Trusted) {
        // The user chose to trust exactly this certificate; the data
        // connections show it too and pass with the same errors.
        m_acceptedErrors = errors;
        m_ssl->ignoreSslErrors();
        return;
    }
    // Not ignored: the handshake fails, and the user is asked once the
    // connection is gone.
    m_rejectedCertificate = true;
    UntrustedCertificate untrusted;
    untrusted.host = host;
    untrusted.port = port;
    untrusted.certificate = certificate;
    untrusted.errors = errors;
    untrusted.previousFingerprint = standing == TrustedCertificates::Standing::Changed
                                          ? m_trust.trustedFingerprint(host, port)
                                          : std::nullopt;
    m_untrusted = std::move(untrusted);
}

std::pair<QString, QString> TlsNegotiation::established(const QString &host, quint16 port)
{
    m_active = true;
    // A server that spoke TLS once must not be taken in the clear later
    // unasked. A store that cannot be written costs this session nothing.
    (void)m_history.recordTls(host, port);
    return {protocolName(m_ssl->sessionProtocol()), m_ssl->sessionCipher().name()};
}

DataChannel::WriterFactory TlsNegotiation::dataWriters(const QString &host)
{
    TlsDataWriter::Settings settings;
    settings.configuration = dataConfiguration();
    if (const QList<QSslEllipticCurve> curves = dataConnectionCurves(m_ssl->sslConfiguration().ephemeralServerKey());
        !curves.isEmpty())
        settings.configuration.setEllipticCurves(curves);
    settings.peerName = host;
    settings.acceptedErrors = m_acceptedErrors;
    settings.ticketWaitMs = m_ticketWaitMs;
    return [sessions = &m_sessions, settings] { return new TlsDataWriter(sessions, settings); };
}

QSslConfiguration TlsNegotiation::dataConfiguration() const
{
    // Each connection builds its own store of authorities from the list it
    // is given; with the system's whole list that cost more than a small
    // file's transfer. A data connection that resumes the control
    // connection's session verifies nothing anew, and one that does not must
    // show a certificate from the authority that vouched for the control
    // connection's: so that authority alone is given.
    const QList<QSslCertificate> chain = m_ssl->peerCertificateChain();
    if (!m_acceptedErrors.isEmpty() || chain.isEmpty())
        return *m_configuration;
    const QSslCertificate &top = chain.constLast();
    const auto issues = [&top](const QSslCertificate &authority) {
        const QList<QByteArray> attributes = authority.subjectInfoAttributes();
        if (attributes != top.issuerInfoAttributes())
            return false;
        for (const QByteArray &attribute : attributes) {
            if (authority.subjectInfo(attribute) != top.issuerInfo(attribute))
                return false;
        }
        return true;
    };
    QList<QSslCertificate> anchors;
    for (const QSslCertificate &authority : m_configuration->caCertificates()) {
        if (authority == top || issues(authority))
            anchors.append(authority);
    }
    if (anchors.isEmpty())
        return *m_configuration;
    QSslConfiguration configuration = *m_configuration;
    configuration.setCaCertificates(anchors);
    return configuration;
}

bool TlsNegotiation::awaitReplyAfterHandshakeLoss(const Error &why, bool nothingSent, bool finalSeen)
{
    // A server that ends the handshake of a data connection that did not
    // resume the session it wanted says why on the control connection:
    // that reply decides.
    if (why.kind != Error::Kind::TlsFailed || !m_active || m_triedControlSession || !nothingSent || finalSeen)
        return false;
    m_dataLostInHandshake = true;
    return true;
}

bool TlsNegotiation::retryWithControlSession(int code, bool nothingSent)
{
    // A server that requires each data connection to resume the control
    // connection's TLS session (ProFTPD's default, vsftpd's
    // require_ssl_reuse) refuses one that did not with 425 or 522, or ends
    // its handshake, and says nothing about what it wanted. Once, the
    // control connection's own first session is offered instead of the
    // newest ticket; a server that refused a ticket used again takes each
    // ticket once from now on.
    if (!m_active || m_triedControlSession || !nothingSent || (code != 425 && code != 522 && !m_dataLostInHandshake))
        return false;
    if (m_sessions.lastOffer() == TlsSessionCache::Offer::Again)
        m_sessions.reuseRefused();
    m_triedControlSession = true;
    m_sessions.offerControlSessionNext();
    return true;
}

Status TlsNegotiation::trustCertificate()
{
    if (!m_untrusted || m_untrusted->certificate.isNull())
        return failure(Error::Kind::NotReady, tr("No certificate is waiting to be trusted"));
    return m_trust.trust(m_untrusted->host, m_untrusted->port, m_untrusted->certificate);
}

QString TlsNegotiation::serverWithoutTls() const
{
    return m_withoutTls ? hostAndPort(m_withoutTls->first, m_withoutTls->second) : QString();
}

Status TlsNegotiation::allowPlainFtp(bool always)
{
    if (!m_withoutTls)
        return failure(Error::Kind::NotReady, tr("No server is waiting for an answer about plain FTP"));
    return m_history.allowPlain(m_withoutTls->first, m_withoutTls->second, always);
}

} // namespace vurn
