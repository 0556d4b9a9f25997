// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <tl/expected.hpp>

#include <utility>

namespace vurn {

// What went wrong: its kind, for callers that decide by it (whether a retry
// can cure it, say), and the words the user is shown. The caller decides
// whether and where to show them.
struct Error {
    enum class Kind {
        Other,            // nothing more particular; the message says it
        InvalidArgument,  // a value the operation cannot take; nothing was done
        NotReady,         // another operation is under way, or nothing is connected
        FileAccess,       // a local file or folder could not be read, written or made
        Damaged,          // stored data that cannot be read as what it should be
        Refused,          // the server refused for good (a 5xx reply)
        RefusedForNow,    // the server refused for now (a 4xx reply: busy, try later)
        LogOnRefused,     // the server refused the user, the password or the account
        ProtocolBroken,   // the server's replies break the protocol
        HostUnknown,      // the host's name cannot be looked up
        ConnectionLost,   // a connection could not be made, broke or was closed
        TimedOut,         // an answer, or the data's progress, did not come in time
        TlsRefused,       // TLS is required (or was seen before) and not taken up
        TlsFailed,        // a TLS handshake failed
        SizeMismatch,     // the server holds another size than was sent
        DigestMismatch,   // the server's copy has another digest than the file sent
    };

    Kind kind = Kind::Other;
    QString message;

    friend bool operator==(const Error &, const Error &) = default;
};

// An operation that can fail gives its value or the error. tl::expected has
// the interface of std::expected, so a later move is a rename.
template <typename T>
using Result = tl::expected<T, Error>;

// Operations that give nothing but success or failure.
using Status = Result<void>;

inline tl::unexpected<Error> failure(QString message)
{
    return tl::unexpected<Error>(Error{Error::Kind::Other, std::move(message)});
}

inline tl::unexpected<Error> failure(Error::Kind kind, QString message)
{
    return tl::unexpected<Error>(Error{kind, std::move(message)});
}

} // namespace vurn
