#!/usr/bin/python3
"""Upload to vsftpd on loopback, vurn's upload window against curl.

Two cases: one file of 256 MiB, and 2,000 files of 4 KiB. vurn runs its real
upload window offscreen (bench_upload); curl sends the same files with one
`-T "{a,b,...}"`, over one connection. Runs are interleaved; every run is
checked for whole files on the server. Medians of wall time and of CPU time
(user + system of the process and its children) are printed, with the ratios
vurn / curl.

usage: bench/upload.py [BUILD_DIR [RUNS]]
"""
import filecmp, os, shutil, socket, statistics, subprocess, sys, tempfile, time

EMAIL = "bench@example.org"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_vsftpd(root):
    """vsftpd serving root/ftp to anonymous users, uploads into root/ftp/upload."""
    ftp = os.path.join(root, "ftp")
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
        "pasv_enable=YES", "pasv_min_port=20000", "pasv_max_port=29999",
        "connect_from_port_20=NO", "dirmessage_enable=NO", "xferlog_enable=NO",
        "use_localtime=NO", "tcp_wrappers=NO", "session_support=NO", "seccomp_sandbox=NO",
        "isolate=NO", "isolate_network=NO", "idle_session_timeout=600",
        "data_connection_timeout=300",
    ]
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


def run_measured(cmd, cwd=None, env=None):
    """Wall and CPU time (user + system) of one process, and what it printed."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=err)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            err.seek(0)
            sys.exit(f"{cmd[0]} failed with status {status}: {err.read().decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, out.decode()


def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def check_arrived(source, upload):
    names = sorted(os.listdir(source))
    if sorted(os.listdir(upload)) != names:
        sys.exit(f"the server holds {len(os.listdir(upload))} files, {len(names)} were sent")
    match, mismatch, errors = filecmp.cmpfiles(source, upload, names, shallow=False)
    if mismatch or errors:
        sys.exit(f"files did not arrive whole: {(mismatch + errors)[:5]}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ours = os.path.abspath(os.path.join(build, "bench", "bench_upload"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"{ours} is missing: build with -DVURN_BENCH=ON")
    curl = shutil.which("curl") or sys.exit("curl is not installed")

    with tempfile.TemporaryDirectory() as root:
        server, port, upload = start_vsftpd(os.path.join(root, "server"))
        try:
            big = os.path.join(root, "big")
            small = os.path.join(root, "small")
            os.makedirs(big)
            os.makedirs(small)
            with open(os.path.join(big, "site.zip"), "wb") as f:
                for _ in range(256):
                    f.write(os.urandom(1 << 20))
            for i in range(2000):
                with open(os.path.join(small, f"page{i:04d}.htm"), "wb") as f:
                    f.write(os.urandom(4096))

            conf = os.path.join(root, "config", "vurn")
            os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[GeoCitiesSetup]\nHost=127.0.0.1:{port}\nDir=/upload\n")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))

            results = {}
            for case, folder in (("one file of 256 MiB", big), ("2,000 files of 4 KiB", small)):
                names = sorted(os.listdir(folder))
                commands = {
                    "vurn": ([ours, folder], None),
                    "curl": ([curl, "-sS", "--user", f"anonymous:{EMAIL}", "-T", "{" + ",".join(names) + "}",
                              f"ftp://127.0.0.1:{port}/upload/"], folder),
                }
                times = {name: ([], []) for name in list(commands) + ["session"]}
                for _ in range(runs):
                    for name, (cmd, cwd) in commands.items():
                        clear(upload)
                        wall, cpu, out = run_measured(cmd, cwd=cwd, env=env)
                        check_arrived(folder, upload)
                        times[name][0].append(wall)
                        times[name][1].append(cpu)
                        if name == "vurn":
                            words = out.split()
                            times["session"][0].append(float(words[3]))
                            times["session"][1].append(float(words[4]))
                results[case] = {name: (statistics.median(w), statistics.median(c))
                                 for name, (w, c) in times.items()}
        finally:
            os.killpg(server.pid, 9)
            server.wait()

    print(f"upload to vsftpd on loopback, median of {runs} runs")
    for case, r in results.items():
        (vw, vc), (cw, cc) = r["vurn"], r["curl"]
        print(f"  {case}")
        print(f"    vurn  wall {vw*1000:8.1f} ms  cpu {vc*1000:8.1f} ms")
        print(f"    curl  wall {cw*1000:8.1f} ms  cpu {cc*1000:8.1f} ms")
        print(f"    ratio wall {vw/cw:.2f}   ratio cpu {vc/cc:.2f}   (whole processes)")
        sw, sc = r["session"]
        print(f"    vurn session alone: wall {sw*1000:8.1f} ms  cpu {sc*1000:8.1f} ms"
              f"   ratio wall {sw/cw:.2f}   ratio cpu {sc/cc:.2f}")
        print(f"      (the upload window from opening to closing, its 100 ms start delay"
              f" included, without the program's start-up; curl's whole process)")


if __name__ == "__main__":
    main()
