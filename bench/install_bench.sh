#!/usr/bin/env bash
# Installation of a package made by Info-ZIP "zip -6" into an empty directory,
# against "unzip -o -q" and "bsdtar -xf" of the same package.
# usage: bench/install_bench.sh [total MiB, default 1024] [files, default 5000]
# VORN_BENCH=<driver> skips the build; RUNS sets the repetitions (best counts).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
FILES=${2:-5000}
RUNS=${RUNS:-3}

driver=$(bench_driver)
work=$(mktemp -d /tmp/vorn-bench-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "sample: $FILES files, $SIZE_MB MiB in $work"
"$(bench_python)" "$HERE/make_sample.py" "$work/game" "$work/manifest" "$SIZE_MB" "$FILES"
(cd "$work/game" && zip -q -r -6 "$work/GameUpdate.zip" .)
echo "package: $(du -m "$work/GameUpdate.zip" | cut -f1) MiB"
rm -rf "$work/game"
cat "$work/GameUpdate.zip" >/dev/null

out="$work/out"
# Each run starts from an empty directory with earlier writes flushed.
fresh='rm -rf "$out"; mkdir -p "$out"; sync'

run_unzip() { unzip -o -q "$work/GameUpdate.zip" -d "$out"; }
run_bsdtar() { bsdtar -xf "$work/GameUpdate.zip" -C "$out"; }
run_vorn() { "$driver" install "$work/GameUpdate.zip" "$out"; }

# The installed tree must match what unzip produces.
eval "$fresh"
run_vorn
mv "$out" "$work/check"
eval "$fresh"
run_unzip
diff -r "$work/check" "$out" >/dev/null || { echo "installed files differ from unzip's" >&2; exit 1; }
rm -rf "$work/check"

t_unzip=$(best_of "$RUNS" "$fresh" run_unzip)
t_bsdtar=$(best_of "$RUNS" "$fresh" run_bsdtar)
t_vorn=$(best_of "$RUNS" "$fresh" run_vorn)
echo "unzip -o -q: ${t_unzip} s"
echo "bsdtar -xf:  ${t_bsdtar} s"
echo "installer:   ${t_vorn} s"
echo "unzip / installer: $(ratio "$t_unzip" "$t_vorn")x faster (goal >= 4x)"
echo "installer / bsdtar: $(ratio "$t_vorn" "$t_bsdtar")x (goal <= 1.0x)"
