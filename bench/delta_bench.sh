#!/usr/bin/env bash
# Release 1 -> release 2 of a signed game whose big file had about 3 % of its
# bytes changed, 200 KiB inserted and 50 KiB deleted: `vorn-update` fetches
# only the chunks it lacks from the release's chunk store. Prints the bytes
# fetched as a share of the file, and the whole update's time against
# `curl -o` of the big file alone, both through the same throttling proxy on
# loopback (50 MB/s by default; RATE_MBPS=0 for no limit).
# usage: bench/delta_bench.sh [big file MiB, default 512]
# VORN_TOOLS_BUILD=<build dir> skips the build; RUNS sets the repetitions.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-512}
RUNS=${RUNS:-3}
RATE_MBPS=${RATE_MBPS:-50}

build=$(tools_build vorn-server vorn-update vorn-release)
server_bin=$build/tools/vorn-server/vorn-server
update_bin=$build/tools/vorn-update/vorn-update
release_bin=$build/tools/vorn-release/vorn-release
py=$(bench_python)

work=$(mktemp -d /tmp/vorn-bench-delta-XXXXXX)
pids=()
url=""  # set by behind_relay
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The two releases' game folders: one big file and one small one.
"$py" - "$work" "$SIZE_MB" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
size = mib << 20
rng = random.Random(1)
def blob(n):
    # Half text-like (compresses), half random, as game archives mix.
    return bytes((b & 15) + 97 for b in rng.randbytes(n // 2)) + rng.randbytes(n - n // 2)
v1 = bytearray()
while len(v1) < size:
    v1 += blob(min(8 << 20, size - len(v1)))
v2 = bytearray(v1)
# About 3 % changed in 12 places, 200 KiB inserted, 50 KiB deleted.
step = size // 13
for k in range(1, 13):
    n = size * 3 // 100 // 12
    v2[k * step:k * step + n] = rng.randbytes(n)
del v2[size * 9 // 10:size * 9 // 10 + (50 << 10)]
v2[size // 3:size // 3] = rng.randbytes(200 << 10)
for rel, data, exe in (("v1", v1, b"game 1"), ("v2", v2, b"game 2")):
    os.makedirs(os.path.join(work, rel, "data"))
    open(os.path.join(work, rel, "data", "big.pak"), "wb").write(data)
    open(os.path.join(work, rel, "Ostrel.exe"), "wb").write(exe)
open(os.path.join(work, "groups.txt"), "w").write("[core]\nyes Ostrel.exe\n[data]\nyes data/**\n")
PY

"$release_bin" keygen --out="$work/k" >/dev/null
key=$(tail -1 "$work/k.pub")
for n in 1 2; do
  "$release_bin" make --root="$work/v$n" --groups="$work/groups.txt" --expires=30 --serial=$n \
    --product=ostrel --key="$work/k.key" --out="$work/rel$n" >/dev/null
done
if [ ! -d "$work/rel2/store" ]; then
  echo "vorn-release make wrote no chunk store in its release folder: nothing to measure" >&2
  exit 1
fi

# serve N: vorn-server with release N behind the relay; sets url.
serve() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
  "$server_bin" --root="$work/v$1" --groups="$work/groups.txt" --release="$work/rel$1" \
    --listen=127.0.0.1:0 >"$work/server.url" 2>"$work/server.log" &
  pids+=($!)
  local direct
  direct=$(wait_line "$work/server.url")
  # The server hashes the game and compresses the big file after it starts
  # listening; a player meets a server long past that.
  settled "${pids[0]}"
  behind_relay "$direct"
}

update() {
  # A failed run must say why, not end the script in silence (set -e).
  local rc=0
  "$update_bin" --json --server="$url" --dir="$work/inst" --release-key="$key" \
    --release-product=ostrel --release-state="$work/state-$1.json" >"$work/run.json" 2>>"$work/run.log" || rc=$?
  tail -1 "$work/run.json" | grep -q '"stage":"ready"' || {
    echo "update did not end ready (exit $rc)" >&2
    tail -3 "$work/run.json" >&2
    tail -5 "$work/run.log" >&2
    exit 1
  }
}

big=$(stat -c %s "$work/v2/data/big.pak")
declare -a t_delta t_curl
for ((r = 0; r < RUNS; r++)); do
  # Release 1 installed (not timed), then release 2 over it.
  rm -rf "$work/inst" "$work"/state-*.json
  serve 1
  update 1
  serve 2
  echo 0 >"$work/count"
  s=$(now_ns)
  update 1
  e=$(now_ns)
  t_delta+=($((e - s)))
  fetched=$(cat "$work/count")
  cmp -s "$work/inst/data/big.pak" "$work/v2/data/big.pak" || { echo "big file differs" >&2; exit 1; }
  # The peer: the package of the big file alone, as /check lists it, fetched
  # whole with curl through the same relay.
  record=$(curl -s "$url/check" | "$py" -c '
import json, sys
for group in json.load(sys.stdin):
    for f in group:
        if f["name"] == "data/big.pak":
            print(json.dumps([f]))')
  s=$(now_ns)
  curl -s -o "$work/curl.zip" -X POST -H 'Content-Type: application/json; charset=utf-8' \
    --data "$record" "$url/zip"
  e=$(now_ns)
  [ "$(stat -c %s "$work/curl.zip")" -ge $((big / 2)) ] || { echo "curl fetched no whole package: $(head -c 300 "$work/curl.zip")" >&2; exit 1; }
  t_curl+=($((e - s)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
md=$(median "${t_delta[@]}")
mc=$(median "${t_curl[@]}")
echo "big file: $big bytes; relay limit: ${RATE_MBPS} MB/s (0: none); runs: $RUNS"
awk -v f="$fetched" -v b="$big" 'BEGIN { printf "bytes fetched for release 2 (all of it, lists and small files too): %d = %.2f %% of the big file (goal <= 6 %%)\n", f, 100 * f / b }'
awk -v d="$md" -v c="$mc" 'BEGIN { printf "update to release 2: %.3f s; curl of the whole file: %.3f s; ratio %.3fx (goal <= 0.2x)\n", d / 1e9, c / 1e9, d / c }'
