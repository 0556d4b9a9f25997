// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/filedigest.h"
#include "ftp/ftpreply.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace vurn {

// What a server's answer to FEAT announced of what a resumed file needs:
// whether it restarts a transfer where REST says, and which commands give a
// digest of a stored file.
struct ServerFeatures
{
    bool answered = false; // the server answered FEAT with its list (211)
    bool restStream = false;
    QList<QByteArray> hashes; // HASH's algorithms, upper case
    QByteArray hashSelected;  // the one HASH uses without OPTS, where it marked one
    bool xcrc = false;
    bool xmd5 = false;
    bool xsha1 = false;

    // Takes in what a reply to FEAT lists; any other reply lists nothing.
    void read(const FtpReply &reply);

    // The command that asks for a stored file's digest, and the digest's
    // algorithm and length in hexadecimal digits.
    struct DigestCommand
    {
        QByteArray verb;
        QByteArray hashAlgorithm; // selected with OPTS HASH first, where not empty
        FileDigest::Algorithm algorithm = FileDigest::Algorithm::Sha256;
        int length = 0;
    };
    // The strongest that costs no round trip more, else the strongest
    // offered; nothing when the server offers none this program can check.
    std::optional<DigestCommand> digestCommand() const;
};

// The digest of length hexadecimal digits that a positive reply to a hash
// command gives, in lower case; empty when it gives none.
QByteArray digestInReply(const FtpReply &reply, int length);

} // namespace vurn
