#!/usr/bin/env bash
# Installation of a package checked as a signed release's (every file hashed
# with SHA-256 while it is written and compared with the manifest, names and
# sizes matched before anything is written) against the same installation
# unchecked, into an empty directory each time.
# usage: bench/signed_install_bench.sh [total MiB, default 1024] [files, default 5000]
# VORN_BENCH=<driver> skips the build; RUNS sets the repetitions (the median
# of each counts; the two take turns within every repetition).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
FILES=${2:-5000}
RUNS=${RUNS:-5}

driver=$(bench_driver)
work=$(mktemp -d /tmp/vorn-bench-signed-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "sample: $FILES files, $SIZE_MB MiB in $work, $(nproc) cores"
"$(bench_python)" "$HERE/make_sample.py" "$work/game" "$work/manifest" "$SIZE_MB" "$FILES"
(cd "$work/game" && zip -q -r -6 "$work/GameUpdate.zip" .)
"$driver" digests "$work/game" "$work/manifest" "$work/digests"
echo "package: $(du -m "$work/GameUpdate.zip" | cut -f1) MiB"
bytes=$(du -sb "$work/game" | cut -f1)
cat "$work/GameUpdate.zip" >/dev/null

out="$work/out"
fresh='rm -rf "$out"; mkdir -p "$out"; sync'
run_plain() { "$driver" install "$work/GameUpdate.zip" "$out"; }
run_signed() { "$driver" install-signed "$work/GameUpdate.zip" "$out" "$work/digests"; }

# Both must install the unpacked tree.
for f in run_plain run_signed; do
  eval "$fresh"
  "$f"
  diff -r "$work/game" "$out" >/dev/null || { echo "$f: installed files differ" >&2; exit 1; }
done

echo "load average before: $(load_average)"
measure "$fresh" run_plain run_signed
echo "load average after:  $(load_average)"
row 22 "unchecked" run_plain
row 22 "SHA-256 checked" run_signed
echo "checked / unchecked: $(ratio "${wall[run_signed]}" "${wall[run_plain]}")x (goal <= 1.15x;" \
  "cpu $(ratio "${cpu[run_signed]}" "${cpu[run_plain]}")x)"
