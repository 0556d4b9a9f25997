# SPDX-License-Identifier: GPL-3.0-or-later
"""Anonymous, writable FTP server for vurn's tests.

usage: pyftpd.py ROOT PORTFILE [DIE_AFTER_BYTES [UNKNOWN_COMMAND_CODE [READ_LIMIT]]]

Serves ROOT to anonymous users with every permission, on 127.0.0.1 at a port
the system picks, and writes that port to PORTFILE once it accepts
connections. With DIE_AFTER_BYTES the whole process ends at once, as a server
pulled from the wall would, as soon as one upload has brought that many bytes
(-1: never). With UNKNOWN_COMMAND_CODE the server answers a command it does
not know with that code instead of 500, as some servers answer 502 (0: 500).
With READ_LIMIT each upload is read at about that many bytes a second, so
that an upload lasts long enough to be watched (0: as fast as it comes).
"""

import asynchat
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, portfile = sys.argv[1], sys.argv[2]
    die_after = int(sys.argv[3]) if len(sys.argv) > 3 else -1
    unknown_code = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] != "0" else None
    read_limit = int(sys.argv[5]) if len(sys.argv) > 5 else 0

    logging.basicConfig(level=logging.INFO, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elradfmwMT")

    if read_limit > 0:
        ThrottledDTPHandler.read_limit = read_limit
        BaseDTPHandler = ThrottledDTPHandler
    else:
        BaseDTPHandler = DTPHandler

    class DyingDTPHandler(BaseDTPHandler):
        def handle_read(self):
            BaseDTPHandler.handle_read(self)
            if 0 <= die_after <= self.tot_bytes_received:
                os._exit(3)

        handle_read_event = handle_read

    class Handler(FTPHandler):
        # Paths arrive as bytes and are stored as those bytes, as a server
        # on a byte-named file system does: a name that is not UTF-8 (an old
        # Latin-1 one) passes through Python's surrogate escapes unchanged,
        # where the default would turn each such byte into U+FFFD.
        unicode_errors = "surrogateescape"

        def push(self, s):
            # A reply that repeats such a name goes back in its own bytes.
            asynchat.async_chat.push(self, s.encode("utf8", "surrogateescape"))

        def respond(self, resp, logfun=logging.debug):
            if unknown_code and resp.startswith("500 Command"):
                resp = unknown_code + resp[3:]
            FTPHandler.respond(self, resp, logfun)

    Handler.authorizer = authorizer
    if die_after >= 0:
        Handler.dtp_handler = DyingDTPHandler
    elif read_limit > 0:
        Handler.dtp_handler = ThrottledDTPHandler

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    partial = portfile + ".partial"
    with open(partial, "w") as out:
        out.write(str(port))
    os.replace(partial, portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
