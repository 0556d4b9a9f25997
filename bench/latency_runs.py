#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The runs of bench/latency.sh, inside the client's network namespace.

Two cases, 200 files of 4 KiB and one file of 64 MiB, each sent by three
clients in interleaved runs across the delayed link: vurn's real upload
window offscreen (bench_upload, as bench/upload.py runs it), curl with one
`-T "{a,b,...}"` over one connection, and lftp's `mirror -R --parallel=4`.
Both cases in plain FTP (vsftpd on port 21) and over explicit TLS 1.3: vurn
and lftp to vsftpd with require_ssl_reuse=YES (port 2121), curl, which does
not resume the control connection's session on its data connections, to the
same vsftpd with require_ssl_reuse=NO (port 2122). Every client checks the
server's certificate. After every run the files on the server are compared
with the sources; a client that cuts files short is counted, not the end of
the benchmark, and a ratio is given only where every run of both clients
arrived whole. Beside the window, `vurn --upload` sends the same staging
folder from the command line, each run as a first upload, and its time is
set against the window's. The tables give medians of whole-process wall time, CPU time
and peak memory (GNU time) and the ratios against the goals.

Then one more run of the small case per client and protocol, untimed,
counts its cost: the commands per file from vsftpd's log, and the round
trips per file per connection from a capture of the client's network device.
Each data connection is given to the FTP session whose passive reply named
its port (vsftpd's log, in order), and the session to its control connection
by the socket the session's process holds (read from /proc while the run
lasts; the capture alone cannot tell which of four connections working in
step a data connection belongs to). Per connection, the client's
segments that carry data, SYN or FIN (control and data connections together)
fall into flights (a new one starts where it had sent nothing for half a
round trip), and each silence between flights counts as many round trips as
it lasted. Per file is the count from the connection's first STOR data
connection to its last, over the files between them; the figure for a client
sums that over its connections and divides by their files, so that four
connections working side by side are not counted as one.

A case of its own sends the 64 MiB file in plain FTP to a fourth vsftpd that
lets anonymous users change a file (anon_other_write_enable=YES, so that it
restarts transfers), with its data connection dropped once when the server
holds half of it (`ss -K` destroys the client's socket, which resets the
connection): vurn with its default tries, lftp's `mirror -R --continue` with
retries set as vurn's are, and curl whole without a drop, whose time to the
server's half is taken in the same run. The reference is what the drop costs
without a resume: curl's whole time plus its time to the half, and vurn's goal
is 0.65 of that.

`--cases` names the cases to run, of small, big, cut and count (the untimed
runs that count round trips); all of them by default.

`latency_runs.py capture IFACE OUT` records the client's segments on IFACE
until it is sent SIGTERM (used by the count above).
"""
import argparse, collections, filecmp, os, re, shutil, signal, socket, statistics
import struct, subprocess, sys, tempfile, threading, time

from vsftpd_bench import plain_ftp_allowed

EMAIL = "bench@example.org"
RUN_LIMIT = 900  # seconds; a client that takes longer has hung
GNU_TIME = "/usr/bin/time"
SMALL = "200 files of 4 KiB"
BIG = "one file of 64 MiB"
PLAIN = "plain FTP"
FTPS = "FTPS"
CLIENTS = ("vurn", "curl", "lftp")
# The command line beside the window in the timed cases, each run in a state
# folder of its own, as a first upload.
CLI = "vurn --upload"
CONTROL_PORTS = {"plain": 21, "tls": 2121, "tls-noreuse": 2122}
# vurn's time over the reference's, at most. In plain FTP the ratios vurn had
# already reached, which work on FTPS must not cost.
GOALS = {(PLAIN, SMALL, "curl"): 0.26, (PLAIN, SMALL, "lftp"): 0.70, (PLAIN, BIG, "curl"): 0.85,
         (FTPS, SMALL, "lftp"): 0.70}
# vurn's round trips per file per connection, at most.
TRIP_GOALS = {FTPS: 6.1}
CUT = "64 MiB, data connection dropped at half"
# vurn's time over curl's whole send plus its time to the half, at most.
CUT_GOAL = 0.65
# The vsftpd that restarts transfers, beside the ones of the other cases.
RESUMING_PORT = 2123
# Its passive ports: what the drop looks for.
PASV_PORTS = (32000, 34999)


def wait_for(host, port, deadline):
    while True:
        try:
            socket.create_connection((host, port), timeout=2).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                sys.exit(f"vsftpd does not accept connections on {host}:{port}")
            time.sleep(0.1)


def wait_for_servers(host):
    deadline = time.monotonic() + 20
    for port in list(CONTROL_PORTS.values()) + [RESUMING_PORT]:
        wait_for(host, port, deadline)


def measure_rtt(host, port, count=9):
    """Median TCP handshake time in seconds: one round trip."""
    samples = []
    for _ in range(count):
        start = time.perf_counter()
        with socket.create_connection((host, port), timeout=5):
            samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def run_measured(cmd, cwd, env):
    """Wall time, CPU time (user + system), peak resident KiB and exit status of
    one process; None for the figures GNU time could not give, a status of None
    for a process that hung and was ended.

    CPU and memory come from GNU time, which runs the client as its own child:
    the rusage of a child of this script would count the forked Python it
    started as."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as usage:
        start = time.perf_counter()
        proc = subprocess.Popen([GNU_TIME, "-q", "-f", "%U %S %M", "-o", usage.name] + cmd,
                                cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True)
        try:
            status = proc.wait(RUN_LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)  # GNU time and the client under it
            proc.wait()
            status = None
        wall = time.perf_counter() - start
        err.seek(0)
        errors = err.read().decode(errors="replace").strip()
        words = usage.read().split()
    name = os.path.basename(cmd[0])
    if status is None:
        print(f"    {name} did not end within {RUN_LIMIT} s and was ended", flush=True)
    elif status != 0:
        last = errors.splitlines()[-1] if errors else ""
        print(f"    {name} ended with status {status} after {wall:.1f} s: {last}", flush=True)
    if len(words) != 3:
        return wall, None, None, status
    return wall, float(words[0]) + float(words[1]), int(words[2]), status


def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def count_whole(source, upload):
    """How many of source's files the server holds byte for byte."""
    match, _, _ = filecmp.cmpfiles(source, upload, sorted(os.listdir(source)), shallow=False)
    return len(match)


def write_config(folder, host, severalConnections=True, plain=False):
    os.makedirs(os.path.join(folder, "vurn"))
    with open(os.path.join(folder, "vurn", "vurn.ini"), "w") as f:
        f.write(f"[GeoCitiesSetup]\nHost={host}\nDir=/upload\n")
        if not severalConnections:
            f.write('[Setup]\nSeveralConnections=" 0"\n')
        if plain:
            f.write(plain_ftp_allowed(host))
    return folder


def cli_env(args, env, folder, host):
    """The environment of vurn --upload sending folder, its staging folder, to host."""
    config = os.path.join(args.work, f"config-cli-{len(os.listdir(args.work))}")
    os.makedirs(os.path.join(config, "vurn"))
    with open(os.path.join(config, "vurn", "vurn.ini"), "w") as f:
        f.write(f"[UserInfo]\nName=bench\nPassword=secret\nEmailAddress={EMAIL}\n")
        f.write(f"[Dirs]\nSource={args.work}\nDestination={folder}\n")
        f.write(f"[GeoCitiesSetup]\nHost={host}\nDir=/upload\n")
        if not host.startswith("ftps://"):
            f.write(plain_ftp_allowed(host))
    return dict(env, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(args.work, "state-cli"))


def commands(args, proto, folder):
    """Each client's command line, working folder, environment and server for one case."""
    names = sorted(os.listdir(folder))
    if proto == PLAIN:
        # lftp does not try TLS first, which this server does not offer: a
        # round trip less for it. Otherwise its defaults, as a user would run it.
        script = ("set cmd:fail-exit yes; set ftp:ssl-allow no; "
                  f"open -u anonymous,{EMAIL} ftp://{args.server}; "
                  f"mirror -R --parallel=4 {folder} /upload")
        return {
            CLI: ([args.vurn, "--upload", "--quiet"], None, cli_env(args, args.env, folder, args.server), "plain"),
            "vurn": ([args.ours, folder], None, args.env, "plain"),
            "curl": ([args.curl, "-sS", "--user", f"anonymous:{EMAIL}",
                      "-T", "{" + ",".join(names) + "}", f"ftp://{args.server}/upload/"], folder, None, "plain"),
            "lftp": ([args.lftp, "-c", script], None, None, "plain"),
        }
    tls, noreuse = CONTROL_PORTS["tls"], CONTROL_PORTS["tls-noreuse"]
    # Encrypted log-on and data, the certificate checked against the one the
    # server was given; lftp's defaults otherwise.
    script = ("set cmd:fail-exit yes; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
              f"set ssl:ca-file {args.cert}; open -u anonymous,{EMAIL} ftp://{args.server}:{tls}; "
              f"mirror -R --parallel=4 {folder} /upload")
    return {
        CLI: ([args.vurn, "--upload", "--quiet"], None,
              cli_env(args, args.tls_env, folder, f"ftps://{args.server}:{tls}"), "tls"),
        "vurn": ([args.ours, folder], None, args.tls_env, "tls"),
        "curl": ([args.curl, "-sS", "--ssl-reqd", "--cacert", args.cert, "--user", f"anonymous:{EMAIL}",
                  "-T", "{" + ",".join(names) + "}", f"ftp://{args.server}:{noreuse}/upload/"],
                 folder, None, "tls-noreuse"),
        "lftp": ([args.lftp, "-c", script], None, None, "tls"),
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


PASSIVE_REPLY = re.compile(r'\[pid (\d+)\] (?:\[[^]]*\] )?FTP response: Client "[^"]*", '
                           r'"(?:229 [^"]*\(\|\|\|(\d+)\|\)|227 [^"]*\(\d+,\d+,\d+,\d+,(\d+),(\d+)\))')
PROTOCOL_COMMAND = re.compile(r'\[pid (\d+)\] (?:\[[^]]*\] )?FTP command: Client "[^"]*", "([A-Za-z]+)')
DATA_COMMANDS = {"STOR", "STOU", "APPE", "RETR", "LIST", "NLST", "MLSD"}


def passive_ports(log_text):
    """The data connections vsftpd's log announces, in order: the passive port,
    the session (its process) and the command that used it."""
    pending, found = {}, []
    for line in log_text.splitlines():
        reply = PASSIVE_REPLY.search(line)
        if reply:
            pid, epsv, high, low = reply.groups()
            pending[pid] = int(epsv) if epsv else int(high) * 256 + int(low)
            continue
        command = PROTOCOL_COMMAND.search(line)
        if command and command.group(2).upper() in DATA_COMMANDS and command.group(1) in pending:
            found.append((pending.pop(command.group(1)), command.group(1), command.group(2).upper()))
    return found


class SessionSockets(threading.Thread):
    """Which client port each vsftpd process's control connection has, read
    from /proc while a run lasts: the process's socket descriptors, and its
    network namespace's TCP table (the server's namespace, not this one)."""

    def __init__(self, control_port):
        super().__init__(daemon=True)
        self.control_port = control_port
        self.ports = {}
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            self.sample()
            self.done.wait(0.02)
        self.sample()

    def sample(self):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if pid in self.ports:
                continue
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() != "vsftpd":
                        continue
                inodes = set()
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                    if target.startswith("socket:["):
                        inodes.add(target[8:-1])
                with open(f"/proc/{pid}/net/tcp") as f:
                    rows = f.read().splitlines()[1:]
            except OSError:
                continue  # ended meanwhile
            for row in rows:
                fields = row.split()
                local, remote, inode = fields[1], fields[2], fields[9]
                if inode in inodes and int(local.split(":")[1], 16) == self.control_port \
                        and int(remote.split(":")[1], 16) != 0:
                    self.ports[pid] = int(remote.split(":")[1], 16)


def read_connections(capture_path, control_port):
    """The client's TCP connections in a capture, each from its SYN: whether it
    is a control connection, the client's and the server's port, the SYN's
    time and its segments (time, direction, flags, length, word)."""
    connections, current = [], {}
    with open(capture_path) as f:
        for line in f:
            when, direction, source, target, flags, length, word = line.split()
            when, flags, length = float(when), int(flags), int(length)
            client, server = (int(source), int(target)) if direction == "out" else (int(target), int(source))
            if direction == "out" and flags & 0x02:
                current[client, server] = {"control": server == control_port, "client": client, "port": server,
                                           "syn": when, "segments": []}
                connections.append(current[client, server])
            connection = current.get((client, server))
            if connection is not None:
                connection["segments"].append((when, direction, flags, length, word))
    return connections


def round_trips(capture_path, log_text, session_ports, rtt, control_port, tls):
    """Round trips the client waited on each of its connections: for each
    control connection that sent files, the files it sent, the files between
    its first and last and its round trips then by what the client sent when
    the wait was over; the round trips of the whole run summed over its
    connections; and the data connections that could not be given to one.

    A silence between two flights counts as many round trips as it lasted,
    rounded (the server may take two to answer, as vsftpd does with 226, which
    it sends only once the data connection's close handshake is done)."""
    connections = read_connections(capture_path, control_port)
    controls = [c for c in connections if c["control"]]
    announced = collections.defaultdict(collections.deque)
    for port, pid, verb in passive_ports(log_text):
        announced[port].append((pid, verb))
    data = sorted((c for c in connections if not c["control"]), key=lambda c: c["syn"])
    for connection in data:
        queue = announced.get(connection["port"])
        connection["pid"], connection["verb"] = queue.popleft() if queue else (None, None)
    unplaced = sum(1 for c in data if session_ports.get(c["pid"]) is None)

    per_connection, whole_run = [], 0
    for control in controls:
        members = [c for c in data if session_ports.get(c["pid"]) == control["client"]]
        events = []
        for when, direction, flags, length, word in control["segments"]:
            if direction == "out" and (length > 0 or flags & 0x03):
                events.append((when, word if word != "-" and not tls else "control", False))
        for member in members:
            first = True
            for when, direction, flags, length, word in member["segments"]:
                if direction != "out":
                    continue
                if flags & 0x02:
                    events.append((when, "connect", member["verb"] == "STOR"))
                elif length > 0:
                    events.append((when, "TLS hello" if tls and first else "data", False))
                    first = False
                elif flags & 0x01:
                    events.append((when, "close", False))
        events.sort()
        waits, marks, last = [], [], None
        for when, then, mark in events:
            if last is not None and when - last > rtt / 2:
                waits.append((round((when - last) / rtt), then))
            last = when
            if mark:
                marks.append(len(waits))
        whole_run += sum(k for k, _ in waits)
        if len(marks) < 2:
            continue
        by_next = collections.Counter()
        for k, then in waits[marks[0]:marks[-1]]:
            by_next[then] += k
        per_connection.append((len(marks), len(marks) - 1, by_next))
    return per_connection, whole_run, unplaced


WAIT_ORDER = ["EPSV", "PASV", "control", "connect", "TLS hello", "STOR", "data", "close"]


def summary(per_connection):
    """Round trips per file per connection: over all connections, and by what followed."""
    files = sum(f for _, f, _ in per_connection)
    if not files:
        return None, {}
    by_next = collections.Counter()
    for _, _, counts in per_connection:
        by_next.update(counts)
    steps = sorted(by_next, key=lambda k: WAIT_ORDER.index(k) if k in WAIT_ORDER else len(WAIT_ORDER))
    return sum(by_next.values()) / files, {k: by_next[k] / files for k in steps}


COMMAND = re.compile(r'\] FTP command: Client "[^"]*", "((?i:site) [A-Za-z]+|[A-Za-z]+)')
TLS_HANDSHAKE = re.compile(r'"SSL version: ([^,]+), SSL cipher: [^,]+, (reused|not reused)')


def commands_per_file(log_text, files):
    counts = collections.Counter(m.group(1).upper() for m in COMMAND.finditer(log_text))
    sessions = log_text.count("] CONNECT: Client")
    handshakes = collections.Counter(TLS_HANDSHAKE.findall(log_text))
    return sessions, {verb: n / files for verb, n in counts.most_common()}, handshakes


def counted_run(args, client, cmd, cwd, env, server, files):
    """One untimed run with the server's log and a capture of the client's device."""
    log = args.logs[server]
    log_start = os.path.getsize(log)
    capture_path = os.path.join(args.work, f"capture-{client}.txt")
    catcher = subprocess.Popen([sys.executable, os.path.abspath(__file__), "capture",
                                args.iface, capture_path], stdout=subprocess.PIPE)
    if catcher.stdout.readline().strip() != b"ready":
        sys.exit("the capture did not start")
    sessions_seen = SessionSockets(CONTROL_PORTS[server])
    sessions_seen.start()
    try:
        _, _, _, status = run_measured(cmd, cwd, env)
    finally:
        sessions_seen.done.set()
        sessions_seen.join()
        time.sleep(0.2)  # the last segments are on the wire already; let them be read
        catcher.terminate()
        catcher.wait()
    with open(log, errors="replace") as f:
        f.seek(log_start)
        log_text = f.read()
    sessions, per_file, handshakes = commands_per_file(log_text, files)
    per_connection, whole_run, unplaced = round_trips(capture_path, log_text, sessions_seen.ports, args.rtt,
                                                      CONTROL_PORTS[server], server != "plain")
    return status, sessions, per_file, handshakes, per_connection, whole_run, unplaced


def ratio_cell(proto, case, r, ref, complete):
    if not (complete["vurn"] and complete[ref]):
        return "n/a (files cut short)"
    ratio = r["vurn"][0] / r[ref][0]
    goal = GOALS.get((proto, case, ref))
    # The goals are ratios measured and given to two places: a ratio that
    # rounds to one is as good as it.
    verdict = f"goal <= {goal:.2f}: {'met' if round(ratio, 2) <= goal else 'NOT met'}" if goal else "no goal"
    return f"{ratio:5.2f} ({verdict})"


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class HalfWatch:
    """Watches the server's copy of a file from a thread: notes when it first
    holds half the size, and with drop=True then destroys every data
    connection to the server, once."""

    def __init__(self, path, size, server, drop):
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


def cut_case(args, big):
    """The 64 MiB file with its data connection dropped once at half; the
    medians of each client's wall time, CPU and peak memory, and curl's time to
    the half."""
    source = os.path.join(big, "site.zip")
    size = os.path.getsize(source)
    held = os.path.join(args.upload, "site.zip")
    server = f"{args.server}:{RESUMING_PORT}"
    cut_env = dict(args.env, XDG_CONFIG_HOME=write_config(os.path.join(args.work, "config-cut"), server, plain=True))
    # As vurn's defaults: five tries, 2 s before the first new connection.
    script = ("set cmd:fail-exit yes; set ftp:ssl-allow no; set net:max-retries 5; "
              "set net:reconnect-interval-base 2; set net:reconnect-interval-multiplier 2; "
              f"open -u anonymous,{EMAIL} ftp://{server}; "
              f"mirror -R --continue {big} /upload")
    cmds = {
        "vurn": ([args.ours, big], None, cut_env),
        "curl": ([args.curl, "-sS", "--user", f"anonymous:{EMAIL}", "-T", "site.zip",
                  f"ftp://{server}/upload/"], big, None),
        "lftp": ([args.lftp, "-c", script], None, None),
    }
    samples = {name: [] for name in CLIENTS}
    halves = []
    # Its log appears with its first connection, which wait_for_servers made.
    log_start = os.path.getsize(args.resuming_log) if os.path.exists(args.resuming_log) else 0
    for run in range(args.runs):
        order = CLIENTS[run % 3:] + CLIENTS[:run % 3]
        for name in order:
            cmd, cwd, run_env = cmds[name]
            clear(args.upload)
            watch = HalfWatch(held, size, args.server, drop=name != "curl")
            try:
                wall, cpu, rss, status = run_measured(cmd, cwd, run_env)
            finally:
                watch.stop()
            if watch.reached is None:
                sys.exit(f"{name} ended before the server held half of the file")
            # ss names each socket it destroyed under its header line.
            if name != "curl" and not [line for line in watch.dropped.splitlines()[1:] if line.strip()]:
                sys.exit(f"no data connection of {name} was dropped: {watch.dropped!r}")
            if status != 0 or count_whole(big, args.upload) != 1:
                sys.exit(f"{name} did not send the cut file whole (status {status})")
            samples[name].append((wall, cpu, rss))
            if name == "curl":
                halves.append(watch.reached)
        print(f"  {CUT}, run {run + 1} of {args.runs}: "
              + "  ".join(f"{n} {samples[n][-1][0]:.2f} s" for n in CLIENTS)
              + f"  (curl at half after {halves[-1]:.2f} s)", flush=True)
    clear(args.upload)
    with open(args.resuming_log, errors="replace") as f:
        f.seek(log_start)
        log_text = f.read()
    restarts = len(re.findall(r'FTP command: Client "[^"]*", "REST [1-9]', log_text))
    appends = len(re.findall(r'FTP command: Client "[^"]*", "APPE ', log_text))
    medians = {name: tuple(median_or_none([s[i] for s in samples[name]]) for i in range(3)) for name in CLIENTS}
    return medians, statistics.median(halves), restarts, appends


def print_cut(args, cut, curl_half, restarts, appends):
    reference = cut["curl"][0] + curl_half
    ratio = cut["vurn"][0] / reference
    print()
    print(f"{CUT}, plain FTP (vsftpd with anon_other_write_enable=YES, port {RESUMING_PORT}),"
          f" median of {args.runs} interleaved runs:")
    print(f"  vurn {cut['vurn'][0]:.2f} s, lftp mirror --continue {cut['lftp'][0]:.2f} s;"
          f" curl whole {cut['curl'][0]:.2f} s and at half after {curl_half:.2f} s: sent twice whole"
          f" {reference:.2f} s")
    print(f"  vurn / (curl whole + curl to half) {ratio:.2f}"
          f" (goal <= {CUT_GOAL:.2f}: {'met' if round(ratio, 2) <= CUT_GOAL else 'NOT met'});"
          f" lftp / the same {cut['lftp'][0] / reference:.2f}")
    print(f"  the server's log over all runs: {restarts} REST to a later byte, {appends} APPE"
          f" ({args.runs} vurn runs, {args.runs} lftp runs)")
    print("  cpu (user + system) and peak resident size of each process (GNU time), medians: "
          + "   ".join(f"{n} {cut[n][1] * 1000:5.0f} ms {cut[n][2] / 1024:5.1f} MiB" for n in CLIENTS))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "capture":
        capture(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    for name in ("build", "work", "server", "upload", "log", "iface", "tls-log", "tls-noreuse-log", "cert",
                 "resuming-log"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cases", default="small,big,cut,count")
    args = parser.parse_args()
    cases = set(args.cases.split(","))
    if not cases <= {"small", "big", "cut", "count"}:
        sys.exit(f"unknown cases: {', '.join(sorted(cases - {'small', 'big', 'cut', 'count'}))}")
    args.ours = os.path.join(args.build, "bench", "bench_upload")
    with open(os.path.join(args.build, "vurn-program")) as f:
        args.vurn = f.read().strip()
    args.curl = shutil.which("curl") or sys.exit("curl is not installed")
    args.lftp = shutil.which("lftp") or sys.exit("lftp is not installed")
    args.logs = {"plain": args.log, "tls": args.tls_log, "tls-noreuse": args.tls_noreuse_log}

    wait_for_servers(args.server)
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

    plain_host = args.server
    tls_host = f"ftps://{args.server}:{CONTROL_PORTS['tls']}"
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
               XDG_CONFIG_HOME=write_config(os.path.join(args.work, "config"), plain_host, plain=True),
               XDG_DATA_HOME=os.path.join(args.work, "data"),
               XDG_RUNTIME_DIR=os.path.join(args.work, "runtime"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    args.env = env
    args.tls_env = dict(env, SSL_CERT_FILE=args.cert,
                        XDG_CONFIG_HOME=write_config(os.path.join(args.work, "config-tls"), tls_host))

    results = {}
    for proto, case, folder in ((PLAIN, SMALL, small), (PLAIN, BIG, big), (FTPS, SMALL, small), (FTPS, BIG, big)):
        if ("small" if case == SMALL else "big") not in cases:
            continue
        cmds = commands(args, proto, folder)
        files = len(os.listdir(folder))
        samples = {name: [] for name in cmds}
        for run in range(args.runs):
            # Each client first in turn, so that none always follows the same one.
            names = list(cmds)
            order = names[run % len(names):] + names[:run % len(names)]
            for name in order:
                cmd, cwd, cmd_env, _ = cmds[name]
                clear(args.upload)
                if name == CLI:
                    shutil.rmtree(cmd_env["XDG_STATE_HOME"], ignore_errors=True)
                wall, cpu, rss, status = run_measured(cmd, cwd, cmd_env)
                samples[name].append((wall, cpu, rss, count_whole(folder, args.upload), status))
            clear(args.upload)
            print(f"  {proto}, {case}, run {run + 1} of {args.runs}: "
                  + "  ".join(f"{n} {samples[n][-1][0]:.2f} s"
                              + ("" if samples[n][-1][3] == files else f" ({samples[n][-1][3]} whole)")
                              for n in cmds), flush=True)
        results[proto, case] = (files, samples)

    cut = cut_case(args, big) if "cut" in cases else None

    counts = {}
    for proto in (PLAIN, FTPS) if "count" in cases else ():
        cmds = commands(args, proto, small)
        for name in CLIENTS:
            cmd, cwd, cmd_env, server = cmds[name]
            clear(args.upload)
            counted = counted_run(args, f"{proto}-{name}", cmd, cwd, cmd_env, server, 200)
            counts[proto, name] = counted + (count_whole(small, args.upload),)
        # vurn with Several Connections off, to set beside its four connections.
        host = plain_host if proto == PLAIN else tls_host
        one_env = dict(cmds["vurn"][2], XDG_CONFIG_HOME=write_config(
            os.path.join(args.work, f"config-one-{'plain' if proto == PLAIN else 'tls'}"), host,
            severalConnections=False, plain=proto == PLAIN))
        clear(args.upload)
        counted = counted_run(args, f"{proto}-vurn-one", cmds["vurn"][0], None, one_env, cmds["vurn"][3], 200)
        counts[proto, "vurn, one connection"] = counted + (count_whole(small, args.upload),)
    clear(args.upload)

    timed = [case for case in (SMALL, BIG) if (PLAIN, case) in results]
    if timed:
        print_times(args, results, timed)
    if cut:
        print_cut(args, *cut)
    if counts:
        print_counts(counts)


def print_times(args, results, timed):
    print()
    print(f"upload to vsftpd across a link with a {args.rtt * 1000:.1f} ms round trip"
          f" (TCP handshake, median of 9), median of {args.runs} interleaved runs, whole processes")
    print("  FTPS: TLS 1.3, the certificate checked; vurn and lftp to require_ssl_reuse=YES,"
          " curl to require_ssl_reuse=NO (it does not resume its data connections' sessions)")
    for proto in (PLAIN, FTPS):
        print(f"  {proto:4} {'case':20} {'vurn':>9} {'curl':>9} {'lftp -P4':>9}   {'vurn/curl':30} vurn/lftp")
        for case in timed:
            files, samples = results[proto, case]
            r = {n: tuple(median_or_none([s[i] for s in samples[n]]) for i in range(3)) for n in CLIENTS}
            complete = {n: all(s[3] == files and s[4] == 0 for s in samples[n]) for n in CLIENTS}
            cells = [ratio_cell(proto, case, r, ref, complete) for ref in ("curl", "lftp")]
            print(f"  {'':4} {case:20} " + " ".join(f"{r[n][0]:7.2f} s" for n in CLIENTS) + "   "
                  + f"{cells[0]:30} {cells[1]}")
        print(f"  {'':4} cpu (user + system) and peak resident size of each process (GNU time), medians:")
        for case in timed:
            files, samples = results[proto, case]
            parts = []
            for n in CLIENTS:
                cpu, rss = median_or_none([s[1] for s in samples[n]]), median_or_none([s[2] for s in samples[n]])
                parts.append(f"{n} {cpu * 1000:5.0f} ms {rss / 1024:5.1f} MiB" if cpu is not None
                             else f"{n} (no figures)")
            print(f"  {'':4} {case:20} " + "   ".join(parts))
        for case in timed:
            files, samples = results[proto, case]
            window, line = (median_or_none([s[0] for s in samples[n]]) for n in ("vurn", CLI))
            whole = all(s[3] == files and s[4] == 0 for n in ("vurn", CLI) for s in samples[n])
            cpu, rss = (median_or_none([s[i] for s in samples[CLI]]) for i in (1, 2))
            ratio = (f"{line / window:.2f} (goal <= 1.00: {'met' if round(line / window, 2) <= 1.0 else 'NOT met'})"
                     if whole else "n/a (files cut short)")
            used = f"{cpu * 1000:.0f} ms cpu, {rss / 1024:.1f} MiB" if cpu is not None else "no cpu figures"
            print(f"  {'':4} {case}: {CLI} {line:.2f} s, {used}; over the window {ratio}")
        for case in timed:
            files, samples = results[proto, case]
            for n in cmds_order(samples):
                short = [s for s in samples[n] if s[3] != files or s[4] != 0]
                if short:
                    print(f"  {'':4} {case}: {n} cut files short or failed in {len(short)} of {len(samples[n])}"
                          f" runs; whole files per run " + ", ".join(str(s[3]) for s in samples[n])
                          + f" of {files}")


def cmds_order(samples):
    return list(CLIENTS) + [n for n in samples if n not in CLIENTS]


def print_counts(counts):
    print()
    print(f"cost of {SMALL}, one untimed run each: FTP sessions and commands per file (vsftpd's log),"
          f" round trips per file per connection (capture of the client's device)")
    for proto in (PLAIN, FTPS):
        print(f"  {proto}")
        for name in ("vurn", "vurn, one connection", "curl", "lftp"):
            status, sessions, per_file, handshakes, per_connection, whole_run, unplaced, whole = counts[proto, name]
            verbs = ", ".join(f"{v} {n:.2f}" for v, n in per_file.items() if n >= 0.05)
            note = "" if whole == 200 and status == 0 else f" (status {status}, {whole} of 200 whole)"
            print(f"    {name}: {sessions} session(s); per file {verbs}{note}")
            if handshakes:
                resumed = sum(n for (_, how), n in handshakes.items() if how == "reused")
                versions = collections.Counter()
                for (version, _), n in handshakes.items():
                    versions[version] += n
                print(f"          TLS handshakes {sum(handshakes.values())}"
                      f" ({', '.join(f'{v} {n}' for v, n in versions.items())}), {resumed} resumed")
            trips, by_next = summary(per_connection)
            if trips is None:
                print("          round trips: no connection sent two files or more")
                continue
            goal = TRIP_GOALS.get(proto) if name.startswith("vurn") else None
            verdict = f" (goal <= {goal:.1f}: {'met' if trips <= goal else 'NOT met'})" if goal else ""
            parts = ", ".join(f"before {k} {v:.2f}" for k, v in by_next.items())
            each = " ".join(f"{sum(c.values()) / f:.2f}" for _, f, c in per_connection)
            print(f"          round trips per file per connection {trips:.2f}{verdict} ({parts})")
            print(f"          {len(per_connection)} connection(s) with "
                  + "/".join(str(s) for s, _, _ in per_connection) + f" files: {each} each;"
                  f" {whole_run} in the whole run, summed over connections"
                  + (f"; {unplaced} data connection(s) not placed" if unplaced else ""))


if __name__ == "__main__":
    main()
