#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Upload to vsftpd on loopback: vurn's Upload command against curl.

Cases: one file of 1 GiB, one of 256 MiB, 1,000 files of 4 KiB and 10,000
files of 1 KiB. vurn runs the Upload command offscreen (bench_upload): nothing
selected, Yes to the prompt, the real upload window. curl sends the same
files with one `-T "{a,b,...}"` (given in a config file), over one connection. The server's upload
folder is on a tmpfs of its own, so that its flush at close does not drown the
clients' difference. vurn runs a second time as the program runs, with the upload record and the
transfer log kept (bench_upload --history, each run a first upload into a
fresh state folder). Runs are interleaved, each program taking each place of
the order in turn; every run is checked for whole files on the server.

Printed per case, as medians: wall time through the window (from the Yes to
the window closed) and of the session alone (first connection state to the
session's end), CPU time of the same, and of the whole processes; the ratios
to curl's whole process; each process's own peak memory (GNU time's maximum
resident size of the measured program, not of this script).

usage: bench/upload.py [BUILD_DIR [RUNS]]   (9 runs unless given)
BENCH_CASES="1 GiB, one file;..." limits the run to the cases named.
"""
import filecmp, os, shutil, statistics, subprocess, sys, tempfile, time

from vsftpd_bench import plain_ftp_allowed, start_vsftpd

EMAIL = "bench@example.org"
GNU_TIME = "/usr/bin/time"


def mount_tmpfs(path, size):
    """A tmpfs of its own at path when we may mount; else a folder on /dev/shm."""
    os.makedirs(path)
    if os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
                                            stderr=subprocess.DEVNULL).returncode == 0:
        return path, True
    os.rmdir(path)
    shm = tempfile.mkdtemp(prefix="vurn-bench-", dir="/dev/shm")
    return shm, False


def run_measured(cmd, cwd=None, env=None):
    """Wall time, CPU time (user + system) and peak memory (KiB) of one program, and its output.

    GNU time runs the program and reports its maximum resident size; the CPU
    time comes from the kernel's account of GNU time and the program it waited
    for, GNU time's own share being a millisecond or so."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        proc = subprocess.Popen([GNU_TIME, "-o", report.name, "-f", "%M"] + cmd, cwd=cwd, env=env,
                                stdout=subprocess.PIPE, stderr=err)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            err.seek(0)
            sys.exit(f"{cmd[0]} failed with status {status}: {err.read().decode(errors='replace')[-2000:]}")
        peak_kib = int(report.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak_kib, out.decode()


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


def make_case(folder, count, size):
    os.makedirs(folder)
    if count == 1:
        with open(os.path.join(folder, "site.zip"), "wb") as f:
            for _ in range(size >> 20):
                f.write(os.urandom(1 << 20))
        return
    for i in range(count):
        with open(os.path.join(folder, f"page{i:05d}.htm"), "wb") as f:
            f.write(os.urandom(size))


CASES = [
    # name, file count, file size, goal for the wall ratio through the window
    ("1 GiB, one file", 1, 1 << 30, 1.0),
    ("256 MiB, one file", 1, 256 << 20, 1.05),
    ("1,000 files of 4 KiB", 1000, 4096, 1.0),
    ("10,000 files of 1 KiB", 10000, 1024, 0.8),
]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    ours = os.path.abspath(os.path.join(build, "bench", "bench_upload"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"{ours} is missing: build with -DVURN_BENCH=ON")
    curl = shutil.which("curl") or sys.exit("curl is not installed")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time (/usr/bin/time) is not installed")

    with tempfile.TemporaryDirectory() as root:
        server_root = os.path.join(root, "server")
        os.makedirs(server_root)
        ftp, mounted = mount_tmpfs(os.path.join(server_root, "ftp"), "2g")
        server = None
        try:
            server, port, upload = start_vsftpd(server_root, ftp)
            conf = os.path.join(root, "config", "vurn")
            os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[GeoCitiesSetup]\nHost=127.0.0.1:{port}\nDir=/upload\n")
                f.write(plain_ftp_allowed(f"127.0.0.1:{port}"))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))

            results = {}
            only = os.environ.get("BENCH_CASES")
            for case, count, size, goal in CASES:
                if only and case not in only.split(";"):
                    continue
                folder = os.path.join(root, "files")
                make_case(folder, count, size)
                names = sorted(os.listdir(folder))
                # The list of names goes through a config file: as one argument
                # 10,000 names pass the kernel's limit for a single argument.
                # curl's config file takes lines of limited length, so the
                # names go in groups, each with the same URL; curl keeps the
                # one connection across them.
                curl_config = os.path.join(root, "curl.conf")
                with open(curl_config, "w") as f:
                    for i in range(0, len(names), 1000):
                        f.write(f'upload-file = "{{{",".join(names[i:i + 1000])}}}"\n')
                        f.write(f'url = "ftp://127.0.0.1:{port}/upload/"\n')
                commands = {
                    "vurn": ([ours, folder], None),
                    # As the program runs: the upload record and the transfer
                    # log kept, each run a first upload into a fresh state folder.
                    "vurn+history": ([ours, "--history", folder], None),
                    "curl": ([curl, "-sS", "--user", f"anonymous:{EMAIL}", "-K", curl_config], folder),
                }
                samples = {f"{name} {what}": [] for name in commands for what in ("wall", "cpu", "rss")}
                for prefix in ("", "history "):
                    for what in ("window wall", "window cpu", "session wall", "session cpu"):
                        samples[prefix + what] = []
                for run in range(runs):
                    # Each program in each place of the order in turn.
                    names = list(commands)
                    order = names[run % len(names):] + names[:run % len(names)]
                    for name in order:
                        cmd, cwd = commands[name]
                        clear(upload)
                        run_env = env
                        if name == "vurn+history":
                            run_env = dict(env, XDG_STATE_HOME=os.path.join(root, f"state-{case}-{run}"))
                        wall, cpu, rss, out = run_measured(cmd, cwd=cwd, env=run_env)
                        check_arrived(folder, upload)
                        samples[f"{name} wall"].append(wall)
                        samples[f"{name} cpu"].append(cpu)
                        samples[f"{name} rss"].append(rss)
                        if name.startswith("vurn"):
                            prefix = "history " if name == "vurn+history" else ""
                            words = out.split()
                            samples[prefix + "window wall"].append(float(words[3]))
                            samples[prefix + "window cpu"].append(float(words[4]))
                            samples[prefix + "session wall"].append(float(words[6]))
                            samples[prefix + "session cpu"].append(float(words[7]))
                clear(upload)
                shutil.rmtree(folder)
                results[case] = ({key: statistics.median(v) for key, v in samples.items()}, goal)
        finally:
            if server is not None:
                os.killpg(server.pid, 9)
                server.wait()
            if mounted:
                subprocess.run(["umount", ftp])
            else:
                shutil.rmtree(ftp, ignore_errors=True)

    print(f"upload to vsftpd on loopback (upload folder on tmpfs), median of {runs} interleaved runs")
    print(f"{'case':24} {'what':28} {'wall ms':>9} {'cpu ms':>9} {'wall/curl':>9} {'cpu/curl':>9}"
          f" {'peak MiB':>9}")
    for case, (m, goal) in results.items():
        cw, cc = m["curl wall"], m["curl cpu"]
        rows = [
            ("vurn through the window", m["window wall"], m["window cpu"], None),
            ("vurn session alone", m["session wall"], m["session cpu"], None),
            ("vurn whole process", m["vurn wall"], m["vurn cpu"], m["vurn rss"]),
            ("  with record and log: window", m["history window wall"], m["history window cpu"], None),
            ("  with record and log: process", m["vurn+history wall"], m["vurn+history cpu"],
             m["vurn+history rss"]),
            ("curl whole process", cw, cc, m["curl rss"]),
        ]
        for i, (what, wall, cpu, rss) in enumerate(rows):
            peak = f"{rss / 1024:9.1f}" if rss is not None else " " * 9
            print(f"{case if i == 0 else '':24} {what:28} {wall * 1000:9.1f} {cpu * 1000:9.1f}"
                  f" {wall / cw:9.2f} {cpu / cc:9.2f} {peak}")
        verdict = "met" if m["window wall"] / cw <= goal else "NOT met"
        kept = "met" if m["history window wall"] / cw <= goal else "NOT met"
        print(f"{'':24} goal: wall through the window <= {goal} x curl: {verdict};"
              f" with the record and the log: {kept}")


if __name__ == "__main__":
    main()
