#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up of vurn against a lean Qt list program and a bare Qt window.

vurn starts with complete settings and runs until its source list holds every
file of a big folder; the reference (bench_startup_minimal) reads the same
folder once, sorts it as vurn sorts and shows it in a QListView over a string
model; the bare window (bench_startup_bare) paints an empty window of the main
window's size, and "label" (bench_startup_label) the same window holding one
line of text, the least any window that shows text pays for Qt's fonts; "vurn empty" is vurn itself on an empty source folder, which
shows what the big folder adds to vurn's own first paint. Each is started from outside the big folder and from inside it
(vurn's lists used to read the current folder on construction). Runs are
interleaved; medians of whole-process wall time, of the time to the first paint
and of each process's own peak memory (GNU time's maximum RSS) are printed.

    bench/startup.py [build folder] [runs]      BENCH_SIZES=100000,1000000
"""
import os, statistics, subprocess, sys, tempfile, time

def run(cmd, env, cwd):
    with tempfile.NamedTemporaryFile("r") as stats:
        start = time.monotonic_ns()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats.name] + cmd, env=env, cwd=cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        elapsed = time.monotonic_ns() - start
        if proc.returncode != 0:
            sys.exit(f"{cmd[0]} failed with status {proc.returncode}")
        peak_kib = int(stats.read().split()[-1])
    painted = entries = None
    for line in proc.stdout.split("\n"):
        if line.startswith("painted "):
            painted = int(line.split()[1]) - start
        elif line.startswith("entries "):
            entries = int(line.split()[1])
    return elapsed, painted, peak_kib, entries

def make_folder(root, files):
    src = os.path.join(root, "source"); os.mkdir(src)
    for i in range(files):
        os.close(os.open(os.path.join(src, f"Page{i:07d}.htm" if i % 3 == 0 else f"page{i:07d}.htm"),
                         os.O_CREAT | os.O_WRONLY, 0o644))
    return src

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    sizes = [int(s) for s in os.environ.get("BENCH_SIZES", "100000,1000000").split(",")]
    progs = {name: os.path.join(build, "bench", f"bench_startup_{name}")
             for name in ("vurn", "minimal", "bare", "label")}
    progs["vurn empty"] = progs["vurn"]
    for files in sizes:
        with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as root:
            src = make_folder(root, files)
            dst = os.path.join(root, "staging"); os.mkdir(dst)
            conf = os.path.join(root, "config", "vurn"); os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write("[UserInfo]\nName=member\nPassword=secret\nEmailAddress=me@example.org\n"
                        f"[Dirs]\nSource={src}\nDestination={dst}\n"
                        "[WizardExtensions]\nGraphics=\"*.gif;*.jpg;\"\nDocuments=\"*.htm;*.html;\"\n"
                        "Packed=\"*.zip;*.lha;*.exe;\"\n")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))
            empty_conf = os.path.join(root, "config-empty", "vurn"); os.makedirs(empty_conf)
            with open(os.path.join(conf, "vurn.ini")) as f, open(os.path.join(empty_conf, "vurn.ini"), "w") as g:
                g.write(f.read().replace(f"Source={src}", f"Source={dst}"))
            env_empty = dict(env, XDG_CONFIG_HOME=os.path.join(root, "config-empty"))
            for where, cwd in (("outside", root), ("inside", src)):
                results = {name: ([], [], []) for name in progs}
                for _ in range(runs):
                    for name, cmd, e in (("vurn", [progs["vurn"], str(files)], env),
                                         ("minimal", [progs["minimal"], src], env),
                                         ("bare", [progs["bare"]], env),
                                         ("label", [progs["label"]], env),
                                         ("vurn empty", [progs["vurn"], "0"], env_empty)):
                        elapsed, painted, peak, entries = run(cmd, e, cwd)
                        if name in ("vurn", "minimal") and entries != files:
                            sys.exit(f"{name} listed {entries}, expected {files} entries")
                        for series, value in zip(results[name], (elapsed, painted, peak)):
                            series.append(value)
                med = {name: [statistics.median(s) for s in series] for name, series in results.items()}
                print(f"start-up with {files} files, started {where} the folder, median of {runs} runs")
                print(f"  {'':10} {'whole run':>10} {'first paint':>12} {'peak memory':>12}")
                for name in progs:
                    wall, paint, peak = med[name]
                    print(f"  {name:10} {wall/1e6:8.1f} ms {paint/1e6:9.1f} ms {peak/1024:8.1f} MiB")
                print(f"  ratio vurn/minimal: whole run {med['vurn'][0]/med['minimal'][0]:.2f}, "
                      f"peak memory {med['vurn'][2]/med['minimal'][2]:.2f}")
                print(f"  ratio vurn/bare: first paint {med['vurn'][1]/med['bare'][1]:.2f}; "
                      f"vurn/vurn empty: first paint {med['vurn'][1]/med['vurn empty'][1]:.2f}; "
                      f"label/bare: first paint {med['label'][1]/med['bare'][1]:.2f}")
                sys.stdout.flush()

if __name__ == "__main__":
    main()
