// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/passivemode.h"

#include "ftp/ftppassive.h"

namespace vurn {

QByteArray PassiveMode::command() const
{
    return m_pasvOnly ? QByteArrayLiteral("PASV") : QByteArrayLiteral("EPSV");
}

PassiveMode::Answer PassiveMode::take(const FtpReply &reply)
{
    if (!m_pasvOnly) {
        if (reply.code == 229) {
            if (const std::optional<quint16> port = parseEpsvReply(reply.text)) {
                m_port = *port;
                return {Answer::Action::Connect, m_port};
            }
        } else if (reply.isPositive()) {
            return {Answer::Action::Broken};
        }
        // Refused or garbled: a server may know PASV all the same.
        m_pasvOnly = true;
        return {Answer::Action::FallBack};
    }
    if (reply.code == 227) {
        if (const std::optional<PassiveEndpoint> endpoint = parsePasvReply(reply.text)) {
            m_port = endpoint->port;
            return {Answer::Action::Connect, m_port};
        }
        return {Answer::Action::Unreadable};
    }
    if (reply.isPositive())
        return {Answer::Action::Broken};
    return {Answer::Action::Refused};
}

bool PassiveMode::fallBackAfterConnectFailure()
{
    // Ports from PASV are what is left: nothing to fall back to.
    if (m_pasvOnly)
        return false;
    m_pasvOnly = true;
    return true;
}

} // namespace vurn
