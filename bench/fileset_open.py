#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Open of a FileSet on a source folder of n files, against reading the same
file with a plain line reader (std::getline into a vector of strings) in the
same process, for sets that name all files, every 2nd, every 10th and a random
half, on folders of 10,000 and 100,000 files.

"Open" is the manager's Open button: reading the FileSet and selecting its
files in the source list (shown, so the selection is drawn). "window" adds
creating the manager window, which lists the storage folder and reads every
FileSet's name. Rounds are interleaved inside each process; the first round
of each process warms the caches and builds the list's name table, and is
reported on its own line ("first Open"); the other rounds give the medians.

    bench/fileset_open.py [build folder] [processes] [rounds per process]
    BENCH_SIZES=10000,100000
"""
import os, random, statistics, subprocess, sys, tempfile

def measure(program, src, store, processes, rounds, env):
    times = {"plain": [], "open": [], "window": []}
    first = []
    for _ in range(processes):
        out = subprocess.run([program, src, store, "Site", str(rounds)], env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"{program} failed: {out.stderr.strip()}")
        lines = [line.split() for line in out.stdout.split("\n") if line]
        for index, (what, ns) in enumerate(lines):
            if index < 3:
                if what == "open":
                    first.append(int(ns))
            else:
                times[what].append(int(ns))
    return {k: statistics.median(v) for k, v in times.items()}, statistics.median(first), len(times["open"])

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    processes = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    sizes = [int(s) for s in os.environ.get("BENCH_SIZES", "10000,100000").split(",")]
    program = os.path.join(build, "bench", "bench_fileset_open")
    env = None
    for files in sizes:
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "source"); os.mkdir(src)
            names = [f"page{i:06d}.htm" for i in range(files)]
            for name in names:
                os.close(os.open(os.path.join(src, name), os.O_CREAT | os.O_WRONLY, 0o644))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))
            cases = [("all", names), ("every 2nd", names[::2]), ("every 10th", names[::10]),
                     ("random half", random.Random(files).sample(names, files // 2))]
            print(f"FileSet Open on {files} source files, median of the later rounds")
            print(f"  {'set':12} {'names':>7} {'plain read':>11} {'Open':>10} {'ratio':>6} "
                  f"{'first Open':>11} {'window+Open':>12} {'ratio':>6}")
            for label, chosen in cases:
                store = os.path.join(root, "sets-" + label.replace(" ", "-")); os.mkdir(store)
                with open(os.path.join(store, "Site.vurn"), "wb") as f:
                    f.write(b"".join(line.encode() + b"\r\n" for line in ["Site"] + chosen))
                med, first, count = measure(program, src, store, processes, rounds, env)
                print(f"  {label:12} {len(chosen):7} {med['plain']/1e6:8.3f} ms {med['open']/1e6:7.3f} ms "
                      f"{med['open']/med['plain']:6.2f} {first/1e6:8.3f} ms {med['window']/1e6:9.3f} ms "
                      f"{med['window']/med['plain']:6.2f}")
                sys.stdout.flush()

if __name__ == "__main__":
    main()
