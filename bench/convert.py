#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Convert through the real main window against one cp process copying the
same folder, in the same run: 20,000 files of 4 KiB (and, with BENCH_BIG=1,
one file of 1 GiB).

Both are measured as whole processes: vurn starts, lists both folders,
converts every file and ends; cp copies the folder and renames nothing, so it
is a lower bound. vurn's Convert command alone is printed too. Runs alternate;
medians are printed with each process's own peak memory (GNU time's maximum
RSS), and the wall ratio of each pair of runs.
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

def run(cmd, env=None):
    with tempfile.NamedTemporaryFile("r") as stats:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats.name] + cmd, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{cmd[0]} failed with status {proc.returncode}")
        peak_kib = int(stats.read().split()[-1])
    return elapsed, peak_kib, proc.stdout.decode().strip()

def case(build, root, label, make_files, runs):
    src = os.path.join(root, "source"); os.mkdir(src)
    count = make_files(src)
    conf = os.path.join(root, "config", "vurn"); os.makedirs(conf)
    stage = os.path.join(root, "staging")
    with open(os.path.join(conf, "vurn.ini"), "w") as f:
        f.write("[UserInfo]\nName=member\nPassword=secret\nEmailAddress=me@example.org\n"
                f"[Dirs]\nSource={src}\nDestination={stage}\n"
                "[WizardExtensions]\nGraphics=\"*.gif;*.jpg;\"\nDocuments=\"*.htm;*.html;\"\n"
                "Packed=\"*.zip;*.lha;*.exe;\"\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))
    vurn = os.path.join(build, "bench", "bench_convert_vurn")
    t_v, t_cmd, t_c, m_v, m_c = [], [], [], [], []
    for _ in range(runs):
        shutil.rmtree(stage, ignore_errors=True); os.mkdir(stage)
        subprocess.run(["sync"])
        t, rss, out = run([vurn], env)
        if not out.startswith(f"converted {count} "):
            sys.exit(f"vurn: {out!r}")
        t_v.append(t); t_cmd.append(float(out.split()[3])); m_v.append(rss)
        shutil.rmtree(stage); os.mkdir(stage)
        subprocess.run(["sync"])
        t, rss, _ = run(["cp", "-r", "--preserve=timestamps", src + "/.", stage + "/"])
        t_c.append(t); m_c.append(rss)
    shutil.rmtree(stage, ignore_errors=True); shutil.rmtree(src)
    shutil.rmtree(os.path.join(root, "config"))
    mv, mc = statistics.median(t_v), statistics.median(t_c)
    print(f"{label}: median of {runs} runs")
    print(f"  vurn process {mv:8.3f} s  peak {statistics.median(m_v)/1024:7.1f} MiB"
          f"  (Convert command alone {statistics.median(t_cmd):.3f} s)")
    print(f"  cp process   {mc:8.3f} s  peak {statistics.median(m_c)/1024:7.1f} MiB")
    print(f"  ratio wall {mv/mc:.2f}   ratio peak memory {statistics.median(m_v)/statistics.median(m_c):.2f}")
    # The spread shows whether the median stands for every run.
    print("  wall ratio of each run (vurn / the cp run after it): "
          + " ".join(f"{v/c:.2f}" for v, c in zip(t_v, t_c)))

def many(src):
    block = os.urandom(4096)
    for i in range(20000):
        with open(os.path.join(src, f"page{i:05d}.htm"), "wb") as f:
            f.write(block)
    return 20000

def big(src):
    with open(os.path.join(src, "archive.zip"), "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(1024):
            f.write(chunk)
    return 1

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    base = os.environ.get("BENCH_DIR")  # a folder on the disk to measure
    with tempfile.TemporaryDirectory(dir=base) as root:
        case(build, root, "20,000 files of 4 KiB", many, runs)
    if os.environ.get("BENCH_BIG") == "1":
        with tempfile.TemporaryDirectory(dir=base) as root:
            case(build, root, "one file of 1 GiB", big, runs)

if __name__ == "__main__":
    main()
