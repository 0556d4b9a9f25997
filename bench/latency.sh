#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Upload across a link with a 50 ms round trip: vurn's upload window against
# curl over one connection and lftp's mirror with four, to vsftpd, in plain
# FTP and over explicit TLS.
#
# Two network namespaces, each with a tap device of its own VDE switch; a
# wirefilter between the two switches delays every frame by 25 ms each way
# (this kernel has no netem). vsftpd runs in one namespace with its upload
# folder on tmpfs, the clients in the other: plain on port 21, and with TLS
# 1.3 required for log-on and data on port 2121 (require_ssl_reuse=YES, every
# data connection resuming the control connection's session) and on port 2122
# (require_ssl_reuse=NO, for curl, which cannot resume on vsftpd's data
# connections). bench/latency_runs.py does the timing, the checks and the
# round-trip count, and prints the tables.
#
# A fourth vsftpd on port 2123, plain, lets anonymous users change a file, so
# that it restarts transfers: the case of a data connection dropped at half
# (by `ss -K`, from the client's side) sends to it.
#
# Needs Debian's vde2, lftp, vsftpd, curl, iproute2, time and openssl, and
# /dev/net/tun.
#
# usage (as root): bench/latency.sh [BUILD_DIR [RUNS [CASES]]]
#   BUILD_DIR  a build with -DVURN_BENCH=ON (default build/release)
#   RUNS       interleaved runs per case, at least 5 (default 5)
#   CASES      of small, big, cut and count, joined by commas (default all)
#
# Everything it makes (namespaces, switches, wirefilter, vsftpd, the tmpfs and
# its folder) is torn down when it ends, also on Ctrl+C or a TERM signal.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-build/release}")
runs=${2:-5}
cases=${3:-small,big,cut,count}

fail() { echo "latency.sh: $*" >&2; exit 2; }

[[ $(id -u) == 0 ]] || fail "needs root: it makes network namespaces and a tmpfs"
[[ $runs =~ ^[0-9]+$ && $runs -ge 5 ]] || fail "RUNS must be a number of at least 5"
[[ -c /dev/net/tun ]] || fail "/dev/net/tun is missing"
for tool in ip ss vde_switch wirefilter /usr/sbin/vsftpd curl lftp /usr/bin/time /usr/bin/python3 mountpoint \
    /usr/bin/openssl; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian: iproute2 vde2 vsftpd curl lftp time openssl)"
done
[[ -x $(cat "$build/vurn-program" 2>/dev/null) ]] || fail "$build has not built vurn: build it first"
[[ -x $build/bench/bench_upload ]] \
    || fail "$build/bench/bench_upload is missing: build with -DVURN_BENCH=ON"

# 198.18.0.0/15 is the range set aside for benchmarks; it exists only inside
# the two namespaces, which reach nothing else.
server_ip=198.18.0.1
client_ip=198.18.0.2
srv=vurnlat$$-srv
cli=vurnlat$$-cli
work=$(mktemp -d /tmp/vurn-latency.XXXXXX)

cleanup() {
    local status=$? ns pids tries
    trap - EXIT INT TERM HUP
    set +e
    # Every process this script started lives in one of its namespaces (the
    # wirefilter and the switches too), so the namespaces' own lists of
    # processes name exactly what to end.
    for ns in "$cli" "$srv"; do
        [[ -e /run/netns/$ns ]] || continue
        pids=$(ip netns pids "$ns")
        [[ -n $pids ]] && kill $pids 2>/dev/null
        for tries in $(seq 50); do
            [[ -z $(ip netns pids "$ns") ]] && break
            sleep 0.1
        done
        pids=$(ip netns pids "$ns")
        [[ -n $pids ]] && kill -9 $pids 2>/dev/null
        ip netns delete "$ns"
    done
    if mountpoint -q "$work"; then
        for tries in $(seq 50); do
            umount "$work" 2>/dev/null && break
            sleep 0.1
        done
        mountpoint -q "$work" && umount -l "$work"
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Sources, the server's folder and the sockets all on tmpfs: on ext4 the
# server's flush at close would weigh more than the clients' difference.
mount -t tmpfs -o size=1g,mode=0755 vurn-latency "$work"

ip netns add "$srv"
ip netns add "$cli"
for side in srv cli; do
    ns=${!side}
    ip netns exec "$ns" vde_switch -s "$work/$side.switch" -t tap0 -d -p "$work/$side.switch.pid" \
        </dev/null >/dev/null
done
for side in srv cli; do
    for tries in $(seq 100); do
        [[ -S $work/$side.switch/ctl ]] && break
        sleep 0.05
    done
    [[ -S $work/$side.switch/ctl ]] || fail "the $side switch did not start"
done
# -d sets the delay of both directions: 25 ms each way, 50 ms round trip.
ip netns exec "$srv" wirefilter -v "$work/srv.switch:$work/cli.switch" -d 25 \
    --daemon --pidfile "$work/wirefilter.pid" </dev/null >/dev/null

ip -n "$srv" link set lo up
ip -n "$srv" addr add "$server_ip/24" dev tap0
ip -n "$srv" link set tap0 up
ip -n "$cli" link set lo up
ip -n "$cli" addr add "$client_ip/24" dev tap0
ip -n "$cli" link set tap0 up

# vsftpd as bench/upload.py runs it, on port 21 of the server's namespace,
# with every command and reply in its log for the round-trip count; the TLS
# servers the same with TLS added, serving the same folders. The namespace
# has its ports to itself; the passive ranges lie below its ephemeral ports.
mkdir -p "$work/server/ftp/upload" "$work/server/empty"
chmod 755 "$work/server"
chmod 555 "$work/server/ftp"   # vsftpd refuses a writable root for anonymous users
chmod 777 "$work/server/ftp/upload"
vsftpd_config() {  # NAME PORT PASV_MIN PASV_MAX [EXTRA LINE...]
    local name=$1 port=$2 pasv_min=$3 pasv_max=$4
    shift 4
    cat >"$work/$name.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=$server_ip
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=NO
anon_other_write_enable=NO
no_anon_password=NO
anon_root=$work/server/ftp
secure_chroot_dir=$work/server/empty
pasv_enable=YES
pasv_min_port=$pasv_min
pasv_max_port=$pasv_max
connect_from_port_20=NO
dirmessage_enable=NO
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$work/$name.log
use_localtime=NO
tcp_wrappers=NO
session_support=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
max_clients=0
max_per_ip=0
idle_session_timeout=600
data_connection_timeout=300
EOF
    if [[ $# -gt 0 ]]; then printf '%s\n' "$@" >>"$work/$name.conf"; fi
    chmod 600 "$work/$name.conf"
}
vsftpd_config vsftpd 21 20000 25999

# A certificate for the server's address, its own authority: the clients are
# given it to check the server against.
/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/server.key" -out "$work/server.pem" -days 2 -subj "/CN=$server_ip" \
    -addext "subjectAltName=IP:$server_ip" >/dev/null 2>&1 || fail "openssl could not make a certificate"
# TLS 1.3 and nothing older, whatever a client offers; the system's rules otherwise.
printf '%s\n' "openssl_conf = bench_openssl" "[bench_openssl]" "ssl_conf = bench_ssl" "[bench_ssl]" \
    "system_default = bench_tls" "[bench_tls]" "MinProtocol = TLSv1.3" >"$work/openssl.cnf"
# vsftpd's default cipher list names a cipher that OpenSSL 3 no longer has.
tls_lines=(ssl_enable=YES allow_anon_ssl=YES force_anon_logins_ssl=YES force_anon_data_ssl=YES
    ssl_ciphers=HIGH ssl_request_cert=NO "rsa_cert_file=$work/server.pem"
    "rsa_private_key_file=$work/server.key" debug_ssl=YES)
vsftpd_config vsftpd-tls 2121 26000 28999 "${tls_lines[@]}" require_ssl_reuse=YES
vsftpd_config vsftpd-tls-noreuse 2122 29000 31999 "${tls_lines[@]}" require_ssl_reuse=NO
# The plain server again, where a file may be restarted and appended to.
vsftpd_config vsftpd-resuming 2123 32000 34999
sed -i 's/^anon_other_write_enable=NO$/anon_other_write_enable=YES/' "$work/vsftpd-resuming.conf"

for name in vsftpd vsftpd-tls vsftpd-tls-noreuse vsftpd-resuming; do
    ip netns exec "$srv" env OPENSSL_CONF="$work/openssl.cnf" /usr/sbin/vsftpd "$work/$name.conf" \
        </dev/null >"$work/$name.out" 2>&1 &
done

# In the background so that a signal reaches the traps at once, not only
# when the runs have ended.
ip netns exec "$cli" /usr/bin/python3 "$here/latency_runs.py" \
    --build "$build" --work "$work" --server "$server_ip" --runs "$runs" \
    --upload "$work/server/ftp/upload" --log "$work/vsftpd.log" --iface tap0 \
    --tls-log "$work/vsftpd-tls.log" --tls-noreuse-log "$work/vsftpd-tls-noreuse.log" \
    --cert "$work/server.pem" --resuming-log "$work/vsftpd-resuming.log" --cases "$cases" &
wait $!
