# SPDX-License-Identifier: GPL-3.0-or-later
# Installing the Debian packages vurn's tools need; sourced by tools/dev.sh
# and tools/local-ftp.sh, so that both install the same way:
#   install_missing LIST...     the packages of package lists
#   install_packages PACKAGE... the named packages
# Each installs only those that are not installed yet, and nothing at all
# (no apt, no network, no sudo) when all are there.

# The package names of the given lists, comments and blanks dropped.
listed_packages() {
    local pkg
    cat "$@" | while read -r pkg; do
        pkg=${pkg%%#*}
        pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] && echo "$pkg"
    done
    return 0
}

# Prints the named packages that are not installed.
missing_packages() {
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$pkg"
        fi
    done
}

install_missing() {
    local listed
    mapfile -t listed < <(listed_packages "$@")
    install_packages "${listed[@]}"
}

install_packages() {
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
        printf '#!/bin/sh\n# Put here by vurn'\''s tools while they install packages.\nexit 101\n' \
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
