#!/usr/bin/env bash
# N launchers fetching the whole sample game from one vorn-server at once,
# over loopback. Prints their aggregate throughput as a ratio to one curl of a
# static file of the same size (Python's http.server on the same machine, run
# in the same session), and the server's peak memory.
#
# Usage: bench/server_bench.sh [BUILD_DIR]   (env: N=16 SIZE_MB=64 MODE=curl|update)
#   MODE=curl    N curl POSTs of /zip with the full file list (server side only)
#   MODE=update  N vorn-update runs into empty folders (whole client pipeline)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
N="${N:-16}"
SIZE_MB="${SIZE_MB:-64}"
MODE="${MODE:-curl}"
server_bin="$build/tools/vorn-server/vorn-server"
update_bin="$build/tools/vorn-update/vorn-update"
[[ -x "$server_bin" ]] || { echo "build vorn-server first ($server_bin)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }

python3 "$root/tools/sample-game/make_sample_game.py" "$work/sample" --size-mb="$SIZE_MB" >/dev/null
"$server_bin" --root="$work/sample/game" --groups="$work/sample/groups.txt" --listen=127.0.0.1:0 \
  --threads=$((N + 4)) >"$work/url" 2>"$work/server.log" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 1 200); do [[ -s "$work/url" ]] && break; sleep 0.05; done
url=$(head -1 "$work/url")
curl -fsS "$url/check" | python3 -c 'import json,sys; print(json.dumps([e for g in json.load(sys.stdin) for e in g]))' >"$work/all.json"
# Let the server finish its background compression pass so every request can
# state its length, as it would in steady operation.
sleep 2

# One warm-up fetch gives the package size for the static peer.
curl -fsS -o "$work/package.zip" -X POST -H 'Content-Type: application/json' --data-binary @"$work/all.json" "$url/zip"
pkg_bytes=$(stat -c %s "$work/package.zip")
game_bytes=$(du -sb "$work/sample/game" | cut -f1)

# Peer: one static file of the same size over loopback.
mkdir "$work/static"
mv "$work/package.zip" "$work/static/package.zip"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/static" >"$work/static.port" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 100); do
  port=$(grep -o 'port [0-9]*' "$work/static.port" | head -1 | cut -d' ' -f2 || true)
  [[ -n "$port" ]] && break
  sleep 0.05
done
curl -fsS -o /dev/null "http://127.0.0.1:$port/package.zip"  # warm the page cache
t0=$(now)
curl -fsS -o /dev/null "http://127.0.0.1:$port/package.zip"
t1=$(now)
static_rate=$(python3 -c "print($pkg_bytes / ($t1 - $t0))")

t0=$(now)
fetches=()
for i in $(seq 1 "$N"); do
  if [[ "$MODE" == update ]]; then
    mkdir -p "$work/inst$i"
    "$update_bin" --server="$url" --dir="$work/inst$i" >/dev/null 2>&1 &
  else
    curl -fsS -o /dev/null -X POST -H 'Content-Type: application/json' \
      --data-binary @"$work/all.json" "$url/zip" &
  fi
  fetches+=($!)
done
failed=0
for p in "${fetches[@]}"; do wait "$p" || failed=$((failed + 1)); done
((failed == 0)) || echo "warning: $failed of $N fetches failed" >&2
t1=$(now)
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
python3 - "$N" "$pkg_bytes" "$game_bytes" "$t0" "$t1" "$static_rate" "$peak_kb" "$MODE" <<'PY'
import sys
n, pkg, game, t0, t1, static, peak, mode = sys.argv[1:]
n, pkg, game, t0, t1, static, peak = int(n), int(pkg), int(game), float(t0), float(t1), float(static), int(peak)
agg = n * pkg / (t1 - t0)
print(f"game {game/2**20:.1f} MiB, package {pkg/2**20:.1f} MiB, {n} concurrent fetches ({mode})")
print(f"static single curl : {static/2**20:8.1f} MiB/s")
print(f"vorn-server x{n:<3}   : {agg/2**20:8.1f} MiB/s aggregate ({t1-t0:.2f} s)")
print(f"ratio              : {agg/static:.2f}")
print(f"server peak memory : {peak/1024:.1f} MiB (VmHWM)")
PY
