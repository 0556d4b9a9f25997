#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: unpackftpservers.sh DEST
#
# ProFTPD and Pure-FTPd for the interoperability tests, as Debian ships them.
# Each of them conflicts with vsftpd (all three provide ftp-server), which the
# other tests need installed, and installing one would start a system FTP
# service; so their packages are only fetched and unpacked under DEST/root,
# from where the tests run the programs with configurations of their own. The
# libraries they load are in debian-packages-test.txt.
#
# A fetch that fails (no package lists, no network) leaves DEST/unavailable
# with the reason, which the tests then report; the build goes on.
set -u
dest=$1
packages="proftpd-core proftpd-mod-crypto pure-ftpd"

mkdir -p "$dest"
rm -f "$dest/unavailable" "$dest/unpacked"
debs="$dest/debs"
rm -rf "$debs" "$dest/root"
mkdir -p "$debs"

sandbox=
# apt's download user cannot write into a build folder of root's.
[ "$(id -u)" -eq 0 ] && sandbox="-o APT::Sandbox::User=root"
# shellcheck disable=SC2086
if ! (cd "$debs" && apt-get download -q $sandbox $packages) >"$dest/fetch.log" 2>&1; then
    {
        echo "apt-get download $packages failed (run tools/dev.sh test, or apt-get update, and build again):"
        cat "$dest/fetch.log"
    } >"$dest/unavailable"
    echo "warning: $(head -1 "$dest/unavailable")" >&2
    exit 0
fi
for deb in "$debs"/*.deb; do
    if ! dpkg-deb -x "$deb" "$dest/root" 2>>"$dest/fetch.log"; then
        echo "dpkg-deb -x $deb failed" >"$dest/unavailable"
        exit 0
    fi
done
rm -rf "$debs"
touch "$dest/unpacked"
