#!/usr/bin/env bash
# Change detection with every entry marked "yes" (so every file is hashed),
# page cache warm, against one plain reader of the same files (one thread, one
# reused 1 MiB buffer, no hashing: bench/plain_reader.c). GNU cat is printed
# for reference only. The floor rows (bench/read_floor.c) show what this
# machine allows at best: as many threads as change detection has workers,
# reading in pieces, with and without the CRC-32.
# usage: bench/change_detection_bench.sh [total MiB, default 1024] [files, default 5000]
# VORN_BENCH=<driver> skips the build; RUNS sets the repetitions (the median
# of each counts; the programs take turns within every repetition).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
FILES=${2:-5000}
RUNS=${RUNS:-7}

driver=$(bench_driver)
reader=$(dirname "$driver")/plain_reader
floor=$(dirname "$driver")/read_floor
workers=$(($(nproc) < 8 ? $(nproc) : 8))
work=$(mktemp -d /tmp/vorn-bench-detect-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "sample: $FILES files, $SIZE_MB MiB in $work, $(nproc) cores, $workers workers"
"$(bench_python)" "$HERE/make_sample.py" "$work/game" "$work/manifest" "$SIZE_MB" "$FILES"
cut -f3 "$work/manifest" | sed "s|^|$work/game/|" | tr '\n' '\0' >"$work/list0"
bytes=$(du -sb "$work/game" | cut -f1)

# Warm the page cache and check that every file matches its CRC-32.
xargs -0 -a "$work/list0" cat >/dev/null
"$driver" detect "$work/game" "$work/manifest" 2>&1 | sed 's/^/check: /'

cat_files() { xargs -0 -a "$work/list0" cat; }
read_files() { "$reader" "$work/list0"; }
floor_read() { "$floor" "$workers" 0 256 "$work/list0"; }
floor_crc() { "$floor" "$workers" 1 256 "$work/list0"; }
detect() { "$driver" detect "$work/game" "$work/manifest"; }

echo "load average before: $(load_average)"
measure : cat_files read_files floor_read floor_crc detect
echo "load average after:  $(load_average)"
row 34 "cat to /dev/null (reference)" cat_files
row 34 "one plain reader" read_files
row 34 "floor: $workers threads, read only" floor_read
row 34 "floor: $workers threads, read + CRC-32" floor_crc
row 34 "change detection (all \"yes\")" detect
echo "change detection / plain reader: $(ratio "${wall[detect]}" "${wall[read_files]}")x" \
  "(goal <= 0.75x; cpu $(ratio "${cpu[detect]}" "${cpu[read_files]}")x)"
echo "floor read + CRC / plain reader: $(ratio "${wall[floor_crc]}" "${wall[read_files]}")x" \
  "(the best this machine allows)"
echo "change detection / floor:        $(ratio "${wall[detect]}" "${wall[floor_crc]}")x" \
  "(cpu $(ratio "${cpu[detect]}" "${cpu[floor_crc]}")x)"
echo "change detection / cat:          $(ratio "${wall[detect]}" "${wall[cat_files]}")x"
