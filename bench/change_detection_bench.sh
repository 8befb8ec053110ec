#!/usr/bin/env bash
# Change detection with every entry marked "yes" (so every file is hashed),
# page cache warm, against one plain reader of the same files (one thread, one
# reused 1 MiB buffer, no hashing: bench/plain_reader.c). GNU cat is printed
# for reference only.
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
work=$(mktemp -d /tmp/vorn-bench-detect-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "sample: $FILES files, $SIZE_MB MiB in $work, $(nproc) cores"
"$(bench_python)" "$HERE/make_sample.py" "$work/game" "$work/manifest" "$SIZE_MB" "$FILES"
cut -f3 "$work/manifest" | sed "s|^|$work/game/|" | tr '\n' '\0' >"$work/list0"
bytes=$(du -sb "$work/game" | cut -f1)

# Warm the page cache and check that every file matches its CRC-32.
xargs -0 -a "$work/list0" cat >/dev/null
"$driver" detect "$work/game" "$work/manifest" 2>&1 | sed 's/^/check: /'

cat_files() { xargs -0 -a "$work/list0" cat >/dev/null; }
read_files() { "$reader" "$work/list0" 2>/dev/null; }
detect() { "$driver" detect "$work/game" "$work/manifest" 2>/dev/null; }

t_cat=() t_read=() t_detect=()
for ((r = 0; r < RUNS; r++)); do
  t_cat+=("$(best_of 1 : cat_files)")
  t_read+=("$(best_of 1 : read_files)")
  t_detect+=("$(best_of 1 : detect)")
done
m_cat=$(median "${t_cat[@]}")
m_read=$(median "${t_read[@]}")
m_detect=$(median "${t_detect[@]}")
line() { printf '%-30s %7s s  %6s GB/s   runs: %s\n' "$1" "$2" "$(gbps "$bytes" "$2")" "$3"; }
line "cat to /dev/null (reference)" "$m_cat" "${t_cat[*]}"
line "one plain reader" "$m_read" "${t_read[*]}"
line "change detection (all \"yes\")" "$m_detect" "${t_detect[*]}"
echo "change detection / plain reader: $(ratio "$m_detect" "$m_read")x (goal <= 0.75x)"
echo "change detection / cat:          $(ratio "$m_detect" "$m_cat")x"
