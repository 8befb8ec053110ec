#!/usr/bin/env bash
# The shipped deployment on loopback: nginx with deploy/nginx/vorn.conf in
# front of two vorn-server replicas, each serving its own copy (cp -a) of the
# game folder, 8 vorn-update runs at once, one replica killed while it is
# sending a package. Every run must end "ready" with the exact tree, or end
# in one error status and then reach "ready" when run again. Also checks the
# systemd unit with systemd-analyze when it is installed. Last, one replica
# started without --trusted-proxy behind its own nginx: it must log the
# connections it refuses from nginx.
# Usage: replica_test.sh VORN_SERVER VORN_UPDATE MAKE_SAMPLE_GAME DEPLOY_DIR
set -euo pipefail
server_bin=$(realpath "$1") update_bin=$2 make_game=$3 deploy=$4
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "SKIP: nginx is not installed"; exit 0; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/run*.json "$work"/replica*.log "$work"/nginx/error.log; do
    [[ -e "$f" ]] && { echo "--- $(basename "$f")" >&2; tail -4 "$f" >&2; }
  done
  exit 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The unit file, with ExecStart pointing at this build.
if command -v systemd-analyze >/dev/null; then
  sed "s#/usr/bin/vorn-server#$server_bin#" "$deploy/systemd/vorn-server.service" \
    >"$work/vorn-server.service"
  systemd-analyze verify "$work/vorn-server.service" || fail "systemd-analyze verify"
fi

python3 "$make_game" "$work/sample" --size-mb=24 >/dev/null
game="$work/sample/game"
# Replicas are stateless toward each other: a copy that keeps the contents
# and times must give the same list and the same bytes.
cp -a "$game" "$work/game2"
roots=("" "$game" "$work/game2")

# start_replica N: a replica on a free port behind the proxy on loopback.
ports=()
start_replica() {
  local port
  port=$(free_port)
  "$server_bin" --root="${roots[$1]}" --groups="$work/sample/groups.txt" --listen="127.0.0.1:$port" \
    --cache-dir="$work/cache$1" "${2---trusted-proxy=127.0.0.1}" >"$work/replica$1.url" \
    2>"$work/replica$1.log" &
  pids+=($!)
  eval "replica$1_pid=$!"
  ports[$1]=$port
  for _ in $(seq 1 200); do [[ -s "$work/replica$1.url" ]] && return; sleep 0.05; done
  fail "replica $1 did not start"
}
start_replica 1
start_replica 2

# The shipped proxy configuration with loopback addresses and no TLS.
# start_proxy NAME REPLICA_PORT REPLICA_PORT: nginx in $work/NAME; sets proxy_port.
start_proxy() {
  local dir="$work/$1"
  proxy_port=$(free_port)
  mkdir -p "$dir"
  python3 - "$deploy/nginx/vorn.conf" "$dir/vorn.conf" "$proxy_port" "$2" "$3" <<'PY'
import re, sys
src, dst, port, a, b = sys.argv[1:]
out, replicas = [], iter([a, b])
for line in open(src):
    s = line.strip()
    if s.startswith("ssl_") or s.startswith("listen [::]") or "listen 443" in s:
        continue
    if s.startswith("listen 80"):
        line = "    listen 127.0.0.1:%s;\n" % port
    elif re.match(r"server \d+\.\d+\.\d+\.\d+:\d+", s):
        line = re.sub(r"\d+\.\d+\.\d+\.\d+:\d+", "127.0.0.1:" + next(replicas), line)
    out.append(line)
open(dst, "w").write("".join(out))
PY
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
$( [[ $(id -u) == 0 ]] && echo "user root;" )
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include $dir/vorn.conf;
}
CONF
  "$nginx_bin" -t -c "$dir/nginx.conf" -p "$dir" 2>"$dir/test.log" ||
    { cat "$dir/test.log" >&2; fail "nginx -t"; }
  "$nginx_bin" -c "$dir/nginx.conf" -p "$dir" 2>"$dir/start.log" &
  pids+=($!)
}
start_proxy nginx "${ports[1]}" "${ports[2]}"
url="http://127.0.0.1:$proxy_port/download"
for _ in $(seq 1 100); do curl -fsS -o /dev/null "$url/check" 2>/dev/null && break; sleep 0.05; done
curl -fsS -o /dev/null "$url/check" || fail "proxy does not answer"

# Both replicas give the same list and the same package bytes.
list=$(curl -fsS "http://127.0.0.1:${ports[1]}/download/check")
[[ "$list" == "$(curl -fsS "http://127.0.0.1:${ports[2]}/download/check")" ]] ||
  fail "replicas list differently"
echo "$list" | python3 -c 'import json,sys; print(json.dumps([e for g in json.load(sys.stdin) for e in g]))' >"$work/all.json"
for i in 1 2; do
  curl -fsS -o "$work/pkg$i.zip" -X POST --data-binary @"$work/all.json" \
    "http://127.0.0.1:${ports[$i]}/download/zip"
done
cmp -s "$work/pkg1.zip" "$work/pkg2.zip" || fail "replicas send different package bytes"

# 8 runs at once through the proxy; replica 1 dies while it is sending a
# package, which it is while it holds a file of the game or of its cache open
# (its cache is warm by now, so nothing else opens them).
runs=()
for i in $(seq 1 8); do
  mkdir "$work/inst$i"
  "$update_bin" --json --server="$url" --dir="$work/inst$i" >"$work/run$i.json" 2>/dev/null &
  runs+=($!)
done
sending=no
for _ in $(seq 1 1000); do
  if find "/proc/$replica1_pid/fd" \( -lname "$game/*" -o -lname "$work/cache1/*" \) -print -quit \
    2>/dev/null | grep -q .; then
    sending=yes
    break
  fi
  sleep 0.01
done
kill -9 "$replica1_pid"
wait "$replica1_pid" 2>/dev/null || true

ready=0 errored=0
for i in $(seq 1 8); do
  rc=0
  wait "${runs[$((i - 1))]}" || rc=$?
  last=$(tail -1 "$work/run$i.json")
  errors=$(grep -c '"stage":"error"' "$work/run$i.json" || true)
  if [[ $rc == 0 ]]; then
    [[ "$last" == *'"stage":"ready"'* ]] || fail "run $i exited 0 without ready"
    diff -r "$game" "$work/inst$i" >/dev/null || fail "run $i ended ready with a different tree"
    ready=$((ready + 1))
  else
    [[ "$last" == *'"stage":"error"'* && $errors == 1 ]] ||
      fail "run $i exited $rc without exactly one final error status"
    errored=$((errored + 1))
    "$update_bin" --json --server="$url" --dir="$work/inst$i" >"$work/rerun$i.json" 2>/dev/null ||
      fail "re-run $i exited $?"
    tail -1 "$work/rerun$i.json" | grep -q '"stage":"ready"' || fail "re-run $i did not end ready"
    diff -r "$game" "$work/inst$i" >/dev/null || fail "re-run $i left a different tree"
  fi
  [[ ! -e "$work/inst$i/GameUpdate.zip" ]] || fail "run $i left its package behind"
done
grep -q ' via 127.0.0.1' "$work/replica2.log" || fail "replica 2 did not log the forwarded address"
[[ $sending == yes ]] || fail "replica 1 was never seen sending a package"
# nginx saw a request cut under it: a package in its body ("while reading
# upstream") or an answer not begun yet ("while reading response header");
# which of the two the kill meets depends on how fast the machine sends.
grep -Eq 'while reading (upstream|response header from upstream)' "$work/nginx/error.log" ||
  fail "no request was cut by the kill"
echo "8 runs: $ready ready at once, $errored ended in one error and were ready on the re-run"

# The same proxy in front of a replica started without --trusted-proxy: 24
# slow downloads at once from 3 player addresses (nginx lets each have 16)
# need more than --per-client connections from nginx.
# The replica must say in its log that it refused them, and why.
cp -a "$game" "$work/game3"
roots[3]="$work/game3"
start_replica 3 --per-client=16
start_proxy nginx3 "${ports[3]}" "${ports[3]}"
url3="http://127.0.0.1:$proxy_port/download"
for _ in $(seq 1 100); do curl -fsS -o /dev/null "$url3/check" 2>/dev/null && break; sleep 0.05; done
slow=()
for i in $(seq 1 24); do
  curl -s -o /dev/null --interface "127.0.0.$((i % 3 + 2))" --limit-rate 200k -X POST --data-binary @"$work/all.json" "$url3/zip" &
  slow+=($!)
done
for _ in $(seq 1 200); do
  grep -q 'refused .* from 127.0.0.1: it holds --per-client=16' "$work/replica3.log" && break
  sleep 0.05
done
for p in "${slow[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
grep 'refused .* from 127.0.0.1' "$work/replica3.log" | head -1 |
  grep -q -- '--trusted-proxy' || fail "refusals at accept were not logged with their cause"
[[ $(grep -c 'refused .* from 127.0.0.1' "$work/replica3.log") == 1 ]] ||
  fail "refusals from one address were logged more than once a minute"
echo "without --trusted-proxy: $(grep 'refused .* from 127.0.0.1' "$work/replica3.log" | cut -d' ' -f3-)"
