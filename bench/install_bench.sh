#!/usr/bin/env bash
# Installation of a package made by Info-ZIP "zip -6" into an empty directory,
# against "unzip -o -q" and "bsdtar -xf" of the same package, and against the
# write floor: "cp -r" of the unpacked tree (page cache warm).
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

# The installed tree must match the unpacked one.
eval "$fresh"
run_vorn
diff -r "$work/game" "$out" >/dev/null || { echo "installed files differ from the originals" >&2; exit 1; }

t_unzip=() t_bsdtar=() t_cp=() t_vorn=()
for ((r = 0; r < RUNS; r++)); do
  t_unzip+=("$(best_of 1 "$fresh" run_unzip)")
  t_bsdtar+=("$(best_of 1 "$fresh" run_bsdtar)")
  t_cp+=("$(best_of 1 "$fresh" run_cp)")
  t_vorn+=("$(best_of 1 "$fresh" run_vorn)")
done
m_unzip=$(median "${t_unzip[@]}")
m_bsdtar=$(median "${t_bsdtar[@]}")
m_cp=$(median "${t_cp[@]}")
m_vorn=$(median "${t_vorn[@]}")
line() { printf '%-14s %7s s  %6s GB/s   runs: %s\n' "$1" "$2" "$(gbps "$bytes" "$2")" "$3"; }
line "unzip -o -q" "$m_unzip" "${t_unzip[*]}"
line "bsdtar -xf" "$m_bsdtar" "${t_bsdtar[*]}"
line "cp -r (floor)" "$m_cp" "${t_cp[*]}"
line "installer" "$m_vorn" "${t_vorn[*]}"
echo "installer / bsdtar: $(ratio "$m_vorn" "$m_bsdtar")x (goal <= 0.35x)"
echo "installer / cp -r:  $(ratio "$m_vorn" "$m_cp")x (goal <= 3x)"
echo "installer / unzip:  $(ratio "$m_vorn" "$m_unzip")x"
