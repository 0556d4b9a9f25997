# SPDX-License-Identifier: GPL-3.0-or-later
"""A small FTP server over explicit TLS, for what no real server does by default.

usage: scriptedftps.py ROOT PORTFILE RECORDFILE CERTFILE KEYFILE tls1.2|tls1.3
                       [--end=clean|lie] [--wrong-size] [--refuse-data=N]

Serves ROOT to anonymous users on 127.0.0.1 at a port the system picks and
writes that port to PORTFILE once it accepts connections. TLS is required
(AUTH TLS before USER, PROT P before STOR). Every data connection gets a TLS
context of its own, so that nothing from an earlier connection can be resumed:
each data connection makes a full handshake, and on TLS 1.3 the server sends
OpenSSL's default of two session tickets after each one, which a client that
never reads them leaves unread.

How a data connection ended is written to RECORDFILE, one line per STOR:
"NAME<TAB>BYTES<TAB>END", END being "clean" (the client's close_notify came
before the end of the stream), "eof" (the stream ended without it), "reset"
(the connection was reset) or "error: ...". With --end=clean (the default) a
transfer that did not end cleanly is answered 426, as a careful server does;
with --end=lie it is answered 226 whatever happened. With --wrong-size SIZE
answers one byte more than the file holds. With --refuse-data=N the first N
data connections of each log-in are refused after their handshake, as ProFTPD
refuses one that did not resume the session it wants: "425 Unable to build
data connection: Operation not permitted". With SSLKEYLOGFILE set, the TLS
keys go there, so that a capture of the traffic can be read.
"""

import os
import random
import socket
import ssl
import sys
import threading
import time

START = time.monotonic()
LOG_LOCK = threading.Lock()
RECORD_LOCK = threading.Lock()


def log(session, text):
    with LOG_LOCK:
        sys.stderr.write("%9.3f [%s] %s\n" % (time.monotonic() - START, session, text))
        sys.stderr.flush()


class Settings:
    def __init__(self, argv):
        self.root, self.portfile, self.recordfile, self.certfile, self.keyfile, versions = argv[:6]
        self.tls12_only = versions == "tls1.2"
        self.end = "clean"
        self.wrong_size = False
        self.refuse_data = 0
        for option in argv[6:]:
            if option.startswith("--end="):
                self.end = option[len("--end="):]
            elif option == "--wrong-size":
                self.wrong_size = True
            elif option.startswith("--refuse-data="):
                self.refuse_data = int(option[len("--refuse-data="):])
            else:
                raise SystemExit("unknown option " + option)
        # Below the kernel's ephemeral ports, where clients' own ports come from.
        self.passive_first = random.randint(10000, 27000)
        self.passive_count = 3000

    def context(self):
        """A context of its own: its ticket key and session cache are new."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        if self.tls12_only:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(self.certfile, self.keyfile)
        # For reading a capture of the traffic, as other TLS programs offer.
        if os.environ.get("SSLKEYLOGFILE"):
            context.keylog_filename = os.environ["SSLKEYLOGFILE"]
        return context


def record(settings, name, size, end):
    with RECORD_LOCK:
        with open(settings.recordfile, "a") as out:
            out.write("%s\t%d\t%s\n" % (name, size, end))


class Session(threading.Thread):
    def __init__(self, settings, control, number):
        super().__init__(daemon=True)
        self.settings = settings
        self.raw = control
        self.control = control
        self.number = number
        self.reader = control.makefile("rb")
        self.tls = False
        self.protected = False
        self.user = None
        self.logged_in = False
        self.cwd = "/"
        self.listener = None
        self.refused = 0

    def reply(self, text):
        log(self.number, "reply: " + text)
        self.control.sendall(text.encode("utf-8") + b"\r\n")

    def path(self, name):
        joined = os.path.normpath(os.path.join(self.cwd, name))
        return joined, os.path.join(self.settings.root, joined.lstrip("/"))

    def run(self):
        try:
            self.reply("220 Scripted TLS server ready.")
            while True:
                line = self.reader.readline()
                if not line:
                    log(self.number, "control connection closed")
                    return
                text = line.decode("utf-8", "surrogateescape").rstrip("\r\n")
                verb, _, argument = text.partition(" ")
                verb = verb.upper()
                log(self.number, "command: " + ("PASS (hidden)" if verb == "PASS" else text))
                if not self.handle(verb, argument):
                    return
        except (OSError, ssl.SSLError) as error:
            log(self.number, "control connection lost: %r" % (error,))
        finally:
            if self.listener:
                self.listener.close()
            self.raw.close()

    def handle(self, verb, argument):
        if verb == "AUTH":
            if argument.upper() not in ("TLS", "TLS-C", "SSL"):
                self.reply("504 Unknown AUTH type.")
                return True
            self.reply("234 Proceed with negotiation.")
            self.control = self.settings.context().wrap_socket(self.raw, server_side=True)
            self.reader = self.control.makefile("rb")
            self.tls = True
            log(self.number, "control TLS: %s %s" % (self.control.version(), self.control.cipher()[0]))
            return True
        if verb == "QUIT":
            self.reply("221 Goodbye.")
            return False
        if verb == "FEAT":
            self.reply("211-Features:\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n EPSV\r\n PASV\r\n SIZE\r\n211 End")
            return True
        if verb == "NOOP":
            self.reply("200 NOOP ok.")
            return True
        if not self.tls:
            self.reply("530 TLS is required here: AUTH TLS first.")
            return True
        if verb == "PBSZ":
            self.reply("200 PBSZ=0")
        elif verb == "PROT":
            self.protected = argument.upper() == "P"
            self.reply("200 Protection set to %s." % ("Private" if self.protected else "Clear"))
        elif verb == "USER":
            self.user = argument
            self.reply("331 Please specify the password.")
        elif verb == "PASS":
            if self.user and self.user.lower() in ("anonymous", "ftp"):
                self.logged_in = True
                self.reply("230 Login successful.")
            else:
                self.reply("530 Login incorrect.")
        elif not self.logged_in:
            self.reply("530 Please login with USER and PASS.")
        elif verb == "PWD":
            self.reply('257 "%s" is the current directory' % self.cwd)
        elif verb == "CWD":
            shown, local = self.path(argument)
            if os.path.isdir(local):
                self.cwd = shown
                self.reply("250 Directory successfully changed.")
            else:
                self.reply("550 Failed to change directory.")
        elif verb == "TYPE":
            if argument.upper() in ("I", "L 8"):
                self.reply("200 Switching to Binary mode.")
            else:
                self.reply("504 Only binary transfers here.")
        elif verb in ("EPSV", "PASV"):
            port = self.listen()
            if port is None:
                self.reply("425 No passive port free.")
            elif verb == "EPSV":
                self.reply("229 Entering Extended Passive Mode (|||%d|)" % port)
            else:
                self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port // 256, port % 256))
        elif verb == "SIZE":
            _, local = self.path(argument)
            if os.path.isfile(local):
                size = os.path.getsize(local) + (1 if self.settings.wrong_size else 0)
                self.reply("213 %d" % size)
            else:
                self.reply("550 Could not get file size.")
        elif verb == "STOR":
            self.store(argument)
        else:
            self.reply("500 Unknown command.")
        return True

    def listen(self):
        if self.listener:
            self.listener.close()
            self.listener = None
        first, count = self.settings.passive_first, self.settings.passive_count
        for _ in range(50):
            port = first + random.randrange(count)
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                listener.bind(("127.0.0.1", port))
            except OSError:
                listener.close()
                continue
            listener.listen(1)
            self.listener = listener
            return port
        return None

    def store(self, name):
        if not self.protected:
            self.reply("521 Data connections must be encrypted (PROT P).")
            return
        if not self.listener:
            self.reply("425 Use EPSV or PASV first.")
            return
        shown, local = self.path(name)
        listener, self.listener = self.listener, None
        listener.settimeout(30)
        try:
            data, _ = listener.accept()
        except OSError as error:
            self.reply("425 No data connection: %s" % error)
            return
        finally:
            listener.close()
        if self.refused < self.settings.refuse_data:
            self.refused += 1
            self.refuse(data)
            self.reply("425 Unable to build data connection: Operation not permitted")
            return
        self.reply("150 Ok to send data.")
        size, end = self.receive(data, local)
        record(self.settings, os.path.basename(shown), size, end)
        if end == "clean" or self.settings.end == "lie":
            self.reply("226 Transfer complete.")
        else:
            self.reply("426 Connection closed; transfer aborted (%s)." % end)

    def refuse(self, data):
        """Makes the handshake, then drops the connection, as a server does
        that finds the session it wanted not resumed."""
        try:
            data.settimeout(30)
            wrapped = self.settings.context().wrap_socket(data, server_side=True)
            wrapped.close()
        except (OSError, ssl.SSLError) as error:
            log(self.number, "refused data connection: %r" % (error,))
        finally:
            data.close()
        record(self.settings, "(refused)", 0, "refused")

    def receive(self, data, local):
        """Takes the file in over TLS on memory buffers, so that the ends of
        the stream are seen as they come: the client's close_notify, the
        TCP connection's end, a reset."""
        tag = "%s data" % self.number
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.settings.context().wrap_bio(incoming, outgoing, server_side=True)
        data.settimeout(60)
        data.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def records(pending):
            at = 0
            while at < len(pending):
                length = int.from_bytes(pending[at + 3:at + 5], "big") if at + 5 <= len(pending) else 0
                yield pending[at:at + 5 + length]
                at += 5 + length

        def send_pending():
            # One write per TLS record, as OpenSSL on a socket sends them:
            # the two tickets reach the client one after the other.
            pending = outgoing.read()
            for record in records(pending):
                data.sendall(record)
            return len(pending)

        try:
            while True:
                try:
                    tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    send_pending()
                    chunk = data.recv(65536)
                    if not chunk:
                        raise ConnectionError("the client closed the connection in the handshake")
                    incoming.write(chunk)
            # The handshake's last flight, and on TLS 1.3 the session tickets
            # that OpenSSL writes right after it.
            sent = send_pending()
        except (OSError, ssl.SSLError) as error:
            data.close()
            log(tag, "handshake failed: %r" % (error,))
            return 0, "error: handshake failed: %s" % error
        log(tag, "handshake done: %s %s, resumed=%s; sent %d bytes after it%s" % (
            tls.version(), tls.cipher()[0], tls.session_reused, sent,
            " (the session tickets)" if tls.version() == "TLSv1.3" else ""))

        size = 0
        end = None
        with open(local, "wb") as out:
            while end is None:
                try:
                    chunk = data.recv(256 * 1024)
                except ConnectionResetError:
                    end = "reset"
                    break
                except OSError as error:
                    end = "error: %s" % error
                    break
                if chunk:
                    incoming.write(chunk)
                else:
                    # The stream's end, without close_notify before it:
                    # that would have ended the loop already.
                    end = "eof"
                    break
                while True:
                    try:
                        plain = tls.read(256 * 1024)
                    except ssl.SSLWantReadError:
                        break
                    except ssl.SSLZeroReturnError:
                        end = "clean"
                        break
                    except ssl.SSLError as error:
                        end = "error: %s" % error
                        break
                    if not plain:
                        # The client's close_notify (no EOF was given to
                        # the buffer, so it cannot be the stream's end).
                        end = "clean"
                        break
                    out.write(plain)
                    size += len(plain)
        log(tag, "ended: %d bytes, %s" % (size, end))
        if end == "clean":
            try:
                tls.unwrap()
            except ssl.SSLError:
                pass
            try:
                send_pending()
            except OSError as error:
                log(tag, "own close_notify not delivered: %r" % (error,))
        data.close()
        return size, end


def main():
    settings = Settings(sys.argv[1:])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    partial = settings.portfile + ".partial"
    with open(partial, "w") as out:
        out.write(str(server.getsockname()[1]))
    os.replace(partial, settings.portfile)
    number = 0
    while True:
        control, _ = server.accept()
        number += 1
        Session(settings, control, number).start()


if __name__ == "__main__":
    main()
