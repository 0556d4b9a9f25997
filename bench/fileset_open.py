#!/usr/bin/python3
"""Open of a FileSet of 10,000 names on a source folder of 10,000 files, against
reading the same file with a plain line reader (std::getline into a vector of
strings) in the same process.

"open" is the manager's Open button: reading the FileSet and selecting its
files in the source list. "window" adds creating the manager window, which
lists the storage folder and reads every FileSet's name. Rounds are
interleaved inside each process; medians over all processes are printed.

    bench/fileset_open.py [build folder] [processes] [rounds per process]
"""
import os, statistics, subprocess, sys, tempfile

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    processes = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    files = int(os.environ.get("BENCH_FILES", "10000"))
    every = int(os.environ.get("BENCH_EVERY", "1"))  # name every n-th file only
    program = os.path.join(build, "bench", "bench_fileset_open")
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "source"); os.mkdir(src)
        store = os.path.join(root, "sets"); os.mkdir(store)
        names = [f"page{i:05d}.htm" for i in range(files)]
        for name in names:
            open(os.path.join(src, name), "w").close()
        chosen = names[::every]
        with open(os.path.join(store, "Site.vurn"), "wb") as f:
            f.write(b"".join(line.encode() + b"\r\n" for line in ["Site"] + chosen))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"))
        times = {"plain": [], "open": [], "window": []}
        for _ in range(processes):
            out = subprocess.run([program, src, store, "Site", str(rounds)], env=env,
                                 capture_output=True, text=True)
            if out.returncode != 0:
                sys.exit(f"{program} failed: {out.stderr.strip()}")
            lines = out.stdout.split("\n")
            # The first round warms the caches and is left out.
            for line in lines[3:]:
                if line:
                    what, ns = line.split()
                    times[what].append(int(ns))
    med = {k: statistics.median(v) for k, v in times.items()}
    count = sum(len(v) for v in times.values()) // 3
    print(f"FileSet of {len(chosen)} names on {files} source files, median of {count} rounds")
    print(f"  plain line reader  {med['plain'] / 1e6:8.3f} ms")
    print(f"  Open               {med['open'] / 1e6:8.3f} ms   ratio {med['open'] / med['plain']:.2f}")
    print(f"  window and Open    {med['window'] / 1e6:8.3f} ms   ratio {med['window'] / med['plain']:.2f}")

if __name__ == "__main__":
    main()
