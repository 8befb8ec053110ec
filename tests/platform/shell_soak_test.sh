#!/usr/bin/env bash
# The launcher stays up under use: against a real vorn-server it installs the
# sample game, then lives for at least 90 s while the page is used (pointer
# moves, the close-on-start switch clicked, second starts handed over). At the
# end it must still run, still answer the page (a click still saves the
# setting) and close with status 0, and its error output must hold no
# sanitizer report. Built with the sanitizers, this is the check that no
# false report from inside the web engine ends it.
#
# usage: shell_soak_test.sh <vorn-launcher> <vorn-server> <make_sample_game.py> <x11_close> [seconds]
set -uo pipefail

launcher=${1:?launcher path}
server=${2:?vorn-server path}
make_game=${3:?make_sample_game.py path}
closer=${4:?x11_close path}
seconds=${5:-90}

if [ -z "${VORN_SOAK_IN_SESSION:-}" ]; then
  VORN_SOAK_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
pids=()
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/launcher.err "$tmp"/server.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_CONFIG_HOME" "$tmp/game"
mkdir -m 700 "$XDG_RUNTIME_DIR"
settings="$XDG_CONFIG_HOME/VornLauncher/settings.json"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# ---- update server with the sample game ----
python3 "$make_game" "$tmp/sample" --size-mb=2 >/dev/null || fail "sample game not made"
"$server" --root="$tmp/sample/game" --groups="$tmp/sample/groups.txt" --listen=127.0.0.1:0 \
  >"$tmp/server.url" 2>"$tmp/server.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$tmp/server.url" ] && break
  sleep 0.1
done
url=$(head -n1 "$tmp/server.url")
[ -n "$url" ] || fail "vorn-server did not start"

# ---- private X server ----
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.2
done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"
unset WAYLAND_DISPLAY

args=("--server=$url" "--dir=$tmp/game")
started=$(date +%s)
"$launcher" "${args[@]}" >"$tmp/launcher.out" 2>"$tmp/launcher.err" &
launcher_pid=$!
wid=""
for _ in $(seq 240); do
  wid=$(xdotool search --onlyvisible --name '^Vorn Launcher$' 2>/dev/null | head -n1)
  [ -n "$wid" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "launcher ended before its window appeared"
  sleep 0.25
done
[ -n "$wid" ] || fail "no launcher window"

# The update run installs the game.
for _ in $(seq 240); do
  diff -rq "$tmp/sample/game" "$tmp/game" >/dev/null 2>&1 && break
  sleep 0.25
done
diff -rq "$tmp/sample/game" "$tmp/game" >/dev/null || fail "the game was not installed"

read -r wx wy <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
# click_switch: toggles close-on-start; prints the saved value once it changed.
click_switch() {
  local before
  before=$(cat "$settings" 2>/dev/null)
  xdotool mousemove $((wx + 715)) $((wy + 512)) click 1
  for _ in $(seq 100); do
    local now
    now=$(cat "$settings" 2>/dev/null)
    [ -n "$now" ] && [ "$now" != "$before" ] && { echo "$now"; return 0; }
    sleep 0.1
  done
  return 1
}

# ---- use the page until the time is up ----
round=0
while [ $(($(date +%s) - started)) -lt "$seconds" ]; do
  kill -0 "$launcher_pid" 2>/dev/null || fail "launcher ended after $(($(date +%s) - started)) s"
  round=$((round + 1))
  for x in 100 300 500 700 900; do
    xdotool mousemove $((wx + x)) $((wy + 100 + (round * 37) % 400))
    sleep 0.1
  done
  click_switch >/dev/null || fail "round $round: the page did not save the setting"
  if [ $((round % 5)) -eq 0 ]; then
    timeout 60 "$launcher" "${args[@]}" >/dev/null 2>"$tmp/second.err" ||
      fail "round $round: a second start failed"
  fi
  sleep 1
done

# ---- still alive and answering ----
kill -0 "$launcher_pid" 2>/dev/null || fail "launcher ended at the end of the run"
saved=$(click_switch) || fail "after $seconds s the page no longer saves the setting"
grep -Eq '"closeOnStart": (true|false)' <<<"$saved" || fail "unexpected settings file: $saved"
"$closer" "$wid" || fail "could not close the window"
for _ in $(seq 120); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.25
done
kill -0 "$launcher_pid" 2>/dev/null && fail "launcher still runs 30 s after its window was closed"
wait "$launcher_pid"
rc=$?
launcher_pid=""
[ "$rc" -eq 0 ] || fail "launcher ended with status $rc, want 0"
if grep -Eq 'runtime error|AddressSanitizer|UndefinedBehaviorSanitizer' "$tmp/launcher.err"; then
  fail "sanitizer report in the launcher's output"
fi
echo "shell soak: alive and answering after $(($(date +%s) - started)) s, $round rounds"
