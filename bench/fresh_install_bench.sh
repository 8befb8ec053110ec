#!/usr/bin/env bash
# A whole fresh install: vorn-update into an empty folder from vorn-server on
# loopback (version check, file list, change detection, download, install),
# against "curl -o package.zip && bsdtar -xf package.zip" of the same package
# from the same server, in the same run; and the peak memory (resident set) of
# vorn-update's whole run beside the package size.
# usage: bench/fresh_install_bench.sh [game MiB, default 1024] [files]
# Without a file count the game comes from tools/sample-game (a few dozen
# files, large media among them); with one, from bench/make_sample.py in
# three groups (many small files).
# VORN_TOOLS_BUILD=<build dir with tools> skips the build; RUNS sets the
# repetitions (the median counts).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
FILES=${2:-}
RUNS=${RUNS:-3}

build=$(tools_build vorn-server vorn-update nosync)
server_bin=$build/tools/vorn-server/vorn-server
update_bin=$build/tools/vorn-update/vorn-update

work=$(mktemp -d /tmp/vorn-bench-fresh-XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$FILES" ]; then
  "$(bench_python)" "$ROOT/tools/sample-game/make_sample_game.py" "$work/sample" --size-mb="$SIZE_MB" >/dev/null
else
  "$(bench_python)" "$HERE/make_sample.py" "$work/sample/game" "$work/manifest" "$SIZE_MB" "$FILES"
  printf '[one]\nyes data1/**\n[two]\nyes data2/**\n[three]\nyes data3/**\n' >"$work/sample/groups.txt"
fi
"$server_bin" --root="$work/sample/game" --groups="$work/sample/groups.txt" --listen=127.0.0.1:0 \
  >"$work/url" 2>"$work/server.log" &
server=$!
for _ in $(seq 1 200); do [[ -s "$work/url" ]] && break; sleep 0.05; done
url=$(head -1 "$work/url")
curl -fsS "$url/check" | "$(bench_python)" -c \
  'import json,sys; print(json.dumps([e for g in json.load(sys.stdin) for e in g]))' >"$work/all.json"
# Let the server finish its background compression pass, as in steady operation.
settled "$server"

out="$work/out"
fresh='rm -rf "$out" "$work/package.zip"; mkdir -p "$out"; sync'
run_peer() {
  curl -fsS -o "$work/package.zip" -X POST -H 'Content-Type: application/json' \
    --data-binary @"$work/all.json" "$url/zip" && bsdtar -xf "$work/package.zip" -C "$out" &&
    stat -c %s "$work/package.zip" >"$work/package.size"
}
run_vorn() { "$update_bin" --server="$url" --dir="$out" >/dev/null 2>"$work/update.log"; }
# The same work made durable: vorn-update syncs every file it installs, the
# peer leaves its gigabyte to the kernel's writeback. Each side is also timed
# the other way: the peer followed by a sync of the game's file system, and
# vorn-update with its syncs made no-ops.
run_peer_synced() { run_peer && sync -f "$out"; }
nosync_lib=$build/bench/libnosync.so
[[ -f $nosync_lib ]] || nosync_lib=""
run_vorn_unsynced() { LD_PRELOAD=$nosync_lib run_vorn; }

# Both must produce the served game; the first run of vorn-update also gives
# its peak memory.
eval "$fresh"
/usr/bin/time -f %M -o "$work/peak_kib" "$update_bin" --server="$url" --dir="$out" \
  >/dev/null 2>"$work/update.log" || { cat "$work/update.log" >&2; exit 1; }
rm -f "$out/GameUpdate.zip"
diff -r "$work/sample/game" "$out" >/dev/null || { echo "vorn-update's folder differs from the game" >&2; exit 1; }
game_bytes=$(du -sb "$work/sample/game" | cut -f1)

# Alternate the two so that a busy moment of the machine hits both alike.
echo "load average before: $(load_average)"
w_peer=() c_peer=() w_vorn=() c_vorn=() w_peer_s=() c_peer_s=() w_vorn_u=() c_vorn_u=()
for ((r = 0; r < RUNS; r++)); do
  take w_peer c_peer "$(timed "$fresh" run_peer)"
  take w_vorn c_vorn "$(timed "$fresh" run_vorn)"
  take w_peer_s c_peer_s "$(timed "$fresh" run_peer_synced)"
  if [[ -n $nosync_lib ]]; then take w_vorn_u c_vorn_u "$(timed "$fresh" run_vorn_unsynced)"; fi
done
echo "load average after:  $(load_average)"
m_peer=$(median "${w_peer[@]}") m_vorn=$(median "${w_vorn[@]}")
cm_peer=$(median "${c_peer[@]}") cm_vorn=$(median "${c_vorn[@]}")
package_bytes=$(cat "$work/package.size")
echo "game: $(awk -v b="$game_bytes" 'BEGIN { printf "%.0f MiB", b / 1048576 }') in $(find "$work/sample/game" -type f | wc -l) files, package $package_bytes bytes"
echo "curl -o + bsdtar -xf: ${m_peer} s ($(gbps "$game_bytes" "$m_peer") GB/s, cpu ${cm_peer} s)   runs: ${w_peer[*]}"
echo "vorn-update:          ${m_vorn} s ($(gbps "$game_bytes" "$m_vorn") GB/s, cpu ${cm_vorn} s)   runs: ${w_vorn[*]}"
echo "vorn-update / (curl + bsdtar): $(ratio "$m_vorn" "$m_peer")x (goal <= 0.45x; cpu $(ratio "$cm_vorn" "$cm_peer")x)"
m_peer_s=$(median "${w_peer_s[@]}")
echo "durable on both sides: curl + bsdtar + sync -f ${m_peer_s} s; vorn-update / that: $(ratio "$m_vorn" "$m_peer_s")x"
if ((${#w_vorn_u[@]})); then
  m_vorn_u=$(median "${w_vorn_u[@]}")
  echo "syncs off on both sides: vorn-update ${m_vorn_u} s; / (curl + bsdtar): $(ratio "$m_vorn_u" "$m_peer")x"
fi
awk -v k="$(cat "$work/peak_kib")" -v p="$package_bytes" 'BEGIN {
  printf "vorn-update peak memory: %.1f MiB for a package of %.0f MiB (goal < 32 MiB)\n", k / 1024, p / 1048576 }'
