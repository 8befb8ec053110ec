#!/usr/bin/env bash
# Launcher start-up against its honest peer, in one run on one private X server:
#   - time from exec to the first painted frame of the page: vorn-launcher
#     (its real page, game folder already up to date) and startup_peer (a
#     minimal GTK + WebKitGTK window of the same size loading a blank page from
#     a custom URI scheme); median of ROUNDS alternating starts, and the ratio;
#   - memory of the whole process tree (web engine helpers included) after
#     IDLE seconds, by which the launcher's update run is at "ready".
# usage: bench/startup_bench.sh   (env: ROUNDS=7 IDLE=10 VORN_BENCH_SHELL_BUILD=dir
#        LAUNCHER_BEFORE=RRGGBB,... colours the launcher's window shows before its
#        page, when its background is not transparent)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
rounds=${ROUNDS:-7}
idle=${IDLE:-10}

if [ -z "${VORN_BENCH_IN_SESSION:-}" ]; then
  # VORN_BENCH_SHELL_BUILD: a build tree to use as it is configured (the
  # targets below are brought up to date); by default a Release tree of its own.
  build=$(shell_build vorn-launcher vorn-server vorn-update startup_peer startup_probe)
  VORN_BENCH_IN_SESSION=1 VORN_BENCH_SHELL_BUILD="$build" exec dbus-run-session -- "$0" "$@"
fi
build=$VORN_BENCH_SHELL_BUILD
py=$(bench_python)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
export XDG_RUNTIME_DIR="$tmp/run"
# Without a GPU render node the launcher turns WebKit's DMA-BUF renderer off
# (it would draw nothing); the peer gets the same renderer, or it would be
# timed on a slower path the launcher never takes.
if ! compgen -G '/dev/dri/renderD*' >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi
mkdir -p "$XDG_CONFIG_HOME" "$tmp/game"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# An update server and a game folder that is already up to date.
"$py" "$ROOT/tools/sample-game/make_sample_game.py" "$tmp/sample" --size-mb=2 >/dev/null
"$build/tools/vorn-server/vorn-server" --root="$tmp/sample/game" \
  --groups="$tmp/sample/groups.txt" --listen=127.0.0.1:0 >"$tmp/url" 2>"$tmp/server.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/url" ] && break; sleep 0.1; done
url=$(head -n1 "$tmp/url")
"$build/tools/vorn-update/vorn-update" --server="$url" --dir="$tmp/game" >/dev/null 2>&1

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
unset WAYLAND_DISPLAY

probe=$build/bench/startup_probe
launcher=("$build/vorn-launcher" "--server=$url" "--dir=$tmp/game")
launcher_before=${LAUNCHER_BEFORE:+--before=$LAUNCHER_BEFORE}
peer=("$build/bench/startup_peer")

# paint_ms [probe options] -- <program...>: exec to first page frame in ms.
paint_ms() { "$probe" "$@" | awk '/^paint_ms/ {print $2}'; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One unmeasured start each warms the page cache.
paint_ms -- "${peer[@]}" >/dev/null
paint_ms $launcher_before -- "${launcher[@]}" >/dev/null
: >"$tmp/peer.ms"
: >"$tmp/launcher.ms"
for ((i = 0; i < rounds; i++)); do
  paint_ms -- "${peer[@]}" >>"$tmp/peer.ms"
  paint_ms $launcher_before -- "${launcher[@]}" >>"$tmp/launcher.ms"
done
if grep -q timeout "$tmp/peer.ms" "$tmp/launcher.ms"; then
  echo "a start did not paint within the probe's time-out" >&2
  exit 1
fi
peer_ms=$(median <"$tmp/peer.ms")
launcher_ms=$(median <"$tmp/launcher.ms")

memory() { "$probe" --hold="$idle" "$@" | awk '/^pss_kib/ {printf "%.1f MiB PSS, %.1f MiB RSS, %d processes", $2 / 1024, $4 / 1024, $6}'; }
peer_mem=$(memory -- "${peer[@]}")
launcher_mem=$(memory $launcher_before -- "${launcher[@]}")

echo "start-up, exec to first painted page frame (median of $rounds, ms):"
echo "  vorn-launcher   $launcher_ms   ($(tr '\n' ' ' <"$tmp/launcher.ms"))"
echo "  startup_peer    $peer_ms   ($(tr '\n' ' ' <"$tmp/peer.ms"))"
echo "  ratio launcher/peer: $(ratio "$launcher_ms" "$peer_ms")   (goal <= 1.2)"
echo "memory after $idle s idle (whole process tree):"
echo "  vorn-launcher   $launcher_mem"
echo "  startup_peer    $peer_mem"
