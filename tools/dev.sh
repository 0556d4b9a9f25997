#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# vurn's two set-up commands:
#   tools/dev.sh run    install what building and running vurn needs
#                       (debian-packages.txt), build vurn and start it
#   tools/dev.sh test   install that and what the tests add
#                       (debian-packages-test.txt), build the tests with the
#                       sanitizers, run each fuzz target for a bounded time
#                       and run the whole suite
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

# Prints the packages of the given lists that are not installed.
missing_packages() {
    local pkg
    cat "$@" | while read -r pkg; do
        pkg=${pkg%%#*}
        pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] || continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$pkg"
        fi
    done
}

install_missing() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)

    # Packages with a service (vsftpd) would start it on installation: a
    # system FTP server on port 21. A policy-rc.d that refuses every start
    # keeps it stopped while apt runs; one that is there already is kept.
    local policy=/usr/sbin/policy-rc.d ours=no
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\n# Put here by vurn'\''s tools/dev.sh while it installs packages.\nexit 101\n' \
            | "${sudo[@]}" tee "$policy" >/dev/null
        "${sudo[@]}" chmod 755 "$policy"
        ours=yes
        # Taken away again however apt ends, Ctrl+C included.
        trap "${sudo[*]} rm -f $policy" EXIT
    fi
    local status=0
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q || status=$?
    if [ "$status" -eq 0 ]; then
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
    fi
    if [ "$ours" = yes ]; then
        "${sudo[@]}" rm -f "$policy"
        trap - EXIT
    fi
    [ "$status" -eq 0 ] || return "$status"

    # Nor is it started at the next boot: the tests start their own vsftpd.
    local pkg
    for pkg in "${missing[@]}"; do
        [ "$pkg" = vsftpd ] || continue
        if [ -d /run/systemd/system ]; then
            "${sudo[@]}" systemctl disable --now vsftpd.service || true
        elif command -v update-rc.d >/dev/null; then
            "${sudo[@]}" update-rc.d vsftpd disable || true
        fi
    done
}

case "${1:-}" in
run)
    install_missing debian-packages.txt
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
    cmake --build build/release -j "$jobs"
    exec build/release/vurn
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
    echo "usage: tools/dev.sh run|test" >&2
    exit 2
    ;;
esac
