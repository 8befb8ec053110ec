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

echo "load average before: $(load_average)"
names=(unzip bsdtar cp vorn)
for n in "${names[@]}"; do declare -a "w_$n=()" "c_$n=()"; done
for ((r = 0; r < RUNS; r++)); do
  take w_unzip c_unzip "$(timed "$fresh" run_unzip)"
  take w_bsdtar c_bsdtar "$(timed "$fresh" run_bsdtar)"
  take w_cp c_cp "$(timed "$fresh" run_cp)"
  take w_vorn c_vorn "$(timed "$fresh" run_vorn)"
done
echo "load average after:  $(load_average)"
declare -A wall cpu
for n in "${names[@]}"; do
  declare -n W="w_$n" C="c_$n"
  wall[$n]=$(median "${W[@]}")
  cpu[$n]=$(median "${C[@]}")
done
line() {
  local -n W="w_$2"
  printf '%-14s %7s s  %6s GB/s  cpu %6s s   runs: %s\n' "$1" "${wall[$2]}" \
    "$(gbps "$bytes" "${wall[$2]}")" "${cpu[$2]}" "${W[*]}"
}
line "unzip -o -q" unzip
line "bsdtar -xf" bsdtar
line "cp -r (floor)" cp
line "installer" vorn
both() { echo "$(ratio "${wall[$1]}" "${wall[$2]}")x"; }
echo "installer / bsdtar: $(both vorn bsdtar) (goal <= 0.35x; cpu $(ratio "${cpu[vorn]}" "${cpu[bsdtar]}")x)"
echo "installer / cp -r:  $(both vorn cp) (goal <= 3x)"
echo "installer / unzip:  $(both vorn unzip)"
echo "installer: $(ratio "${cpu[vorn]}" "${wall[vorn]}") cores busy on average"
