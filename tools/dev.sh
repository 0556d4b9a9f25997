#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# vurn's two set-up commands:
#   tools/dev.sh run [ARGUMENT...]
#                       install what building and running vurn needs
#                       (debian-packages.txt), build vurn and start it with
#                       the arguments (tools/dev.sh run --version)
#   tools/dev.sh test   install that and what the tests add
#                       (debian-packages-test.txt), build the tests with the
#                       sanitizers, run each fuzz target for a bounded time
#                       and run the whole suite
#   VURN_RUN_BUILD_DIR  the build folder of run (default build/release, in
#                       the tree unless the path is absolute)
#   VURN_JOBS           build jobs (default: the processor count)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
caller=$PWD
cd "$here"
jobs=${VURN_JOBS:-$(nproc 2>/dev/null || echo 2)}

. "$here/tools/packages.sh"

case "${1:-}" in
run)
    shift
    build=${VURN_RUN_BUILD_DIR:-build/release}
    install_missing debian-packages.txt
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
    cmake --build "$build" -j "$jobs"
    # The build names the program it made, wherever it put it. It starts in
    # the folder the command was typed in, as a plain vurn would, so that a
    # FileSet named relative to it is found.
    program=$(cat "$build/vurn-program")
    cd "$caller"
    exec "$program" "$@"
    ;;
test)
    install_missing debian-packages.txt debian-packages-test.txt
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=ON
    cmake --build build/asan -j "$jobs"
    # The fuzz targets run first, so that the test suite's summary closes the
    # output; a finding still fails the command.
    fuzz_status=0
    tools/fuzz.sh || fuzz_status=$?
    (cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j "$jobs")
    if [ "$fuzz_status" -ne 0 ]; then
        echo "The fuzz targets found a problem (see their lines above)." >&2
        exit "$fuzz_status"
    fi
    ;;
*)
    echo "usage: tools/dev.sh run [ARGUMENT...]   build vurn and start it with the arguments" >&2
    echo "       tools/dev.sh test               build and run the whole test suite" >&2
    exit 2
    ;;
esac
