#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`vurn --upload` from a script against curl: 1,000 files of 4 KiB to vsftpd on loopback.

The real program as a script runs it, with no display: settings read, the
staging folder listed, the upload record and the transfer log kept (each run a
first upload into a fresh state folder), the summary printed. Once as stored
(Several Connections is on unless set off) and once with --connections 1,
against curl sending the same files with one `-T "{a,b,...}"` over one
connection. The server's upload folder is on a tmpfs of its own, as for
bench/upload.py; the runs are interleaved, each program taking each place of
the order in turn, and every run is checked for whole files on the server.

Printed as medians: the wall and CPU time of each whole process, the ratio of
its wall time to curl's, and each process's own peak memory (GNU time's
maximum resident size of the measured program). The goal is a wall time of at
most half of curl's.

usage: bench/upload_cli.py [BUILD_DIR [RUNS]]   (9 runs unless given)
"""
import os, shutil, statistics, subprocess, sys, tempfile

from upload import EMAIL, GNU_TIME, check_arrived, clear, make_case, mount_tmpfs, run_measured
from vsftpd_bench import plain_ftp_allowed, start_vsftpd

COUNT, SIZE = 1000, 4096
GOAL = 0.5


def program(build):
    """The vurn this build made, as the build names it."""
    try:
        with open(os.path.join(build, "vurn-program")) as f:
            path = f.read().strip()
    except OSError:
        path = os.path.join(build, "src", "app", "vurn")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is missing: build the vurn target first")
    return path


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    vurn = program(build)
    curl = shutil.which("curl") or sys.exit("curl is not installed")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time (/usr/bin/time) is not installed")

    with tempfile.TemporaryDirectory() as root:
        server_root = os.path.join(root, "server")
        os.makedirs(server_root)
        ftp, mounted = mount_tmpfs(os.path.join(server_root, "ftp"), "256m")
        server = None
        try:
            server, port, upload = start_vsftpd(server_root, ftp)
            folder = os.path.join(root, "staging")
            make_case(folder, COUNT, SIZE)
            names = sorted(os.listdir(folder))
            conf = os.path.join(root, "config", "vurn")
            os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[UserInfo]\nName=bench\nPassword=secret\nEmailAddress={EMAIL}\n")
                f.write(f"[Dirs]\nSource={root}\nDestination={folder}\n")
                f.write(f"[GeoCitiesSetup]\nHost=127.0.0.1:{port}\nDir=/upload\n")
                f.write(plain_ftp_allowed(f"127.0.0.1:{port}"))
            # A script's environment: no display at all.
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            env.update(XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))
            curl_config = os.path.join(root, "curl.conf")
            with open(curl_config, "w") as f:
                f.write(f'upload-file = "{{{",".join(names)}}}"\n')
                f.write(f'url = "ftp://127.0.0.1:{port}/upload/"\n')
            commands = {
                "vurn --upload": [vurn, "--upload", "--quiet"],
                "vurn --upload --connections 1": [vurn, "--upload", "--quiet", "--connections", "1"],
                "curl": [curl, "-sS", "--user", f"anonymous:{EMAIL}", "-K", curl_config],
            }
            samples = {name: {"wall": [], "cpu": [], "rss": []} for name in commands}
            for run in range(runs):
                order = list(commands)
                order = order[run % len(order):] + order[:run % len(order)]
                for name in order:
                    clear(upload)
                    run_env = dict(env, XDG_STATE_HOME=os.path.join(root, f"state-{run}-{list(commands).index(name)}"))
                    wall, cpu, rss, _ = run_measured(commands[name], cwd=folder, env=run_env)
                    check_arrived(folder, upload)
                    samples[name]["wall"].append(wall)
                    samples[name]["cpu"].append(cpu)
                    samples[name]["rss"].append(rss)
            clear(upload)
        finally:
            if server is not None:
                os.killpg(server.pid, 9)
                server.wait()
            if mounted:
                subprocess.run(["umount", ftp])
            else:
                shutil.rmtree(ftp, ignore_errors=True)

    medians = {name: {what: statistics.median(v) for what, v in s.items()} for name, s in samples.items()}
    curl_wall = medians["curl"]["wall"]
    print(f"vurn --upload against curl: {COUNT:,} files of {SIZE // 1024} KiB to vsftpd on loopback,"
          f" median of {runs} interleaved runs")
    print(f"{'whole process':32} {'wall ms':>9} {'cpu ms':>9} {'wall/curl':>9} {'peak MiB':>9}")
    for name, m in medians.items():
        print(f"{name:32} {m['wall'] * 1000:9.1f} {m['cpu'] * 1000:9.1f} {m['wall'] / curl_wall:9.2f}"
              f" {m['rss'] / 1024:9.1f}")
    for name in ("vurn --upload", "vurn --upload --connections 1"):
        ratio = medians[name]["wall"] / curl_wall
        print(f"goal: {name} wall <= {GOAL} x curl: {'met' if ratio <= GOAL else 'NOT met'} ({ratio:.2f})")


if __name__ == "__main__":
    main()
