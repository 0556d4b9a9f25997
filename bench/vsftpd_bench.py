# SPDX-License-Identifier: GPL-3.0-or-later
"""The vsftpd the upload benchmarks send to: anonymous uploads on loopback."""
import os, socket, subprocess, sys, time


def plain_ftp_allowed(server):
    """The settings section that allows vurn plain FTP with a server that
    offers no TLS, as "Always allow plain FTP for this server" stores it, so
    that a run costs the round trips it always did (AUTH TLS refused, then
    the log-on) and asks nothing. server is "host", "host:port" or
    "[IPv6 address]:port", the address in the form vurn writes it."""
    if server.startswith("["):
        host, _, port = server.partition("]")
        host += "]"
        port = port.lstrip(":") or "21"
    else:
        host, _, port = server.partition(":")
        port = port or "21"
    key = f"{host.lower()}:{port}"
    # QSettings writes every other character of a key as %XX.
    escaped = "".join(c if c.isascii() and (c.isalnum() or c in "_-.") else f"%{ord(c):02X}" for c in key)
    return f"[ServerTls]\n{escaped}=Plain\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_vsftpd(root, ftp=None, extra_lines=(), pasv=(12000, 31999)):
    """vsftpd serving ftp (root/ftp unless given) to anonymous users, uploads
    into ftp/upload; extra_lines come last, so that they override. Returns
    the process, its port and the upload folder."""
    ftp = ftp or os.path.join(root, "ftp")
    upload = os.path.join(ftp, "upload")
    empty = os.path.join(root, "empty")
    os.makedirs(upload)
    os.makedirs(empty)
    os.chmod(root, 0o755)
    os.chmod(ftp, 0o555)  # vsftpd refuses a writable root for anonymous users
    os.chmod(upload, 0o777)
    port = free_port()
    lines = [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=YES",
        "anon_upload_enable=YES", "anon_mkdir_write_enable=NO", "anon_other_write_enable=NO",
        "no_anon_password=NO", f"anon_root={ftp}", f"secure_chroot_dir={empty}",
        # Below the kernel's ephemeral ports (32768 and up): a range inside
        # them fails with "500 OOPS" once client ports collide with it.
        "pasv_enable=YES", f"pasv_min_port={pasv[0]}", f"pasv_max_port={pasv[1]}",
        "connect_from_port_20=NO", "dirmessage_enable=NO", "xferlog_enable=NO",
        "use_localtime=NO", "tcp_wrappers=NO", "session_support=NO", "seccomp_sandbox=NO",
        "isolate=NO", "isolate_network=NO", "idle_session_timeout=600",
        "data_connection_timeout=300",
    ]
    lines += list(extra_lines)
    if os.geteuid() != 0:
        lines.append("run_as_launching_user=YES")
    conf = os.path.join(root, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(conf, 0o600)
    proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit("vsftpd did not start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port, upload
        except OSError:
            time.sleep(0.05)
    sys.exit("vsftpd did not accept connections")
