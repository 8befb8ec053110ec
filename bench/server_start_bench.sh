#!/usr/bin/env bash
# vorn-server start-up on a game of many files: the first start (no kept
# index: every file hashed, on every core) against cksum over the same files
# with one plain reader per core, and a restart with the kept index (time to
# the first /check answer). Prints both, their ratio, and the peak memory.
#
# Usage: bench/server_start_bench.sh [BUILD_DIR]   (env: FILES=50000 FILE_KB=16)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
FILES="${FILES:-50000}"
FILE_KB="${FILE_KB:-16}"
server_bin="$build/tools/vorn-server/vorn-server"
[[ -x "$server_bin" ]] || { echo "build vorn-server first ($server_bin)" >&2; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  [[ -n "${KEEP:-}" ]] && cp "$work/server.log" /tmp/start_bench.log; rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
cores=$(nproc)

# FILES files of FILE_KB KiB in folders of 500, half text-like, half noise.
python3 - "$work/game" "$FILES" "$FILE_KB" <<'PY'
import os, sys
dst, n, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = os.urandom(kb * 1024)
for i in range(n):
    d = os.path.join(dst, "data%03d" % (i // 500))
    os.makedirs(d, exist_ok=True)
    body = (("line %d of file %d\n" % (i, i)) * (kb * 64))[: kb * 1024].encode() if i % 2 else rnd[i % 97:] + rnd[: i % 97]
    with open(os.path.join(d, "f%06d.dat" % i), "wb") as f:
        f.write(body)
PY
sleep 2.5  # files written in the last 2 s are not kept in the index
sync
game_bytes=$(du -sb "$work/game" | cut -f1)

# Both read from the page cache: one warm-up pass first.
find "$work/game" -type f -print0 | xargs -0 -P "$cores" -n 500 cat >/dev/null
t0=$(now)
find "$work/game" -type f -print0 | xargs -0 -P "$cores" -n 500 cksum >/dev/null
t1=$(now)
cksum_s=$(python3 -c "print($t1 - $t0)")

# start_server: sets took to the seconds from start to the first /check answered 200.
start_server() {
  : >"$work/url"
  local t0 t1 url
  t0=$(now)
  "$server_bin" --root="$work/game" --listen=127.0.0.1:0 --cache-dir="$work/cache" \
    >"$work/url" 2>>"$work/server.log" &
  pid=$!
  for _ in $(seq 1 60000); do [[ -s "$work/url" ]] && break; sleep 0.01; done
  url=$(head -1 "$work/url")
  until curl -fsS -o /dev/null "$url/check" 2>/dev/null; do sleep 0.01; done
  t1=$(now)
  took=$(python3 -c "print($t1 - $t0)")
}
stop_server() {
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

start_server
cold_s=$took
stop_server
cold_peak=$peak
start_server
warm_s=$took
stop_server
warm_peak=$peak

python3 - "$FILES" "$game_bytes" "$cksum_s" "$cold_s" "$warm_s" "$cold_peak" "$warm_peak" "$cores" <<'PY'
import sys
n, game, ck, cold, warm, cpeak, wpeak, cores = sys.argv[1:]
n, game, ck, cold, warm = int(n), int(game), float(ck), float(cold), float(warm)
cpeak, wpeak = int(cpeak), int(wpeak)
print(f"{n} files, {game/2**20:.0f} MiB, {cores} cores, page cache warm")
print(f"cksum, one reader per core : {ck:7.2f} s ({game/2**20/ck:.0f} MiB/s)")
print(f"first start (no index)     : {cold:7.2f} s to the first /check ({game/2**20/cold:.0f} MiB/s)")
print(f"ratio to cksum             : {ck/cold:.2f} (goal >= 0.8)")
print(f"restart with kept index    : {warm:7.2f} s to the first /check (goal <= 2)")
print(f"peak memory                : {cpeak/1024:.1f} MiB first start, {wpeak/1024:.1f} MiB restart "
      f"({cpeak*1024/n:.0f} bytes per file)")
PY
