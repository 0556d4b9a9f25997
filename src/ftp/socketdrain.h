// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vurn {

// What reading a socket's waiting input, and dropping it, found.
struct Drained
{
    enum Kind {
        Open,   // nothing more waits; the peer's side is still open
        Ended,  // the peer has closed its side
        Broken, // the connection broke (a reset); error holds errno
    };
    Kind kind = Open;
    int error = 0;
};

// Reads and drops, without blocking, everything the socket holds for us. An
// upload's data connection carries nothing we need from the server, but a
// socket closed with input unread makes the system answer with a reset,
// which throws away whatever it had not yet sent.
Drained drainSocket(int socket);

} // namespace vurn
