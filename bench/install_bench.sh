#!/usr/bin/env bash
# Installation of a package made by Info-ZIP "zip -6" into an empty directory,
# against "unzip -o -q" and "bsdtar -xf" of the same package, and against the
# write floor: "cp -r" of the unpacked tree (page cache warm); and against
# itself with fsync and fdatasync made no-ops (LD_PRELOAD of libnosync.so),
# which is the installer as it was before it synced each file to the disk.
# usage: bench/install_bench.sh [total MiB, default 1024] [files, default 5000]
# VORN_BENCH=<driver> skips the build; RUNS sets the repetitions (the median
# of each counts; the tools take turns within every repetition).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${1:-1024}
FILES=${2:-5000}
RUNS=${RUNS:-5}

driver=$(bench_driver)
work=$(mktemp -d /tmp/vorn-bench-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "sample: $FILES files, $SIZE_MB MiB in $work, $(nproc) cores"
"$(bench_python)" "$HERE/make_sample.py" "$work/game" "$work/manifest" "$SIZE_MB" "$FILES"
(cd "$work/game" && zip -q -r -6 "$work/GameUpdate.zip" .)
echo "package: $(du -m "$work/GameUpdate.zip" | cut -f1) MiB"
bytes=$(du -sb "$work/game" | cut -f1)
cat "$work/GameUpdate.zip" >/dev/null
xargs -0 -a <(cut -f3 "$work/manifest" | sed "s|^|$work/game/|" | tr '\n' '\0') cat >/dev/null

out="$work/out"
# Each run starts from an empty directory with earlier writes flushed.
fresh='rm -rf "$out"; mkdir -p "$out"; sync'

run_unzip() { unzip -o -q "$work/GameUpdate.zip" -d "$out"; }
run_bsdtar() { bsdtar -xf "$work/GameUpdate.zip" -C "$out"; }
run_cp() { cp -r "$work/game/." "$out/"; }
run_vorn() { "$driver" install "$work/GameUpdate.zip" "$out"; }
nosync=$(dirname "$driver")/libnosync.so
run_vorn_nosync() { LD_PRELOAD="$nosync" "$driver" install "$work/GameUpdate.zip" "$out"; }

# The installed tree must match the unpacked one.
eval "$fresh"
run_vorn
diff -r "$work/game" "$out" >/dev/null || { echo "installed files differ from the originals" >&2; exit 1; }

echo "load average before: $(load_average)"
measure "$fresh" run_unzip run_bsdtar run_cp run_vorn run_vorn_nosync
echo "load average after:  $(load_average)"
row 14 "unzip -o -q" run_unzip
row 14 "bsdtar -xf" run_bsdtar
row 14 "cp -r (floor)" run_cp
row 14 "installer" run_vorn
row 14 "no syncs" run_vorn_nosync
both() { echo "$(ratio "${wall[$1]}" "${wall[$2]}")x"; }
echo "installer / bsdtar: $(both run_vorn run_bsdtar) (goal <= 0.35x; cpu $(ratio "${cpu[run_vorn]}" "${cpu[run_bsdtar]}")x)"
echo "installer / cp -r:  $(both run_vorn run_cp) (goal <= 3x)"
echo "installer / unzip:  $(both run_vorn run_unzip)"
echo "installer / no syncs: $(both run_vorn run_vorn_nosync) (goal <= 1.2x; cpu $(ratio "${cpu[run_vorn]}" "${cpu[run_vorn_nosync]}")x)"
echo "installer: $(ratio "${cpu[run_vorn]}" "${wall[run_vorn]}") cores busy on average"
