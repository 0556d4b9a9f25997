#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The runs of bench/latency.sh, inside the client's network namespace.

Two cases, 200 files of 4 KiB and one file of 64 MiB, each sent by three
clients in interleaved runs to the same vsftpd across the delayed link:
vurn's real upload window offscreen (bench_upload, as bench/upload.py runs
it), curl with one `-T "{a,b,...}"` over one connection, and lftp's
`mirror -R --parallel=4`. Every run is checked for whole files on the server.
The table gives medians of whole-process wall time and the ratios against the
goals.

A third case sends the 64 MiB file to a second vsftpd that lets anonymous
users change a file (anon_other_write_enable=YES, so that it restarts
transfers), with its data connection dropped once when the server holds half
of it (`ss -K` destroys the client's socket, which resets the connection):
vurn with its default retries, lftp's `mirror -R --continue` with retries set
as vurn's are, and curl whole without a drop, whose time to the server's half
is taken in the same run. The reference is what the drop costs without a
resume: curl's whole time plus its time to the half, and vurn's goal is 0.65 of
that.

Then one more run of the small case per client, untimed, counts its cost:
the commands per file from vsftpd's log, and for the clients on one
connection the round trips per file from a capture of the client's network
device: the client's segments that carry data, SYN or FIN fall into flights
(a new one starts where it had sent nothing for half a round trip), and each
silence between flights counts as many round trips as it lasted. Per file is
the count from the first STOR to the last, over the files between them.

`latency_runs.py capture IFACE OUT` records the client's segments on IFACE
until it is sent SIGTERM (used by the count above).
"""
import argparse, collections, filecmp, os, re, shutil, signal, socket, statistics
import struct, subprocess, sys, tempfile, time

from vsftpd_bench import plain_ftp_allowed

EMAIL = "bench@example.org"
RUN_LIMIT = 900  # seconds; a client that takes longer has hung
GNU_TIME = "/usr/bin/time"
SMALL = "200 files of 4 KiB"
BIG = "one file of 64 MiB"
CLIENTS = ("vurn", "curl", "lftp")
# vurn's time over the reference's, at most.
GOALS = {(SMALL, "curl"): 0.3, (SMALL, "lftp"): 0.9, (BIG, "curl"): 1.05}
CUT = "64 MiB, data connection dropped at half"
# vurn's time over curl's whole send plus its time to the half, at most.
CUT_GOAL = 0.65
# The vsftpd that restarts transfers, beside the one of the other cases.
RESUMING_PORT = 2121
# Its passive ports: what the drop looks for.
PASV_PORTS = (20000, 29999)


def measure_rtt(host, port, count=9):
    """Median TCP handshake time in seconds: one round trip."""
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection((host, port), timeout=2).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit(f"vsftpd does not accept connections on {host}:{port}")
            time.sleep(0.1)
    samples = []
    for _ in range(count):
        start = time.perf_counter()
        with socket.create_connection((host, port), timeout=5):
            samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def run_measured(cmd, cwd, env):
    """Wall time, CPU time (user + system) and peak resident KiB of one process, and its output.

    CPU and memory come from GNU time, which runs the client as its own child:
    the rusage of a child of this script would count the forked Python it
    started as."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as usage:
        start = time.perf_counter()
        proc = subprocess.Popen([GNU_TIME, "-q", "-f", "%U %S %M", "-o", usage.name] + cmd,
                                cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            proc.wait(RUN_LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            sys.exit(f"{os.path.basename(cmd[0])} did not end within {RUN_LIMIT} s")
        wall = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        text, errors = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        words = usage.read().split()
    if proc.returncode != 0 or len(words) != 3:
        sys.exit(f"{os.path.basename(cmd[0])} failed with status {proc.returncode}"
                 f" after {wall:.1f} s: {errors.strip()}")
    return wall, float(words[0]) + float(words[1]), int(words[2]), text


class HalfWatch:
    """Watches the server's copy of a file from a thread: notes when it first
    holds half the size, and with drop=True then destroys every data
    connection to the server, once."""

    def __init__(self, path, size, server, drop):
        import threading
        self.path, self.half, self.server, self.drop = path, size // 2, server, drop
        self.start = time.perf_counter()
        self.reached = None
        self.dropped = ""
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            try:
                held = os.stat(self.path).st_size
            except FileNotFoundError:
                held = 0
            if held >= self.half:
                self.reached = time.perf_counter() - self.start
                if self.drop:
                    low, high = PASV_PORTS
                    result = subprocess.run(["ss", "-K", "-t", "dst", self.server,
                                             f"( dport >= :{low} and dport <= :{high} )"],
                                            capture_output=True, text=True)
                    self.dropped = result.stdout
                return
            time.sleep(0.0005)

    def stop(self):
        self.done.set()
        self.thread.join()


def cut_case(args, big, env):
    """The 64 MiB file with its data connection dropped once at half; the
    medians of each client's wall time, and curl's time to the half."""
    source = os.path.join(big, "site.zip")
    size = os.path.getsize(source)
    held = os.path.join(args.upload, "site.zip")
    server = f"{args.server}:{RESUMING_PORT}"
    config = os.path.join(args.work, "config-cut")
    os.makedirs(os.path.join(config, "vurn"))
    with open(os.path.join(config, "vurn", "vurn.ini"), "w") as f:
        f.write(f"[GeoCitiesSetup]\nHost={server}\nDir=/upload\n" + plain_ftp_allowed(server))
    cut_env = dict(env, XDG_CONFIG_HOME=config)
    # As vurn's defaults: five tries, 2 s before the first new connection.
    script = ("set cmd:fail-exit yes; set ftp:ssl-allow no; set net:max-retries 5; "
              "set net:reconnect-interval-base 2; set net:reconnect-interval-multiplier 2; "
              f"open -u anonymous,{EMAIL} ftp://{server}; "
              f"mirror -R --continue {big} /upload")
    cmds = {
        "vurn": ([args.ours, big], None, cut_env),
        "curl": ([args.curl, "-sS", "--user", f"anonymous:{EMAIL}", "-T", "site.zip",
                  f"ftp://{server}/upload/"], big, env),
        "lftp": ([args.lftp, "-c", script], None, env),
    }
    samples = {name: [] for name in CLIENTS}
    halves = []
    # The second server answers before the case begins; its log appears
    # with its first connection.
    measure_rtt(args.server, RESUMING_PORT, count=1)
    log_start = os.path.getsize(args.resuming_log) if os.path.exists(args.resuming_log) else 0
    for run in range(args.runs):
        order = CLIENTS[run % 3:] + CLIENTS[:run % 3]
        for name in order:
            cmd, cwd, run_env = cmds[name]
            clear(args.upload)
            watch = HalfWatch(held, size, args.server, drop=name != "curl")
            try:
                wall, cpu, rss, _ = run_measured(cmd, cwd, run_env)
            finally:
                watch.stop()
            if watch.reached is None:
                sys.exit(f"{name} ended before the server held half of the file")
            # ss names each socket it destroyed under its header line.
            if name != "curl" and not [line for line in watch.dropped.splitlines()[1:] if line.strip()]:
                sys.exit(f"no data connection of {name} was dropped: {watch.dropped!r}")
            check_arrived(name, big, args.upload)
            samples[name].append((wall, cpu, rss))
            if name == "curl":
                halves.append(watch.reached)
        print(f"  {CUT}, run {run + 1} of {args.runs}: "
              + "  ".join(f"{n} {samples[n][-1][0]:.2f} s" for n in CLIENTS)
              + f"  (curl at half after {halves[-1]:.2f} s)", flush=True)
    with open(args.resuming_log, errors="replace") as f:
        f.seek(log_start)
        log_text = f.read()
    restarts = len(re.findall(r'FTP command: Client "[^"]*", "REST [1-9]', log_text))
    appends = len(re.findall(r'FTP command: Client "[^"]*", "APPE ', log_text))
    medians = {name: tuple(statistics.median(s[i] for s in samples[name]) for i in range(3)) for name in CLIENTS}
    return medians, statistics.median(halves), restarts, appends


def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def check_arrived(client, source, upload):
    names = sorted(os.listdir(source))
    held = sorted(os.listdir(upload))
    if held != names:
        sys.exit(f"after {client} the server holds {len(held)} files, {len(names)} were sent")
    _, mismatch, errors = filecmp.cmpfiles(source, upload, names, shallow=False)
    if mismatch or errors:
        sys.exit(f"after {client} files did not arrive whole: {(mismatch + errors)[:5]}")


def commands(args, folder):
    """The command line and working folder of each client for one case."""
    names = sorted(os.listdir(folder))
    url = f"ftp://{args.server}/upload/"
    # lftp does not try TLS first, which this server does not offer: a round
    # trip less for it. Otherwise its defaults, as a user would run it.
    script = ("set cmd:fail-exit yes; set ftp:ssl-allow no; "
              f"open -u anonymous,{EMAIL} ftp://{args.server}; "
              f"mirror -R --parallel=4 {folder} /upload")
    return {
        "vurn": ([args.ours, folder], None),
        "curl": ([args.curl, "-sS", "--user", f"anonymous:{EMAIL}",
                  "-T", "{" + ",".join(names) + "}", url], folder),
        "lftp": ([args.lftp, "-c", script], None),
    }


def capture(iface, out_path):
    """Write one line per TCP segment on iface that carries data, SYN or FIN: time,
    "out" or "in", source port, destination port, flags, payload length, and the
    command word when the payload starts with one."""
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    sock.bind((iface, 0))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    sock.settimeout(0.1)
    lines = []
    print("ready", flush=True)
    while not stop:
        try:
            frame, address = sock.recvfrom(65536)
        except (socket.timeout, InterruptedError):
            continue
        when = time.monotonic()
        if frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        if ip[9] != 6:
            continue
        ihl = (ip[0] & 0x0F) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        tcp = ip[ihl:]
        sport, dport = struct.unpack("!HH", tcp[:4])
        offset = (tcp[12] >> 4) * 4
        flags = tcp[13]
        length = total - ihl - offset
        if length > 0 or flags & 0x03:  # FIN 0x01, SYN 0x02
            word = re.match(rb"[A-Z]{3,4}\b|[0-9]{3}\b", tcp[offset:offset + 5])
            direction = "out" if address[2] == socket.PACKET_OUTGOING else "in"
            lines.append(f"{when:.6f} {direction} {sport} {dport} {flags} {length}"
                         f" {word.group().decode() if word else '-'}\n")
    with open(out_path, "w") as f:
        f.writelines(lines)


def round_trips(capture_path, rtt):
    """Round trips the client waited: in the whole run, per file, and per file by
    what the client sent when the wait was over.

    The client's segments fall into flights; each silence between two flights
    counts as many round trips as it lasted, rounded (the server may take two
    to answer, as vsftpd does with 226, which it sends only once the data
    connection's close handshake is done). Per file: from the flight of the
    first STOR to that of the last, over the files between them."""
    waits, stor_at, last = [], [], None
    with open(capture_path) as f:
        for line in f:
            when, direction, _, dport, flags, length, word = line.split()
            if direction != "out":
                continue
            when = float(when)
            if last is not None and when - last > rtt / 2:
                if dport == "21" and word != "-":
                    then = word
                elif int(flags) & 0x02:
                    then = "connect"
                elif int(length) > 0:
                    then = "data"
                else:
                    then = "close"
                waits.append((round((when - last) / rtt), then))
            last = when
            if dport == "21" and word == "STOR":
                stor_at.append(len(waits))
    total = sum(n for n, _ in waits)
    if len(stor_at) < 2:
        return total, None, {}
    files = len(stor_at) - 1
    cycle = waits[stor_at[0]:stor_at[-1]]
    by_next = collections.Counter()
    for n, then in cycle:
        by_next[then] += n
    order = ["EPSV", "PASV", "connect", "STOR", "data", "close"]
    steps = sorted(by_next, key=lambda k: order.index(k) if k in order else len(order))
    return total, sum(n for n, _ in cycle) / files, {k: by_next[k] / files for k in steps}


COMMAND = re.compile(r'\] FTP command: Client "[^"]*", "((?i:site) [A-Za-z]+|[A-Za-z]+)')


def commands_per_file(log_text, files):
    counts = collections.Counter(m.group(1).upper() for m in COMMAND.finditer(log_text))
    sessions = log_text.count("] CONNECT: Client")
    return sessions, {verb: n / files for verb, n in counts.most_common()}


def counted_run(args, client, cmd, cwd, env, files):
    """One untimed run with the server's log and, for one connection, a capture."""
    log_start = os.path.getsize(args.log)
    capture_path = os.path.join(args.work, f"capture-{client}.txt")
    catcher = None
    if client != "lftp":
        catcher = subprocess.Popen([sys.executable, os.path.abspath(__file__), "capture",
                                    args.iface, capture_path], stdout=subprocess.PIPE)
        if catcher.stdout.readline().strip() != b"ready":
            sys.exit("the capture did not start")
    try:
        run_measured(cmd, cwd, env)
    finally:
        if catcher:
            time.sleep(0.2)  # the last segments are on the wire already; let them be read
            catcher.terminate()
            catcher.wait()
    with open(args.log, errors="replace") as f:
        f.seek(log_start)
        log_text = f.read()
    sessions, per_file = commands_per_file(log_text, files)
    waited = round_trips(capture_path, args.rtt) if catcher else (None, None, {})
    return sessions, per_file, waited


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "capture":
        capture(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    for name in ("build", "work", "server", "upload", "log", "resuming-log", "iface"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=5)
    # All of them unless fewer are named: "small", "big", "cut", "count".
    parser.add_argument("--cases", default="small,big,cut,count")
    args = parser.parse_args()
    cases = set(args.cases.split(","))
    args.ours = os.path.join(args.build, "bench", "bench_upload")
    args.curl = shutil.which("curl") or sys.exit("curl is not installed")
    args.lftp = shutil.which("lftp") or sys.exit("lftp is not installed")

    args.rtt = measure_rtt(args.server, 21)
    if not 0.04 <= args.rtt <= 0.07:
        sys.exit(f"the link's round trip is {args.rtt * 1000:.1f} ms, not about 50 ms")

    small = os.path.join(args.work, "small")
    big = os.path.join(args.work, "big")
    os.makedirs(small)
    os.makedirs(big)
    for i in range(200):
        with open(os.path.join(small, f"page{i:03d}.htm"), "wb") as f:
            f.write(os.urandom(4096))
    with open(os.path.join(big, "site.zip"), "wb") as f:
        for _ in range(64):
            f.write(os.urandom(1 << 20))

    config = os.path.join(args.work, "config")
    os.makedirs(os.path.join(config, "vurn"))
    with open(os.path.join(config, "vurn", "vurn.ini"), "w") as f:
        f.write(f"[GeoCitiesSetup]\nHost={args.server}\nDir=/upload\n" + plain_ftp_allowed(args.server))
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=config,
               XDG_DATA_HOME=os.path.join(args.work, "data"),
               XDG_RUNTIME_DIR=os.path.join(args.work, "runtime"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)

    results = {}
    for case, folder in ((SMALL, small), (BIG, big)):
        if ("small" if case == SMALL else "big") not in cases:
            continue
        cmds = commands(args, folder)
        samples = {name: [] for name in CLIENTS}
        for run in range(args.runs):
            # Each client first in turn, so that none always follows the same one.
            order = CLIENTS[run % 3:] + CLIENTS[:run % 3]
            for name in order:
                cmd, cwd = cmds[name]
                clear(args.upload)
                wall, cpu, rss, _ = run_measured(cmd, cwd, env)
                check_arrived(name, folder, args.upload)
                samples[name].append((wall, cpu, rss))
            print(f"  {case}, run {run + 1} of {args.runs}: "
                  + "  ".join(f"{n} {samples[n][-1][0]:.2f} s" for n in CLIENTS), flush=True)
        results[case] = {name: tuple(statistics.median(s[i] for s in samples[name]) for i in range(3))
                         for name in CLIENTS}

    cut = None
    if "cut" in cases:
        cut, curl_half, restarts, appends = cut_case(args, big, env)

    counts = {}
    cmds = commands(args, small)
    for name in CLIENTS if "count" in cases else ():
        cmd, cwd = cmds[name]
        clear(args.upload)
        counts[name] = counted_run(args, name, cmd, cwd, env, 200)
        check_arrived(name, small, args.upload)
    # vurn with Several Connections off: the round trips of one connection,
    # to set beside curl's (on four they overlap and cannot be counted).
    one = os.path.join(args.work, "config-one")
    os.makedirs(os.path.join(one, "vurn"))
    with open(os.path.join(one, "vurn", "vurn.ini"), "w") as f:
        f.write(f'[GeoCitiesSetup]\nHost={args.server}\nDir=/upload\n[Setup]\nSeveralConnections=" 0"\n'
                + plain_ftp_allowed(args.server))
    if "count" in cases:
        cmd, cwd = cmds["vurn"]
        clear(args.upload)
        counts["vurn, one connection"] = counted_run(args, "vurn-one", cmd, cwd, dict(env, XDG_CONFIG_HOME=one),
                                                     200)
        check_arrived("vurn, one connection", small, args.upload)
    clear(args.upload)

    print()
    print(f"upload to vsftpd across a link with a {args.rtt * 1000:.1f} ms round trip"
          f" (TCP handshake, median of 9), median of {args.runs} interleaved runs,"
          f" whole processes")
    print(f"  {'case':20} {'vurn':>9} {'curl':>9} {'lftp -P4':>9}   {'vurn/curl':28} vurn/lftp")
    for case, r in results.items():
        cells = []
        for ref in ("curl", "lftp"):
            ratio = r["vurn"][0] / r[ref][0]
            goal = GOALS.get((case, ref))
            verdict = f"goal <= {goal:.2f}: {'met' if ratio <= goal else 'NOT met'}" if goal else "no goal"
            cells.append(f"{ratio:5.2f} ({verdict})")
        print(f"  {case:20} " + " ".join(f"{r[n][0]:7.2f} s" for n in CLIENTS) + "   "
              + f"{cells[0]:28} {cells[1]}")
    if cut:
        reference = cut["curl"][0] + curl_half
        ratio = cut["vurn"][0] / reference
        print()
        print(f"  {CUT} (vsftpd with anon_other_write_enable=YES, port {RESUMING_PORT}):")
        print(f"    vurn {cut['vurn'][0]:.2f} s, lftp mirror --continue {cut['lftp'][0]:.2f} s;"
              f" curl whole {cut['curl'][0]:.2f} s and at half after {curl_half:.2f} s: sent twice whole"
              f" {reference:.2f} s")
        print(f"    vurn / (curl whole + curl to half) {ratio:.2f}"
              f" (goal <= {CUT_GOAL:.2f}: {'met' if ratio <= CUT_GOAL else 'NOT met'});"
              f" lftp / the same {cut['lftp'][0] / reference:.2f}")
        print(f"    the server's log over all runs: {restarts} REST to a later byte, {appends} APPE"
              f" ({args.runs} vurn runs, {args.runs} lftp runs)")
    print("  cpu (user + system) and peak resident size of each process (GNU time), medians:")
    for case, r in list(results.items()) + ([(CUT, cut)] if cut else []):
        print(f"  {case:20} " + "   ".join(f"{n} {r[n][1] * 1000:5.0f} ms {r[n][2] / 1024:5.1f} MiB"
                                          for n in CLIENTS))
    if not counts:
        return
    print()
    print(f"cost of {SMALL}, one untimed run each: FTP sessions and commands per file"
          f" (vsftpd's log), round trips (capture of the client's device)")
    for name in counts:
        sessions, per_file, (waited, trips, by_next) = counts[name]
        verbs = ", ".join(f"{v} {n:.2f}" for v, n in per_file.items() if n >= 0.05)
        print(f"  {name}: {sessions} session(s); per file {verbs}")
        if trips is not None:
            parts = ", ".join(f"before {k} {v:.2f}" for k, v in by_next.items())
            print(f"        round trips per file {trips:.2f} ({parts}); {waited} in the whole run")
    print("  (lftp's four connections overlap: its round trips are not counted)")


if __name__ == "__main__":
    main()
