#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Upload soak run: many consecutive sessions of many files to vsftpd on loopback.

One vurn process runs every session through the real Upload window. Afterwards
every file must have arrived whole, the process's memory must have stopped
growing (the median of the last 10 sessions within 5 % of sessions 10-20), no
socket may be open after any session, and no descriptor may have been added
after the first session but the wake-up eventfds of Qt's bounded thread pool.

    bench/soak.py [build folder] [sessions] [files]
"""
import hashlib, os, random, socket, statistics, subprocess, sys, tempfile, time

from vsftpd_bench import plain_ftp_allowed


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def start_vsftpd(root):
    """vsftpd as the tests run it: anonymous uploads into <root>/root/upload."""
    serve = os.path.join(root, "root"); upload = os.path.join(serve, "upload")
    empty = os.path.join(root, "empty")
    os.makedirs(upload); os.makedirs(empty)
    os.chmod(root, 0o755); os.chmod(serve, 0o555); os.chmod(upload, 0o777); os.chmod(empty, 0o755)
    port = free_port()
    pasv = random.randrange(10000, 20000)
    lines = ["listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
             "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=YES",
             "anon_upload_enable=YES", "anon_mkdir_write_enable=NO", "anon_other_write_enable=YES",
             "no_anon_password=NO", f"anon_root={serve}", f"secure_chroot_dir={empty}",
             "pasv_enable=YES", f"pasv_min_port={pasv}", f"pasv_max_port={pasv + 8000}",
             "connect_from_port_20=NO", "dirmessage_enable=NO", "xferlog_enable=NO", "use_localtime=NO",
             "tcp_wrappers=NO", "session_support=NO", "seccomp_sandbox=NO", "isolate=NO",
             "isolate_network=NO", "idle_session_timeout=600", "data_connection_timeout=300",
             "max_clients=0", "max_per_ip=0"]
    remote = "/upload"
    if os.geteuid() != 0:
        lines.append("run_as_launching_user=YES")
        remote = upload
    conf = os.path.join(root, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(conf, 0o600)
    log = open(os.path.join(root, "vsftpd.log"), "w")
    proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        if proc.poll() is not None:
            sys.exit("vsftpd did not start: " + open(log.name).read())
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port, remote, upload
        except OSError:
            time.sleep(0.05)
    sys.exit("vsftpd did not listen")

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

def slope(xs, ys):
    mx, my = statistics.mean(xs), statistics.mean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    program = os.path.join(build, "bench", "bench_soak")
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as root:
        server_root = os.path.join(root, "server"); os.mkdir(server_root)
        server, port, remote, upload = start_vsftpd(server_root)
        try:
            staging = os.path.join(root, "staging"); os.mkdir(staging)
            sent = {}
            for i in range(files):
                # Mostly small pages, some empty, a few of a megabyte or more.
                size = rng.choice([0, rng.randrange(1, 4096), rng.randrange(4096, 65536),
                                   rng.randrange(65536, 2 << 20) if i % 40 == 0 else 100])
                name = f"page{i:04d}.htm.member.secret"
                with open(os.path.join(staging, name), "wb") as f:
                    f.write(rng.randbytes(size))
                sent[name] = (size, digest(os.path.join(staging, name)))
            conf = os.path.join(root, "config", "vurn"); os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[GeoCitiesSetup]\nHost=127.0.0.1:{port}\nDir={remote}\n")
                f.write(plain_ftp_allowed(f"127.0.0.1:{port}"))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))
            began = time.perf_counter()
            run = subprocess.run([program, staging, str(sessions)], env=env, capture_output=True, text=True)
            if os.environ.get("SOAK_VERBOSE"):  # every line the program printed
                print(run.stdout)
            wall = time.perf_counter() - began
        finally:
            os.killpg(server.pid, 9)
            server.wait()
        problems = []
        if run.returncode != 0:
            problems.append(f"bench_soak ended with status {run.returncode}: {run.stderr.strip()[-2000:]}")
        boxes = [line for line in run.stdout.splitlines() if line.startswith("box ")]
        problems += boxes
        start = None; rows = []
        for line in run.stdout.splitlines():
            part = line.split()
            if part[0] == "start":
                start = tuple(map(int, part[1:6]))
            elif part[0] == "session":
                rows.append((int(part[1]), part[2], *map(int, part[3:9])))
        if start is None or len(rows) != sessions:
            sys.exit(f"expected {sessions} sessions, got {len(rows)}:\n{run.stdout}\n{run.stderr}")
        failed = [r[0] for r in rows if r[1] != "ok"]
        if failed:
            problems.append(f"sessions that did not finish: {failed}")

        arrived = sorted(os.listdir(upload))
        if arrived != sorted(sent):
            problems.append(f"{len(arrived)} files on the server, {len(sent)} sent")
        broken = [n for n in sent if n in arrived and (os.path.getsize(os.path.join(upload, n)), digest(os.path.join(upload, n))) != sent[n]]
        if broken:
            problems.append(f"files that did not arrive whole: {broken[:10]}")

        rss = [r[2] for r in rows]
        early = statistics.median(rss[9:20]) if sessions >= 20 else statistics.median(rss)
        late = statistics.median(rss[-10:])
        growth = (late - early) / early * 100
        later = list(range(10, sessions + 1))
        per_session = slope(later, rss[9:]) if sessions > 11 else 0.0
        if growth > 5:
            problems.append(f"memory grew by {growth:.1f} % from sessions 10-20 to the last 10")
        # Qt's host look-ups run on a pool of threads, each with an eventfd to
        # wake it; the pool is bounded and its idle threads end. Every other
        # descriptor opened by the first window is kept for the whole run.
        # Sockets must all be closed after every session.
        fds = {int(l.split()[1]): l.split()[2:] for l in run.stdout.splitlines() if l.startswith("fds ")}
        other = lambda r: r[3] - r[5]
        if max(r[4] for r in rows) != start[2]:
            problems.append(f"sockets left open after a session: {[r[4] for r in rows]}")
        if other(rows[-1]) != other(rows[0]):
            problems.append(f"descriptors other than eventfds after the last session {other(rows[-1])}, "
                            f"after the first {other(rows[0])}")
        if any(r[5] > r[6] + 1 for r in rows):
            problems.append("more eventfds than threads")
        total = sum(s for s, _ in sent.values())
        times = [r[7] for r in rows]
        print(f"soak: {sessions} sessions of {files} files ({total / 1e6:.1f} MB a session) to vsftpd on loopback")
        print(f"  wall {wall:.1f} s; session median {statistics.median(times)} ms, slowest {max(times)} ms")
        print(f"  RSS start {start[0]} kB, after session 1 {rss[0]} kB, median of 10-20 {early:.0f} kB, "
              f"median of last 10 {late:.0f} kB ({growth:+.2f} %), slope from session 10 {per_session:+.1f} kB/session")
        print(f"  descriptors (sockets, eventfds, threads): start {start[1]} ({start[2]}, {start[3]}, {start[4]}), "
              f"after session 1 {rows[0][3]} ({rows[0][4]}, {rows[0][5]}, {rows[0][6]}), "
              f"max {max(r[3] for r in rows)} ({max(r[4] for r in rows)}, {max(r[5] for r in rows)}, {max(r[6] for r in rows)}), "
              f"end {rows[-1][3]} ({rows[-1][4]}, {rows[-1][5]}, {rows[-1][6]})")
        print(f"  descriptors at the start: {' '.join(fds.get(0, []))}")
        print(f"  after the last session:   {' '.join(fds.get(sessions, []))}")
        print(f"  files on the server {len(arrived)} of {len(sent)}, whole {len(arrived) - len(broken)}")
        if problems:
            print("FAILED:\n  " + "\n  ".join(problems))
            sys.exit(1)
        print("  every check passed")

if __name__ == "__main__":
    main()
