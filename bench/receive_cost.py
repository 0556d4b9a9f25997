#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the receiving end of an upload pays, by the way the file is sent.

bench/upload.py's 1 GiB case is bound by the server on loopback: vsftpd's
single process receives and writes the file while vurn, sending with
sendfile(), waits for it. This benchmark takes FTP and both clients out of it:
bench_receive_cost receives one file of 1 GiB over loopback TCP as a plain FTP
server does (reads of 64 KiB, each written to a file on a tmpfs of its own)
while it is sent once with sendfile() and once copied through a buffer with
read() and write(), in turn. Medians of the receiver's CPU time, the sender's
and the wall time are printed.

usage: bench/receive_cost.py [BUILD_DIR [ROUNDS]]   (9 rounds unless given)
"""
import os, subprocess, sys, tempfile

import upload


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    rounds = sys.argv[2] if len(sys.argv) > 2 else "9"
    program = os.path.abspath(os.path.join(build, "bench", "bench_receive_cost"))
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is missing: build with -DVURN_BENCH=ON")
    with tempfile.TemporaryDirectory() as root:
        source = os.path.join(root, "source")
        upload.make_case(source, 1, 1 << 30)
        into, mounted = upload.mount_tmpfs(os.path.join(root, "received"), "2g")
        try:
            subprocess.run([program, os.path.join(source, "site.zip"), into, rounds], check=True)
        finally:
            if mounted:
                subprocess.run(["umount", into])
            else:
                subprocess.run(["rm", "-rf", into])


if __name__ == "__main__":
    main()
