#!/usr/bin/env bash
# vorn-server over real TCP at a low rate: two network namespaces joined by a
# veth pair, the server's side shaped with tbf. A client that takes the
# package steadily at the link's rate must get it whole, however long its
# socket buffer takes to drain; a client that stops reading must still be
# dropped. The server's send buffer starts large (as autotuning leaves it
# after a fast start), so that it drains for far longer than an idle
# connection may last between writes.
# Needs root and `ip netns`; skips with status 77 otherwise.
# Usage: slow_reader_test.sh VORN_SERVER [PACKAGE_KIB] [RATE]
set -euo pipefail
server_bin=$(realpath "$1")
package_kib=${2:-2304}
rate=${3:-240kbit}

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root for network namespaces"
command -v ip >/dev/null && command -v tc >/dev/null || skip "ip or tc is missing"
command -v curl >/dev/null || skip "curl is missing"

tag=vsr$$
srv=$tag-s cli=$tag-c
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/server.log "$work"/curl.err "$work"/stall.out; do
    [[ -e "$f" ]] && { echo "--- $(basename "$f")" >&2; tail -8 "$f" >&2; }
  done
  exit 1
}

ip netns add "$srv" 2>/dev/null || skip "cannot create a network namespace"
ip netns add "$cli" || skip "cannot create a network namespace"
ip link add "$tag"a netns "$srv" type veth peer name "$tag"b netns "$cli" ||
  skip "cannot create a veth pair"
ip -n "$srv" addr add 10.213.0.1/24 dev "$tag"a
ip -n "$cli" addr add 10.213.0.2/24 dev "$tag"b
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "$tag"a up
ip -n "$cli" link set "$tag"b up
ip netns exec "$srv" tc qdisc add dev "$tag"a root tbf rate "$rate" burst 32kbit latency 400ms ||
  skip "no tbf queueing discipline"
ip netns exec "$srv" sysctl -qw net.ipv4.tcp_wmem="4096 2097152 2097152" ||
  skip "cannot size the server's send buffers"

# One file that deflate cannot shrink, so the package is as large as the file.
mkdir -p "$work/game"
head -c $((package_kib * 1024)) /dev/urandom >"$work/game/big.dat"
ip netns exec "$srv" "$server_bin" --root="$work/game" --listen=10.213.0.1:8080 \
  --cache-dir="$work/cache" >"$work/server.url" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 1 400); do [[ -s "$work/server.url" ]] && break; sleep 0.05; done
[[ -s "$work/server.url" ]] || fail "the server did not start"
url=$(head -1 "$work/server.url")

ip netns exec "$cli" curl -sS --max-time 30 -o "$work/list.json" "$url/check" ||
  fail "no file list"
python3 - "$work/list.json" >"$work/request.json" <<'PY'
import json, sys
print(json.dumps([e for g in json.load(open(sys.argv[1])) for e in g]))
PY

# The reader that stops: takes the answer's head and a little of the body,
# then reads nothing until the server has given up on it.
ip netns exec "$cli" python3 - 10.213.0.1 8080 "$work/request.json" "$work/server.log" \
  >"$work/stall.out" 2>&1 <<'PY' &
import socket, sys, time
host, port, request, log = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
body = open(request, "rb").read()
s = socket.create_connection((host, port))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
s.sendall(b"POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
s.recv(1024)
deadline = time.time() + 150
while time.time() < deadline:
    if "ended early" in open(log).read():
        print("dropped")
        break
    time.sleep(0.5)
else:
    print("still served")
s.close()
PY
stall_pid=$!
pids+=($stall_pid)

start=$(date +%s)
ip netns exec "$cli" curl -sS --max-time 200 -o "$work/package.zip" --data-binary @"$work/request.json" \
  -w '%{http_code} %{size_download} %{speed_download}\n' "$url/zip" >"$work/curl.out" \
  2>"$work/curl.err" || fail "the steady reader's download failed"
took=$(($(date +%s) - start))
read -r code size speed <"$work/curl.out"
echo "steady reader: HTTP $code, $size bytes in ${took} s (${speed%.*} bytes/s)"
[[ $code == 200 ]] || fail "HTTP $code"
python3 - "$work/package.zip" "$work/game/big.dat" <<'PY' || fail "the package is not whole"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.read("big.dat") == open(sys.argv[2], "rb").read(), "big.dat differs"
PY

wait "$stall_pid" || true
grep -q dropped "$work/stall.out" || fail "a client that stopped reading was still being served"
echo "stopped reader: dropped"
grep '"/download/zip"' "$work/server.log" || true
echo "PASS"
