#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a real FTP server on this machine that takes anonymous uploads, so
# that an upload can be tried without a hosting account:
#   tools/local-ftp.sh [FOLDER] [PORT]
# Enter the printed host and directory in Setup > GeoCities Server.
set -euo pipefail
folder=${1:-$HOME/vurn-ftp}
port=${2:-2121}
mkdir -p "$folder/homestead"
folder=$(cd "$folder" && pwd)
echo "FTP server for vurn, anonymous uploads into $folder/homestead"
echo "  Host Name:            127.0.0.1:$port"
echo "  Homestead Directory:  /homestead"
echo "Stop it with Ctrl+C."
exec /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$folder"
