# SPDX-License-Identifier: GPL-3.0-or-later
"""The ProFTPD the FTPS benchmarks send to: anonymous uploads on loopback over
mod_tls, as Debian 12 ships it, with its defaults otherwise (among them that
every data connection must resume the control connection's TLS session).

ProFTPD conflicts with vsftpd, which the other benchmarks need installed, so
its packages are not installed: tests/support/unpackftpservers.sh fetches and
unpacks them into the build folder, once, and the server runs from there with
a configuration of its own. Anonymous sessions need root (they change the
root folder); they run as the account nobody."""
import grp, os, pwd, random, socket, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
UNPACK = os.path.join(HERE, "..", "tests", "support", "unpackftpservers.sh")


def unpacked_proftpd(build):
    """The folder Debian's ProFTPD packages are unpacked in, under build;
    fetched and unpacked the first time."""
    dest = os.path.join(os.path.abspath(build), "bench", "ftpservers")
    if not os.path.exists(os.path.join(dest, "unpacked")):
        subprocess.run(["sh", UNPACK, dest], check=True)
        if not os.path.exists(os.path.join(dest, "unpacked")):
            with open(os.path.join(dest, "unavailable"), errors="replace") as f:
                sys.exit("ProFTPD could not be unpacked: " + f.read())
    return os.path.join(dest, "root")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greets_with(port, token):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.settimeout(2)
            greeting = b""
            while b"\n" not in greeting:
                got = s.recv(512)
                if not got:
                    break
                greeting += got
            s.sendall(b"QUIT\r\n")
            return token.encode() in greeting
    except OSError:
        return False


def start_proftpd(root, unpacked, cert, key, pasv, protocols="TLSv1.2 TLSv1.3"):
    """ProFTPD serving root/ftp to anonymous users over TLS (required), uploads
    into ftp/upload, passive ports in pasv (below the kernel's ephemeral
    ports). Returns the process, its port and the upload folder."""
    if os.geteuid() != 0:
        sys.exit("ProFTPD's anonymous sessions need root")
    nobody = pwd.getpwnam("nobody")
    group = grp.getgrgid(nobody.pw_gid).gr_name
    ftp = os.path.join(root, "ftp")
    upload = os.path.join(ftp, "upload")
    os.makedirs(upload)
    os.chmod(root, 0o755)
    os.chmod(ftp, 0o555)
    os.chmod(upload, 0o777)
    token = f"{random.getrandbits(48):x}"
    port = free_port()
    log = lambda name: os.path.join(root, name)
    lines = [
        "ServerType standalone",
        'ServerName "vurn bench"',
        f'ServerIdent on "vurn bench ProFTPD {token}"',
        "DefaultAddress 127.0.0.1", "SocketBindTight on", "UseIPv6 off",
        f"Port {port}", f"PassivePorts {pasv[0]} {pasv[1]}",
        f"User {nobody.pw_name}", f"Group {group}",
        f"PidFile {log('proftpd.pid')}", f"ScoreboardFile {log('proftpd.scoreboard')}",
        # The control socket would be one path for every ProFTPD of the machine.
        "ControlsEngine off", f"ControlsSocket {log('proftpd.sock')}",
        "DelayTable none", "WtmpLog off", "UseReverseDNS off",
        "AuthPAM off", "RequireValidShell off",
        # Debian's /etc/ftpusers names nobody.
        "UseFtpUsers off", "AllowOverwrite on", "TimeoutIdle 600",
        "MaxInstances 100",
        f"SystemLog {log('system.log')}",
        f"ModulePath {unpacked}/usr/lib/proftpd",
        "LoadModule mod_tls.c",
        "TLSEngine on", "TLSRequired on", f"TLSProtocol {protocols}",
        f"TLSECCertificateFile {cert}", f"TLSECCertificateKeyFile {key}",
        f"TLSLog {log('tls.log')}",
        "AuthOrder mod_auth_unix.c",
        f"<Anonymous {ftp}>",
        f"  User {nobody.pw_name}", f"  Group {group}",
        f"  UserAlias anonymous {nobody.pw_name}",
        "  <Directory upload>", "    <Limit STOR>", "      AllowAll", "    </Limit>", "  </Directory>",
        "</Anonymous>",
    ]
    conf = os.path.join(root, "proftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    proc = subprocess.Popen([os.path.join(unpacked, "usr/sbin/proftpd"), "--nodaemon", "--config", conf],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(log("server.log"), "w"), start_new_session=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            with open(log("server.log"), errors="replace") as f:
                sys.exit("ProFTPD did not start: " + f.read())
        # Its greeting names this instance: another program may hold the port.
        if greets_with(port, token):
            return proc, port, upload
        time.sleep(0.05)
    sys.exit("ProFTPD did not accept connections")
