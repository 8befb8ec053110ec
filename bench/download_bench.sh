#!/usr/bin/env bash
# Download of one package over loopback as the update run does it (POST /zip,
# streamed to GameUpdate.zip) against "curl -o" of the same URL and body.
# usage: bench/download_bench.sh [MiB, default 1024]
# VORN_DOWNLOAD_BENCH=<driver> skips the build; RUNS sets the repetitions (best counts).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
RUNS=${RUNS:-3}

driver=${VORN_DOWNLOAD_BENCH:-}
[ -n "$driver" ] || driver=$(bench_build download_bench)/bench/download_bench

work=$(mktemp -d /tmp/vorn-bench-download-XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Incompressible content, as a zip package mostly is.
bytes=$((SIZE_MB * 1024 * 1024))
head -c "$bytes" /dev/urandom >"$work/package.zip"
"$driver" serve "$work/package.zip" "$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"
mkdir -p "$work/out"
body='[{"name":"data/big.bin","size":'$bytes',"hash":0,"repeat":""}]'

fresh='rm -f "$work/out/GameUpdate.zip"'
run_vorn() { "$driver" fetch "$url" "$work/out" "$bytes"; }
run_curl() {
  curl -s -f -o "$work/out/GameUpdate.zip" -H 'Content-Type: application/json; charset=utf-8' \
    --data-binary "$body" "$url/zip"
}

# Both must deliver the package byte for byte.
eval "$fresh"; run_vorn
cmp -s "$work/package.zip" "$work/out/GameUpdate.zip" || { echo "download differs" >&2; exit 1; }
eval "$fresh"; run_curl
cmp -s "$work/package.zip" "$work/out/GameUpdate.zip" || { echo "curl download differs" >&2; exit 1; }

echo "package: $SIZE_MB MiB over loopback, best of $RUNS"
t_curl=$(best_of "$RUNS" "$fresh" run_curl)
t_vorn=$(best_of "$RUNS" "$fresh" run_vorn)
echo "curl -o: ${t_curl} s"
echo "download: ${t_vorn} s"
echo "download / curl -o: $(ratio "$t_vorn" "$t_curl")"
eval "$fresh"
peak=$(/usr/bin/time -f %M "$driver" fetch "$url" "$work/out" "$bytes" 2>&1 >/dev/null | tail -1)
echo "download peak memory: $((peak / 1024)) MiB"
