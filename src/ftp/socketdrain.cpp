// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/socketdrain.h"

#include <cerrno>

#include <sys/socket.h>

namespace vurn {

Drained drainSocket(int socket)
{
    char scrap[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return {Drained::Ended};
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return {Drained::Open};
        return {Drained::Broken, error};
    }
}

} // namespace vurn
