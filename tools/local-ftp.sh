#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a real FTP server on this machine that takes anonymous uploads, so
# that an upload can be tried without a hosting account:
#   tools/local-ftp.sh [FOLDER] [PORT]
# Enter the printed host and directory in Setup > GeoCities Server. The
# server is pyftpdlib, which is installed first when it is missing (as
# tools/dev.sh installs packages).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
folder=${1:-$HOME/vurn-ftp}
port=${2:-2121}
mkdir -p "$folder/homestead"
folder=$(cd "$folder" && pwd)
if ! install_packages python3-pyftpdlib; then
    echo "local-ftp.sh needs the Debian package python3-pyftpdlib: sudo apt-get install python3-pyftpdlib" >&2
    exit 1
fi
echo "FTP server for vurn, anonymous uploads into $folder/homestead"
echo "  Host Name:            127.0.0.1:$port"
echo "  Homestead Directory:  /homestead"
echo "Stop it with Ctrl+C."
exec /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$folder"
