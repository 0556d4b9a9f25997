// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QStringView>

#include <optional>

namespace vurn {

// The data port named by a 229 reply to EPSV, "(|||port|)" with any one
// printable delimiter; nothing when the reply does not hold exactly that.
std::optional<quint16> parseEpsvReply(QStringView replyText);

struct PassiveEndpoint
{
    QHostAddress address;
    quint16 port = 0;
};

// The address and port named by a 227 reply to PASV: the first number after
// the reply code starts exactly six numbers, each at most 255, joined by
// commas. Anything else, or a port of 0, gives nothing.
std::optional<PassiveEndpoint> parsePasvReply(QStringView replyText);

} // namespace vurn
