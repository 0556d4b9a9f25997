#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the upload record and the transfer log cost an upload, to vsftpd on loopback.

Two comparisons, each side by side in one run, interleaved, medians:

1. Skip Unchanged Files on over 10,000 staged files of 1 KiB that the record
   knows (the server is sent nothing), against a session over an empty staging
   folder (log-in and log-off only). Both keep the record and the log.
   Goal: <= 1.2 x.
2. The first upload of 10,000 files of 1 KiB with the record kept (and with
   the record and the log kept), against the same upload without either.
   Goal: <= 1.05 x.

vurn runs its real upload window offscreen (bench_record). Times are the
session alone (the window opening to its closing) and the whole process;
CPU is user + system of the process (and, apart, of its user-interface
thread during the session); memory is the process's own peak
resident size (GNU time's maximum resident set size, as wait4 reports it for
the process, which starts no other).

usage: bench/record.py [BUILD_DIR [RUNS]]
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

from vsftpd_bench import plain_ftp_allowed, start_vsftpd

FILES = 10_000
SIZE = 1024


def run(cmd, env):
    """Whole-process wall and CPU time, peak RSS in KiB, and the session's own wall and CPU."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=err)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            err.seek(0)
            sys.exit(f"{' '.join(cmd)} failed with status {status}: {err.read().decode(errors='replace')}")
    words = out.decode().split()
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss,
            "counted": int(words[1]), "session": float(words[3]), "session_cpu": float(words[4]),
            "ui_cpu": float(words[5])}


def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def env_for(root, state):
    return dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(root, "config"),
                XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=state)


def medians(results):
    return {k: statistics.median(r[k] for r in results) for k in results[0]}


def report(title, variants, base):
    print(f"  {title}")
    b = variants[base]
    for name, m in variants.items():
        print(f"    {name:34s} session {m['session']*1000:8.1f} ms ({m['session']/b['session']:.2f} x)"
              f"   process {m['wall']*1000:8.1f} ms ({m['wall']/b['wall']:.2f} x)"
              f"   cpu {m['cpu']*1000:7.1f} ms ({m['cpu']/b['cpu']:.2f} x)"
              f"   ui-thread cpu {m['ui_cpu']*1000:7.1f} ms ({m['ui_cpu']/b['ui_cpu']:.2f} x)"
              f"   peak RSS {m['rss']/1024:6.1f} MiB")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    ours = os.path.abspath(os.path.join(build, "bench", "bench_record"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"{ours} is missing: build with -DVURN_BENCH=ON")

    with tempfile.TemporaryDirectory() as root:
        server, port, upload = start_vsftpd(os.path.join(root, "server"),
                                            # the same names are sent again
                                            extra_lines=["anon_other_write_enable=YES"])
        try:
            site = os.path.join(root, "site")
            empty = os.path.join(root, "empty")
            os.makedirs(site)
            os.makedirs(empty)
            for i in range(FILES):
                with open(os.path.join(site, f"page{i:05d}.htm.bench.secret"), "wb") as f:
                    f.write(os.urandom(SIZE))
            conf = os.path.join(root, "config", "vurn")
            os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[GeoCitiesSetup]\nHost=127.0.0.1:{port}\nDir=/upload\n")
                f.write(plain_ftp_allowed(f"127.0.0.1:{port}"))

            # 1. The record learns the site once; then nothing changes.
            known = os.path.join(root, "state-known")
            first = run([ours, "--record", site], env_for(root, known))
            if first["counted"] != FILES or len(os.listdir(upload)) != FILES:
                sys.exit("the first upload did not send every file")
            skip_cases = {
                "empty staging folder": ([ours, "--skip", "--log", empty], os.path.join(root, "state-empty")),
                f"{FILES:,} unchanged, toggle on": ([ours, "--skip", "--log", site], known),
            }
            skip_results = {name: [] for name in skip_cases}
            for _ in range(runs):
                for name, (cmd, state) in skip_cases.items():
                    clear(upload)
                    r = run(cmd, env_for(root, state))
                    if os.listdir(upload):
                        sys.exit(f"{name}: the server was sent files")
                    if name != "empty staging folder" and r["counted"] != FILES:
                        sys.exit(f"{name}: {r['counted']} files counted")
                    skip_results[name].append(r)

            # 2. A first upload each time: a fresh state folder per run.
            first_cases = {
                "without record or log": [],
                "with the record": ["--record"],
                "with the record and the log": ["--record", "--log"],
            }
            first_results = {name: [] for name in first_cases}
            for i in range(runs):
                for name, flags in first_cases.items():
                    clear(upload)
                    state = os.path.join(root, f"state-first-{i}")
                    shutil.rmtree(state, ignore_errors=True)
                    r = run([ours] + flags + [site], env_for(root, state))
                    if len(os.listdir(upload)) != FILES:
                        sys.exit(f"{name}: the server holds {len(os.listdir(upload))} files")
                    first_results[name].append(r)
        finally:
            os.killpg(server.pid, 9)
            server.wait()

    print(f"upload record and transfer log, vsftpd on loopback, median of {runs} interleaved runs")
    report(f"Skip Unchanged Files over {FILES:,} files of 1 KiB (goal: <= 1.2 x the empty folder)",
           {n: medians(r) for n, r in skip_results.items()}, "empty staging folder")
    report(f"first upload of {FILES:,} files of 1 KiB (goal: <= 1.05 x without)",
           {n: medians(r) for n, r in first_results.items()}, "without record or log")
    print("  (session: the upload window from opening to closing; process: the whole bench_record run,")
    print("   the record's last rows written before it ends; ui-thread cpu: the session's time on the")
    print("   user-interface thread, which one connection waits on)")


if __name__ == "__main__":
    main()
