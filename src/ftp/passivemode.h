// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/ftpreply.h"

#include <QByteArray>
#include <QtGlobal>

namespace vurn {

// How one control connection asks for its data connections: EPSV first, and
// PASV for the rest of the connection once EPSV is refused, garbled, or
// names a port that cannot be reached (servers behind a firewall or a NAT
// that does not know EPSV). Only a port is taken from either reply: whatever
// address a PASV reply names, the data goes to the host the control
// connection talks to, so that a server, or someone between us, cannot send
// our files to a third host.
class PassiveMode final
{
    Q_DISABLE_COPY_MOVE(PassiveMode)

public:
    PassiveMode() = default;

    // What the final reply to command() means.
    struct Answer
    {
        enum class Action {
            Connect,    // the data connection goes to port
            FallBack,   // EPSV is given up: command() is PASV now
            Refused,    // the server refused PASV: no data connection
            Unreadable, // a 227 reply whose address cannot be read
            Broken,     // a positive reply that opens no port: it breaks the protocol
        };
        Action action = Action::Refused;
        quint16 port = 0;

        friend bool operator==(const Answer &, const Answer &) = default;
    };

    // A new control connection tries EPSV again.
    void reset() { m_pasvOnly = false; }
    // The command that asks for the next data connection, "EPSV" or "PASV".
    QByteArray command() const;
    Answer take(const FtpReply &reply);
    // The data connection to the port last given could not be made: true
    // when that port came from EPSV, which is given up for PASV then.
    bool fallBackAfterConnectFailure();

    bool pasvOnly() const { return m_pasvOnly; }
    // The port of the data connection last asked for.
    quint16 port() const { return m_port; }

private:
    bool m_pasvOnly = false;
    quint16 m_port = 0;
};

} // namespace vurn
