#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the whole program spends while an upload waits on the network.

bench_upload_idle runs the real upload window offscreen, with the upload record
and the transfer log, over one connection to a scripted server on loopback
that it starts in a child process (whose work is not counted), and prints the
CPU time of all its threads over a part of the upload that the server marks:

  silent  the server takes the data connection, then neither reads nor
          answers for 10 s (measured: the 10 s, from a second in)
  slow    one file read at 1 MB/s in steps of 20 ms (measured: from the first
          megabyte to the last byte, about 10 s)
  files   100 files of 4 KiB, every reply 25 ms late (measured: first STOR to
          QUIT)

Goal: at most 3 ms of CPU per second while the server is silent and while the
upload is held to the link's pace (silent, slow). The files case costs each
file its protocol work besides the window, and is shown for comparison.

With a second build directory, its bench_upload_idle runs interleaved with the
first's, each taking each place of the order in turn.

usage: bench/upload_idle.py [BUILD_DIR [RUNS [OTHER_BUILD_DIR]]]   (5 runs unless given)
"""
import os, statistics, subprocess, sys

SCENARIOS = ["silent", "slow", "files"]
GOAL_MS_PER_S = 3.0


def run(program, scenario):
    out = subprocess.run([program, scenario], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit(f"{program} {scenario} failed: {out.stderr[-2000:]}")
    words = out.stdout.split()
    # "SCENARIO wall S cpu MS per-second MS"
    return float(words[2]), float(words[4]), float(words[6])


def main():
    builds = [sys.argv[1] if len(sys.argv) > 1 else "build/release"]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    if len(sys.argv) > 3:
        builds.append(sys.argv[3])
    programs = []
    for build in builds:
        program = os.path.abspath(os.path.join(build, "bench", "bench_upload_idle"))
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build with -DVURN_BENCH=ON")
        programs.append(program)

    results = {}
    for scenario in SCENARIOS:
        samples = {program: [] for program in programs}
        for i in range(runs):
            order = programs[i % len(programs):] + programs[:i % len(programs)]
            for program in order:
                samples[program].append(run(program, scenario))
        results[scenario] = samples

    print(f"CPU of the whole program while an upload waits, median of {runs} interleaved runs")
    print(f"{'case':8} {'build':40} {'measured s':>10} {'CPU ms':>8} {'ms per s':>9}")
    for scenario in SCENARIOS:
        for program in programs:
            runs_of = results[scenario][program]
            wall = statistics.median(r[0] for r in runs_of)
            cpu = statistics.median(r[1] for r in runs_of)
            per = statistics.median(r[2] for r in runs_of)
            build = os.path.dirname(os.path.dirname(program))
            verdict = ""
            if scenario != "files":
                verdict = "  met" if per <= GOAL_MS_PER_S else "  NOT met"
            print(f"{scenario:8} {build[-40:]:40} {wall:10.2f} {cpu:8.1f} {per:9.2f}{verdict}")
    print(f"goal: at most {GOAL_MS_PER_S} ms of CPU per second, silent and slow")


if __name__ == "__main__":
    main()
