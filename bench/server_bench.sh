#!/usr/bin/env bash
# N launchers fetching the whole sample game as one package at once over
# loopback: vorn-server assembling it from its compressed-form cache, against
# nginx (Debian) sending the very same package as a static file with sendfile,
# same machine, same run. Prints both aggregates, their ratio, and each
# server's peak memory.
#
# Usage: bench/server_bench.sh [BUILD_DIR]   (env: N=16 SIZE_MB=64 ROUNDS=3 MODE=curl|update)
#   MODE=curl    N curl POSTs of /zip with the full file list (server side only)
#   MODE=update  N vorn-update runs into empty folders (whole client pipeline;
#                the nginx figure stays the static file)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
N="${N:-16}"
SIZE_MB="${SIZE_MB:-64}"
ROUNDS="${ROUNDS:-3}"
MODE="${MODE:-curl}"
server_bin="$build/tools/vorn-server/vorn-server"
update_bin="$build/tools/vorn-update/vorn-update"
[[ -x "$server_bin" ]] || { echo "build vorn-server first ($server_bin)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "nginx is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

python3 "$root/tools/sample-game/make_sample_game.py" "$work/sample" --size-mb="$SIZE_MB" >/dev/null
"$server_bin" --root="$work/sample/game" --groups="$work/sample/groups.txt" --listen=127.0.0.1:0 \
  --cache-dir="$work/cache" >"$work/url" 2>"$work/server.log" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 1 200); do [[ -s "$work/url" ]] && break; sleep 0.05; done
url=$(head -1 "$work/url")
curl -fsS "$url/check" | python3 -c 'import json,sys; print(json.dumps([e for g in json.load(sys.stdin) for e in g]))' >"$work/all.json"

# The first fetch may find the cache cold: it compresses each file once.
t0=$(now)
curl -fsS -o "$work/cold.zip" -X POST -H 'Content-Type: application/json' --data-binary @"$work/all.json" "$url/zip"
t1=$(now)
cold_s=$(python3 -c "print($t1 - $t0)")
mkdir -p "$work/static"
curl -fsS -o "$work/static/package.zip" -X POST -H 'Content-Type: application/json' \
  --data-binary @"$work/all.json" "$url/zip"
cmp -s "$work/cold.zip" "$work/static/package.zip" || { echo "cold and warm packages differ" >&2; exit 1; }
chmod 644 "$work/static/package.zip"
pkg_bytes=$(stat -c %s "$work/static/package.zip")
game_bytes=$(du -sb "$work/sample/game" | cut -f1)

# nginx serving the same package as a static file.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [[ $(id -u) == 0 ]] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/static;
  }
}
CONF
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" &
nginx_pid=$!
pids+=($nginx_pid)
for _ in $(seq 1 100); do curl -fsS -o /dev/null "http://127.0.0.1:$nginx_port/package.zip" 2>/dev/null && break; sleep 0.05; done

# fetch_all KIND: N fetches at once; prints the seconds taken.
fetch_all() {
  local kind=$1 t0 t1 fetches=() failed=0
  t0=$(now)
  for i in $(seq 1 "$N"); do
    if [[ $kind == nginx ]]; then
      curl -fsS -o /dev/null "http://127.0.0.1:$nginx_port/package.zip" &
    elif [[ "$MODE" == update ]]; then
      rm -rf "$work/inst$i"
      mkdir -p "$work/inst$i"
      "$update_bin" --server="$url" --dir="$work/inst$i" >/dev/null 2>&1 &
    else
      curl -fsS -o /dev/null -X POST -H 'Content-Type: application/json' \
        --data-binary @"$work/all.json" "$url/zip" &
    fi
    fetches+=($!)
  done
  for p in "${fetches[@]}"; do wait "$p" || failed=$((failed + 1)); done
  ((failed == 0)) || echo "warning: $failed of $N $kind fetches failed" >&2
  t1=$(now)
  python3 -c "print($t1 - $t0)"
}

best_vorn="" best_nginx=""
for _ in $(seq 1 "$ROUNDS"); do
  # Alternate so that neither side always runs on a warmer machine.
  v=$(fetch_all vorn)
  g=$(fetch_all nginx)
  best_vorn=$(python3 -c "print(min(x for x in [$v, ${best_vorn:-$v}]))")
  best_nginx=$(python3 -c "print(min(x for x in [$g, ${best_nginx:-$g}]))")
done
vorn_peak=$(peak_kb "$server_pid")
nginx_peak=0
for p in $(pgrep -P "$nginx_pid" || true) "$nginx_pid"; do
  k=$(peak_kb "$p" 2>/dev/null || echo 0)
  nginx_peak=$((nginx_peak + k))
done
compressed=$(ls "$work/cache" | grep -c '\.z$' || true)

python3 - "$N" "$pkg_bytes" "$game_bytes" "$best_vorn" "$best_nginx" "$vorn_peak" "$nginx_peak" \
  "$MODE" "$cold_s" "$compressed" "$ROUNDS" <<'PY'
import sys
n, pkg, game, tv, tn, vpeak, npeak, mode, cold, compressed, rounds = sys.argv[1:]
n, pkg, game, tv, tn = int(n), int(pkg), int(game), float(tv), float(tn)
vpeak, npeak, cold = int(vpeak), int(npeak), float(cold)
av, an = n * pkg / tv, n * pkg / tn
print(f"game {game/2**20:.1f} MiB, package {pkg/2**20:.1f} MiB, {n} concurrent fetches ({mode}), best of {rounds}")
print(f"first fetch (cold)  : {cold:.2f} s, {compressed} files compressed once into the cache")
print(f"nginx static x{n:<3}   : {an/2**20:8.1f} MiB/s aggregate ({tn:.2f} s)")
print(f"vorn-server x{n:<3}    : {av/2**20:8.1f} MiB/s aggregate ({tv:.2f} s)")
print(f"ratio to nginx      : {av/an:.2f} (goal >= 0.8)")
print(f"vorn-server peak    : {vpeak/1024:.1f} MiB (VmHWM; goal <= 64)")
print(f"nginx peak          : {npeak/1024:.1f} MiB (VmHWM, master and workers)")
PY
