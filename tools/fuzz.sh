#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets in fuzz/ with clang and runs each one for a
# bounded time on a copy of its seed corpus. Exits non-zero on any crash, leak,
# timeout or sanitizer report, naming the reproducer.
#   VURN_FUZZ_SECONDS   seconds per target (default 20)
#   VURN_FUZZ_JOBS      targets run at the same time (default: the processor count)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$here/build/fuzz"
seconds=${VURN_FUZZ_SECONDS:-20}
jobs=${VURN_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=(fuzz_ftpreply fuzz_passive fuzz_filesetfile fuzz_settingsvalues fuzz_hostbox)

mkdir -p "$build"
if ! CC=clang CXX=clang++ cmake -S "$here/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        >"$build/configure.log" 2>&1; then
    tail -n 20 "$build/configure.log"
    echo "fuzz: configuring failed, see $build/configure.log" >&2
    exit 1
fi
if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
    tail -n 30 "$build/build.log"
    echo "fuzz: building failed, see $build/build.log" >&2
    exit 1
fi

# The findings of one target; the seeds are copied so that the tree stays clean.
run_target() {
    local target=$1 work="$build/runs/$1" status
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$here/fuzz/corpus/$target/"* "$work/corpus/"
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 corpus >"$work/log" 2>&1) && status=0 || status=$?
    echo "$status" >"$work/status"
}

for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
    work="$build/runs/$target"
    if [ "$(cat "$work/status" 2>/dev/null)" = 0 ]; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
        cover=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1)
        echo "fuzz: $target ok (${runs:-?} runs in ${seconds} s, ${cover:-cov: ?})"
    else
        failed=1
        echo "fuzz: $target FAILED; log $work/log"
        # The finding and the top of its stack; the rest is in the log.
        awk '/invariant broken|runtime error|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)/ { on = 1 }
             on && n++ < 25' "$work/log"
        for artifact in "$work/artifacts/"*; do
            [ -e "$artifact" ] && echo "fuzz: reproduce with $build/$target $artifact"
        done
    fi
done
exit "$failed"
