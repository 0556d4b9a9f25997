# SPDX-License-Identifier: GPL-3.0-or-later
"""Anonymous, writable FTP server over explicit TLS for vurn's tests.

usage: pyftpd_tls.py ROOT PORTFILE CERTFILE KEYFILE tls1.2|tls1.3

Serves ROOT to anonymous users with every permission, on 127.0.0.1 at a port
the system picks, and writes that port to PORTFILE once it accepts
connections. TLS is required on the control connection (before USER) and on
every data connection; "tls1.2" offers nothing above TLS 1.2. Commands are
logged, so a test can see AUTH TLS, PBSZ and PROT in the server's output.
"""

import logging
import os
import random
import sys

from OpenSSL import SSL
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, portfile, certfile, keyfile, versions = sys.argv[1:6]

    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elradfmwMT")

    context = SSL.Context(SSL.TLS_SERVER_METHOD)
    context.set_min_proto_version(SSL.TLS1_2_VERSION)
    if versions == "tls1.2":
        context.set_max_proto_version(SSL.TLS1_2_VERSION)
    context.use_certificate_chain_file(certfile)
    context.use_privatekey_file(keyfile)
    context.check_privatekey()

    class Handler(TLS_FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.ssl_context = context
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    # Below the kernel's ephemeral ports, where clients' own ports come from.
    first = random.randint(10000, 27000)
    Handler.passive_ports = range(first, first + 3000)

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    partial = portfile + ".partial"
    with open(partial, "w") as out:
        out.write(str(port))
    os.replace(partial, portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
