#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Upload to vsftpd on loopback, vurn's upload window against curl.

Two cases: one file of 256 MiB, and 2,000 files of 4 KiB. vurn runs its real
upload window offscreen (bench_upload); curl sends the same files with one
`-T "{a,b,...}"`, over one connection. Runs are interleaved; every run is
checked for whole files on the server. Medians of wall time and of CPU time
(user + system of the process and its children) are printed, with the ratios
vurn / curl.

FTPS cases (explicit TLS, every data connection encrypted): one file of
1 GiB and 1,000 files of 4 KiB, to vsftpd over TLS 1.3, against curl
--ssl-reqd. curl 7.88 does not resume the control connection's TLS 1.3
session on its data connections the way vsftpd's require_ssl_reuse=YES
insists on, so curl and vurn are compared on a server with
require_ssl_reuse=NO, and vurn is timed on one with require_ssl_reuse=YES
as well. For the 1 GiB file, "QSslSocket floor" (bench_upload_tls_floor) is
the plainest client on Qt's TLS socket, without a window, sending the file
on the same server as curl: the least any upload on that library costs.

ProFTPD cases: one file of 64 MiB and 1,000 files of 4 KiB to ProFTPD 1.3.8
with mod_tls as Debian 12 ships it (TLS required, TLS 1.2 and 1.3 offered,
TLS 1.3 negotiated, otherwise mod_tls's defaults, which refuse a data
connection that does not resume the control connection's TLS session;
bench/proftpd_bench.py unpacks and starts it, which needs root). vurn against
curl --ssl-reqd over one connection and lftp's `mirror -R --parallel=4` with
ftp:ssl-force and ftp:ssl-protect-data, each checking the server's
certificate against the test certificate. A client that stops or cuts files
short is not the end of the run: the files that arrived whole are counted and
printed for every client and run, and ratios are given only where every file
of every run of both clients arrived.

usage: bench/upload_tls.py [BUILD_DIR [RUNS [plain|ftps|vsftpd|proftpd|all]]]
  ftps (the default) is vsftpd's and ProFTPD's FTPS cases, vsftpd and proftpd
  one server's; all adds the plain cases, whose goals are bench/upload.py's.
"""
import filecmp, os, shutil, statistics, subprocess, sys, tempfile, time

from proftpd_bench import start_proftpd, unpacked_proftpd
from vsftpd_bench import plain_ftp_allowed, start_vsftpd

EMAIL = "bench@example.org"
GNU_TIME = "/usr/bin/time"
RUN_LIMIT = 600  # seconds; a client that takes longer has hung


def make_folders(root, big_mib, small_count):
    """The two cases' folders below root: one file of big_mib MiB, and
    small_count files of 4 KiB."""
    big = os.path.join(root, "big")
    small = os.path.join(root, "small")
    os.makedirs(big)
    os.makedirs(small)
    with open(os.path.join(big, "site.zip"), "wb") as f:
        for _ in range(big_mib):
            f.write(os.urandom(1 << 20))
    for i in range(small_count):
        with open(os.path.join(small, f"page{i:04d}.htm"), "wb") as f:
            f.write(os.urandom(4096))
    return big, small


def run_measured(cmd, cwd=None, env=None):
    """Wall and CPU time (user + system) of one process, and what it printed."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=err)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            err.seek(0)
            sys.exit(f"{cmd[0]} failed with status {status}: {err.read().decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, out.decode()


def run_timed(cmd, cwd=None, env=None, limit=RUN_LIMIT):
    """Wall time, CPU time (user + system), peak resident KiB, exit status and
    error output of one process, which may fail; one still running after limit
    seconds is ended. CPU and memory come from GNU time, which runs the client
    as its own child: the rusage of a child of this script would count the
    forked Python it started as, whose size is this script's."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as usage:
        start = time.perf_counter()
        proc = subprocess.Popen([GNU_TIME, "-q", "-f", "%U %S %M", "-o", usage.name] + cmd, cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                start_new_session=True)
        try:
            proc.wait(limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)  # GNU time and the client under it
            proc.wait()
        wall = time.perf_counter() - start
        err.seek(0)
        errors = err.read().decode(errors="replace")
        words = usage.read().split()
    if len(words) != 3:
        # GNU time was ended with the client: no figures.
        return wall, float("nan"), float("nan"), proc.returncode, errors
    return wall, float(words[0]) + float(words[1]), int(words[2]), proc.returncode, errors


def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def check_arrived(source, upload):
    names = sorted(os.listdir(source))
    if sorted(os.listdir(upload)) != names:
        sys.exit(f"the server holds {len(os.listdir(upload))} files, {len(names)} were sent")
    match, mismatch, errors = filecmp.cmpfiles(source, upload, names, shallow=False)
    if mismatch or errors:
        sys.exit(f"files did not arrive whole: {(mismatch + errors)[:5]}")


def count_whole(source, upload):
    """How many of source's files the server holds byte for byte."""
    names = sorted(os.listdir(source))
    match, _, _ = filecmp.cmpfiles(source, upload, names, shallow=False)
    return len(match)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    which = sys.argv[3] if len(sys.argv) > 3 else "ftps"
    ours = os.path.abspath(os.path.join(build, "bench", "bench_upload"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"{ours} is missing: build with -DVURN_BENCH=ON")
    curl = shutil.which("curl") or sys.exit("curl is not installed")
    if which in ("plain", "all"):
        plain_main(ours, curl, runs)
    if which in ("ftps", "vsftpd", "all"):
        floor = os.path.abspath(os.path.join(build, "bench", "bench_upload_tls_floor"))
        ftps_main(ours, curl, floor, runs)
    if which in ("ftps", "proftpd", "all"):
        lftp = shutil.which("lftp") or sys.exit("lftp is not installed")
        proftpd_main(build, ours, curl, lftp, runs)


def plain_main(ours, curl, runs):

    with tempfile.TemporaryDirectory() as root:
        server, port, upload = start_vsftpd(os.path.join(root, "server"))
        try:
            big, small = make_folders(root, 256, 2000)

            conf = os.path.join(root, "config", "vurn")
            os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[GeoCitiesSetup]\nHost=127.0.0.1:{port}\nDir=/upload\n")
                f.write(plain_ftp_allowed(f"127.0.0.1:{port}"))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"))

            results = {}
            for case, folder in (("one file of 256 MiB", big), ("2,000 files of 4 KiB", small)):
                names = sorted(os.listdir(folder))
                commands = {
                    "vurn": ([ours, folder], None),
                    "curl": ([curl, "-sS", "--user", f"anonymous:{EMAIL}", "-T", "{" + ",".join(names) + "}",
                              f"ftp://127.0.0.1:{port}/upload/"], folder),
                }
                times = {name: ([], []) for name in list(commands) + ["session"]}
                for _ in range(runs):
                    for name, (cmd, cwd) in commands.items():
                        clear(upload)
                        wall, cpu, out = run_measured(cmd, cwd=cwd, env=env)
                        check_arrived(folder, upload)
                        times[name][0].append(wall)
                        times[name][1].append(cpu)
                        if name == "vurn":
                            words = out.split()
                            times["session"][0].append(float(words[3]))
                            times["session"][1].append(float(words[4]))
                results[case] = {name: (statistics.median(w), statistics.median(c))
                                 for name, (w, c) in times.items()}
        finally:
            os.killpg(server.pid, 9)
            server.wait()

    print(f"upload to vsftpd on loopback, median of {runs} runs")
    for case, r in results.items():
        (vw, vc), (cw, cc) = r["vurn"], r["curl"]
        print(f"  {case}")
        print(f"    vurn  wall {vw*1000:8.1f} ms  cpu {vc*1000:8.1f} ms")
        print(f"    curl  wall {cw*1000:8.1f} ms  cpu {cc*1000:8.1f} ms")
        print(f"    ratio wall {vw/cw:.2f}   ratio cpu {vc/cc:.2f}   (whole processes)")
        sw, sc = r["session"]
        print(f"    vurn session alone: wall {sw*1000:8.1f} ms  cpu {sc*1000:8.1f} ms"
              f"   ratio wall {sw/cw:.2f}   ratio cpu {sc/cc:.2f}")
        print(f"      (the upload window from opening to closing, its 100 ms start delay"
              f" included, without the program's start-up; curl's whole process)")


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1; it is its own authority."""
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(key, 0o644)
    return cert, key


def tls_lines(cert, key, reuse):
    return ["ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=YES",
            "force_anon_data_ssl=YES", f"require_ssl_reuse={'YES' if reuse else 'NO'}",
            # vsftpd's default names a cipher that OpenSSL 3 no longer has.
            "ssl_ciphers=HIGH", "ssl_request_cert=NO",
            f"rsa_cert_file={cert}", f"rsa_private_key_file={key}"]


def ftps_main(ours, curl, floor, runs):
    with tempfile.TemporaryDirectory() as root:
        cert, key = make_certificate(root)
        servers = {}
        try:
            for reuse, pasv in ((False, (20000, 24999)), (True, (25000, 29999))):
                servers[reuse] = start_vsftpd(os.path.join(root, f"server-{reuse}"),
                                              extra_lines=tls_lines(cert, key, reuse), pasv=pasv)
            big, small = make_folders(root, 1024, 1000)

            envs = {}
            for reuse, (_, port, _) in servers.items():
                conf = os.path.join(root, f"config-{reuse}", "vurn")
                os.makedirs(conf)
                with open(os.path.join(conf, "vurn.ini"), "w") as f:
                    f.write(f"[GeoCitiesSetup]\nHost=ftps://127.0.0.1:{port}\nDir=/upload\n")
                envs[reuse] = dict(os.environ, QT_QPA_PLATFORM="offscreen", SSL_CERT_FILE=cert,
                                   XDG_CONFIG_HOME=os.path.dirname(conf),
                                   XDG_DATA_HOME=os.path.join(root, f"data-{reuse}"))

            results = {}
            for case, folder in (("one file of 1 GiB", big), ("1,000 files of 4 KiB", small)):
                names = sorted(os.listdir(folder))
                port_no = servers[False][1]
                commands = {
                    "vurn": ([ours, folder], None, envs[False], servers[False][2]),
                    "vurn reuse": ([ours, folder], None, envs[True], servers[True][2]),
                    "curl": ([curl, "-sS", "--ssl-reqd", "--cacert", cert, "--user", f"anonymous:{EMAIL}",
                              "-T", "{" + ",".join(names) + "}", f"ftp://127.0.0.1:{port_no}/upload/"],
                             folder, None, servers[False][2]),
                }
                if len(names) == 1:
                    commands["QSslSocket floor"] = ([floor, str(port_no), cert, os.path.join(folder, names[0]),
                                                     "/upload"], None, None, servers[False][2])
                times = {name: ([], []) for name in commands}
                for _ in range(runs):
                    for name, (cmd, cwd, env, upload) in commands.items():
                        clear(upload)
                        wall, cpu, _ = run_measured(cmd, cwd=cwd, env=env)
                        check_arrived(folder, upload)
                        clear(upload)
                        times[name][0].append(wall)
                        times[name][1].append(cpu)
                results[case] = {name: (statistics.median(w), statistics.median(c))
                                 for name, (w, c) in times.items()}
        finally:
            for proc, _, _ in servers.values():
                os.killpg(proc.pid, 9)
                proc.wait()

    print(f"FTPS upload to vsftpd (TLS 1.3) on loopback, through the window, median of {runs} runs")
    print("  curl and \"vurn\": require_ssl_reuse=NO (curl 7.88 cannot finish with YES);"
          " \"vurn reuse\": require_ssl_reuse=YES")
    for case, r in results.items():
        cw, cc = r["curl"]
        print(f"  {case}")
        for name in ("vurn", "vurn reuse", "curl", "QSslSocket floor"):
            if name not in r:
                continue
            w, c = r[name]
            print(f"    {name:16s} wall {w*1000:8.1f} ms  cpu {c*1000:8.1f} ms"
                  f"   ratio wall {w/cw:.2f}   ratio cpu {c/cc:.2f}")


def proftpd_main(build, ours, curl, lftp, runs):
    unpacked = unpacked_proftpd(build)
    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)  # ProFTPD's sessions run as nobody
        cert, key = make_certificate(root)
        server, port, upload = start_proftpd(os.path.join(root, "server"), unpacked, cert, key,
                                             pasv=(15000, 19999))
        try:
            big, small = make_folders(root, 64, 1000)

            conf = os.path.join(root, "config", "vurn")
            os.makedirs(conf)
            with open(os.path.join(conf, "vurn.ini"), "w") as f:
                f.write(f"[GeoCitiesSetup]\nHost=ftps://127.0.0.1:{port}\nDir=/upload\n")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", SSL_CERT_FILE=cert,
                       XDG_CONFIG_HOME=os.path.dirname(conf), XDG_DATA_HOME=os.path.join(root, "data"))

            clients = ("vurn", "curl", "lftp")
            results = {}
            for case, folder in (("one file of 64 MiB", big), ("1,000 files of 4 KiB", small)):
                names = sorted(os.listdir(folder))
                # lftp's defaults otherwise, as a user would run it; it checks
                # the certificate against the CA file as curl does.
                script = ("set cmd:fail-exit yes; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                          f"set ssl:ca-file {cert}; open -u anonymous,{EMAIL} ftp://127.0.0.1:{port}; "
                          f"mirror -R --parallel=4 {folder} /upload")
                commands = {
                    "vurn": ([ours, folder], None, env),
                    "curl": ([curl, "-sS", "--ssl-reqd", "--cacert", cert, "--user", f"anonymous:{EMAIL}",
                              "-T", "{" + ",".join(names) + "}", f"ftp://127.0.0.1:{port}/upload/"],
                             folder, None),
                    "lftp": ([lftp, "-c", script], None, None),
                }
                samples = {name: [] for name in clients}
                for run in range(runs):
                    # Each client first in turn, so that none always follows the same one.
                    for name in clients[run % 3:] + clients[:run % 3]:
                        cmd, cwd, cmd_env = commands[name]
                        clear(upload)
                        wall, cpu, rss, status, errors = run_timed(cmd, cwd, cmd_env)
                        whole = count_whole(folder, upload)
                        clear(upload)
                        samples[name].append((wall, cpu, rss, whole, status))
                        if status != 0 and run == 0:
                            last = errors.strip().splitlines()[-1:] or [""]
                            print(f"  {case}: {name} ended with status {status}: {last[0]}", flush=True)
                    print(f"  {case}, run {run + 1} of {runs}: "
                          + "  ".join(f"{n} {samples[n][-1][0]:.2f} s {samples[n][-1][3]}/{len(names)}"
                                      for n in clients), flush=True)
                results[case] = (len(names), samples)
        finally:
            os.killpg(server.pid, 9)
            server.wait()

    print(f"FTPS upload to ProFTPD 1.3.8 (mod_tls, TLS 1.3, session reuse required) on loopback,"
          f" median of {runs} interleaved runs, whole processes")
    print("  vurn: its upload window; curl --ssl-reqd: one connection;"
          " lftp: mirror -R --parallel=4, ftp:ssl-force and ftp:ssl-protect-data;"
          " all three check the certificate")
    for case, (files, samples) in results.items():
        print(f"  {case}")
        complete = {name: all(s[3] == files for s in runs_) for name, runs_ in samples.items()}
        medians = {name: tuple(statistics.median(s[i] for s in runs_) for i in range(3))
                   for name, runs_ in samples.items()}
        for name, runs_ in samples.items():
            w, c, m = medians[name]
            whole = ",".join(str(s[3]) for s in runs_)
            failed = sum(1 for s in runs_ if s[4] != 0)
            line = (f"    {name:5s} wall {w*1000:8.1f} ms  cpu {c*1000:8.1f} ms  peak {m/1024:6.1f} MiB"
                    f"   whole files per run {whole} of {files}")
            if failed:
                line += f"; exit status not 0 in {failed} of {len(runs_)} runs"
            print(line)
        for ref in ("curl", "lftp"):
            if complete["vurn"] and complete[ref]:
                (vw, vc, _), (rw, rc, _) = medians["vurn"], medians[ref]
                print(f"    vurn / {ref}: ratio wall {vw/rw:.2f}   ratio cpu {vc/rc:.2f}")
            else:
                short = [n for n in ("vurn", ref) if not complete[n]]
                print(f"    vurn / {ref}: no ratio, not every file arrived whole in every run of"
                      f" {' and '.join(short)}")


if __name__ == "__main__":
    main()
