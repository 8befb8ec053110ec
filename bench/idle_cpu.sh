#!/usr/bin/env bash
# What the launcher costs while it only waits: the CPU of its whole process
# tree (the launcher and WebKit's helper processes) over SECONDS at "ready",
# where START GAME's glow breathes, against the same launcher at "error"
# (server unreachable, nothing moves on the page) as the peer. Both on one
# private X server, from /proc/<pid>/stat (utime + stime) and the context
# switches of every thread, taken at the start and the end of the window.
# usage: bench/idle_cpu.sh   (env: SECONDS_IDLE=60 SETTLE=10
#        VORN_BENCH_SHELL_BUILD=<build dir> (default: a Release tree of its own)
#        OTHER_LAUNCHER=<vorn-launcher> also measures that build at "ready"
#        SHOTS=<folder> keeps a screenshot of each window measured)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
idle=${SECONDS_IDLE:-60}
settle=${SETTLE:-10}

if [ -z "${VORN_BENCH_IN_SESSION:-}" ]; then
  build=$(shell_build vorn-launcher vorn-server vorn-update)
  VORN_BENCH_IN_SESSION=1 VORN_BENCH_SHELL_BUILD="$build" exec dbus-run-session -- "$0" "$@"
fi
build=$VORN_BENCH_SHELL_BUILD
py=$(bench_python)

tmp=$(mktemp -d)
pids=()
launcher_pid=""
stop_launcher() {
  if [ -n "$launcher_pid" ]; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
    launcher_pid=""
  fi
}
cleanup() {
  stop_launcher
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
export XDG_RUNTIME_DIR="$tmp/run"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export NO_AT_BRIDGE=1
if ! compgen -G '/dev/dri/renderD*' >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi
mkdir -p "$XDG_CONFIG_HOME" "$tmp/game"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The sample game served by vorn-server, and a game folder already up to date.
"$py" "$ROOT/tools/sample-game/make_sample_game.py" "$tmp/sample" --size-mb=2 >/dev/null
"$build/tools/vorn-server/vorn-server" --root="$tmp/sample/game" --groups="$tmp/sample/groups.txt" \
  --info="$tmp/sample/info.json" --listen=127.0.0.1:0 >"$tmp/url" 2>"$tmp/server.log" &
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

# The process and all its descendants.
tree() {
  local all=" $1 " grew=1
  while ((grew)); do
    grew=0
    for st in /proc/[0-9]*/stat; do
      local line pid ppid
      line=$(<"$st") 2>/dev/null || continue
      pid=${line%% *}
      read -r _ ppid _ <<<"${line##*) }"
      if [[ $all == *" $ppid "* && $all != *" $pid "* ]]; then
        all+="$pid "
        grew=1
      fi
    done
  done
  echo "$all"
}

# sample PIDS...: "pid name ticks switches" per process (ticks: utime + stime;
# switches: voluntary and involuntary of all its threads).
sample() {
  local p
  for p; do
    local line rest name ticks sw
    line=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    name=${line#*(}
    name=${name%%)*}
    rest=${line##*) }
    # Fields after the name: state is 3, utime 14, stime 15 (1-based in stat).
    ticks=$(awk '{ print $12 + $13 }' <<<"$rest")
    sw=$(cat /proc/"$p"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }')
    echo "$p $name $ticks $sw"
  done
}

hz=$(getconf CLK_TCK)

# measure LABEL LAUNCHER [ARGS...]: starts the launcher, waits for its window
# and SETTLE seconds, then measures its tree over the idle window.
declare -A percent
measure_launcher() {
  local label=$1
  shift
  "$@" >"$tmp/$label.log" 2>&1 &
  launcher_pid=$!
  local win=""
  for _ in $(seq 600); do
    win=$(xdotool search --onlyvisible --name '^Vorn Launcher$' 2>/dev/null | head -n1) || true
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { cat "$tmp/$label.log" >&2; echo "$label: no window" >&2; exit 1; }
  sleep "$settle"
  local procs
  procs=$(tree "$launcher_pid")
  # shellcheck disable=SC2086 # a list of process ids
  sample $procs >"$tmp/$label.a"
  sleep "$idle"
  # shellcheck disable=SC2086
  sample $procs >"$tmp/$label.b"
  if [ -n "${SHOTS:-}" ]; then
    mkdir -p "$SHOTS"
    import -window root "$SHOTS/idle-$label.png" 2>/dev/null || true
  fi
  stop_launcher
  percent[$label]=$(awk -v hz="$hz" -v t="$idle" '
    NR == FNR { a[$1] = $3; s[$1] = $4; next }
    ($1 in a) {
      d = ($3 - a[$1]) / hz / t * 100; cs = ($4 - s[$1]) / t
      total += d; sw += cs
      printf "    %-22s %6.1f %% of a core  %7.0f switches/s\n", $2, d, cs > "/dev/stderr"
    }
    END { printf "%.1f %.0f", total, sw }' "$tmp/$label.a" "$tmp/$label.b" 2>"$tmp/$label.rows")
}

launcher=("$build/vorn-launcher" "--server=$url" "--dir=$tmp/game")
echo "load average before: $(load_average)"
measure_launcher ready "${launcher[@]}"
measure_launcher error "$build/vorn-launcher" "--server=http://127.0.0.1:1/download" "--dir=$tmp/game"
if [ -n "${OTHER_LAUNCHER:-}" ]; then
  measure_launcher other "$OTHER_LAUNCHER" "--server=$url" "--dir=$tmp/game"
fi
echo "load average after:  $(load_average)"

show() {
  local label=$1 text=$2
  read -r pct sw <<<"${percent[$label]}"
  printf '%-36s %6s %% of one core  %6s switches/s\n' "$text" "$pct" "$sw"
  cat "$tmp/$label.rows"
}
echo "CPU of the launcher's process tree over $idle s (after $settle s to settle):"
show ready "at \"ready\" (START GAME glowing)"
show error "at \"error\" (peer: nothing moves)"
[ -n "${OTHER_LAUNCHER:-}" ] && show other "other launcher at \"ready\""
read -r ready_pct _ <<<"${percent[ready]}"
read -r error_pct _ <<<"${percent[error]}"
echo "ready - error: $(awk -v a="$ready_pct" -v b="$error_pct" 'BEGIN { printf "%.1f", a - b }') % of one core (goal: ready <= 3 %)"
