#!/usr/bin/env bash
# Change detection with every entry marked "yes" (so every file is hashed),
# page cache warm, against cat of the same files to /dev/null.
# usage: bench/change_detection_bench.sh [total MiB, default 1024] [files, default 5000]
# VORN_BENCH=<driver> skips the build; RUNS sets the repetitions (best counts).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
FILES=${2:-5000}
RUNS=${RUNS:-5}

driver=$(bench_driver)
work=$(mktemp -d /tmp/vorn-bench-detect-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "sample: $FILES files, $SIZE_MB MiB in $work"
"$(bench_python)" "$HERE/make_sample.py" "$work/game" "$work/manifest" "$SIZE_MB" "$FILES"
cut -f3 "$work/manifest" | sed "s|^|$work/game/|" | tr '\n' '\0' >"$work/list0"

# Warm the page cache and check that every file matches its CRC-32.
xargs -0 -a "$work/list0" cat >/dev/null
"$driver" detect "$work/game" "$work/manifest" 2>&1 | sed 's/^/check: /'

cat_files() { xargs -0 -a "$work/list0" cat >/dev/null; }
detect() { "$driver" detect "$work/game" "$work/manifest" 2>/dev/null; }
# cat allocates its buffer anew for every file, which costs a lot on some
# virtual machines; a single reader with one reused buffer shows the bare copy.
read_files() { "$driver" read "$work/game" "$work/manifest" 2>/dev/null; }

t_cat=$(best_of "$RUNS" : cat_files)
t_read=$(best_of "$RUNS" : read_files)
t_detect=$(best_of "$RUNS" : detect)
echo "cat to /dev/null:             ${t_cat} s"
echo "one reader, reused buffer:    ${t_read} s"
echo "change detection (all \"yes\"): ${t_detect} s"
echo "change detection / cat: $(ratio "$t_detect" "$t_cat")x (goal <= 1.0x)"
echo "change detection / one reader: $(ratio "$t_detect" "$t_read")x"
