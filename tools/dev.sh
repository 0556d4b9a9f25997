#!/usr/bin/env bash
# vurn's two set-up commands:
#   tools/dev.sh run    install what is missing, build vurn and start it
#   tools/dev.sh test   install what is missing, build the tests with the
#                       sanitizers, run each fuzz target for a bounded time
#                       and run the whole suite
# The Debian packages are listed in debian-packages.txt.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

install_missing() {
    local missing=()
    while read -r pkg; do
        pkg=${pkg%%#*}
        pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] || continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done < debian-packages.txt
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

case "${1:-}" in
run)
    install_missing
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
    cmake --build build/release -j "$jobs"
    exec build/release/vurn
    ;;
test)
    install_missing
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
    echo "usage: tools/dev.sh run|test" >&2
    exit 2
    ;;
esac
