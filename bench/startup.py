#!/usr/bin/python3
"""Start-up to the main window shown, vurn against a minimal Qt list program.

Both list the same folder of 100,000 files; vurn starts with complete settings.
Runs are interleaved; medians of wall time and peak memory are printed.
"""
import os, statistics, subprocess, sys, tempfile, time

def run_measured(cmd, env):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{cmd[0]} failed with status {status}")
    return elapsed, usage.ru_maxrss, out.decode().strip()

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    files = int(os.environ.get("BENCH_FILES", "100000"))
    vurn = os.path.join(build, "bench", "bench_startup_vurn")
    minimal = os.path.join(build, "bench", "bench_startup_minimal")
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "source"); os.mkdir(src)
        dst = os.path.join(root, "staging"); os.mkdir(dst)
        for i in range(files):
            open(os.path.join(src, f"page{i:06d}.htm"), "w").close()
        conf = os.path.join(root, "config", "vurn"); os.makedirs(conf)
        with open(os.path.join(conf, "vurn.ini"), "w") as f:
            f.write("[UserInfo]\nName=member\nPassword=secret\nEmailAddress=me@example.org\n"
                    f"[Dirs]\nSource={src}\nDestination={dst}\n"
                    "[WizardExtensions]\nGraphics=\"*.gif;*.jpg;\"\nDocuments=\"*.htm;*.html;\"\n"
                    "Packed=\"*.zip;*.lha;*.exe;\"\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))
        times = {"vurn": [], "minimal": []}
        mem = {"vurn": [], "minimal": []}
        for _ in range(runs):
            for name, cmd in (("vurn", [vurn]), ("minimal", [minimal, src])):
                t, rss, out = run_measured(cmd, env)
                if out != f"entries {files}":
                    sys.exit(f"{name} listed {out!r}, expected {files} entries")
                times[name].append(t); mem[name].append(rss)
    mv, mm = statistics.median(times["vurn"]), statistics.median(times["minimal"])
    rv, rm = statistics.median(mem["vurn"]), statistics.median(mem["minimal"])
    print(f"start-up with {files} files, median of {runs} runs")
    print(f"  vurn     {mv*1000:8.1f} ms  peak {rv/1024:7.1f} MiB")
    print(f"  minimal  {mm*1000:8.1f} ms  peak {rm/1024:7.1f} MiB")
    print(f"  ratio wall {mv/mm:.2f}   ratio peak memory {rv/rm:.2f}")

if __name__ == "__main__":
    main()
