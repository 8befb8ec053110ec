#!/usr/bin/env bash
# End-to-end check of the real launcher on a private X server and D-Bus session:
#   - without a display it prints one "YYYY/MM/DD HH:MM:SS <error>" line and exits 1;
#   - it opens one window "Vorn Launcher" of 960 x 540;
#   - docks can group the window with the desktop entry whatever the program's
#     file is called: its WM_CLASS class is the entry's StartupWMClass and its
#     application id (Wayland's app_id, seen under a headless weston when
#     installed) is the entry's file id;
#   - GApplication's own options on the command line change nothing;
#   - a second start exits 0 at once and the first keeps running with its one window;
#   - without a session bus a second start still finds the first (lock file in
#     $XDG_RUNTIME_DIR) and exits 0 with one log line;
#   - closing the window (WM_DELETE_WINDOW, as a window manager sends it) ends it with 0.
#
# usage: shell_e2e_test.sh <vorn-launcher> <x11_close>
# Waits are generous and polled, so a slow two-core machine passes too.
set -uo pipefail

launcher=${1:?launcher path}
closer=${2:?x11_close path}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

# Everything below runs inside a private session bus.
if [ -z "${VORN_E2E_IN_SESSION:-}" ]; then
  VORN_E2E_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
xvfb_pid=""
first_pid=""
weston_pid=""
wayland_pid=""
cleanup() {
  [ -n "$first_pid" ] && kill "$first_pid" 2>/dev/null
  [ -n "$wayland_pid" ] && kill "$wayland_pid" 2>/dev/null
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
dump() {
  [ -s "$1" ] && { echo "--- $1" >&2; tail -n 40 "$1" >&2; }
}

# A server URL that refuses at once, a private settings folder, a game folder.
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_CONFIG_HOME" "$tmp/game"
mkdir -m 700 "$XDG_RUNTIME_DIR"
args=(--server=http://127.0.0.1:9/download "--dir=$tmp/game")
# WebKit and GTK under the sanitizers allocate freely; leaks there are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# ---- no display ----
env -u DISPLAY -u WAYLAND_DISPLAY "$launcher" "${args[@]}" >"$tmp/nodisplay.out" 2>"$tmp/nodisplay.err"
rc=$?
[ "$rc" -eq 1 ] || fail "no display: exit status $rc, want 1"
lines=$(wc -l <"$tmp/nodisplay.err")
[ "$lines" -eq 1 ] || fail "no display: $lines lines on stderr, want 1"
grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .+$' "$tmp/nodisplay.err" ||
  fail "no display: log line has the wrong form: $(cat "$tmp/nodisplay.err")"

# ---- private X server ----
# An X server that just exited can still remove the socket of a new one on
# the same display number; a server nobody can reach is replaced.
for attempt in 1 2 3; do
  rm -f "$tmp/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.2
  done
  [ -s "$tmp/display" ] || { dump "$tmp/xvfb.log"; echo "FAIL: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$tmp/display")"
  xdpyinfo >/dev/null 2>&1 && break
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true
  sleep 1
done
unset WAYLAND_DISPLAY

# Window ids whose title is exactly "Vorn Launcher" and that are mapped.
launcher_windows() {
  xdotool search --onlyvisible --name '^Vorn Launcher$' 2>/dev/null
}

# ---- first start, with options GApplication would take for its own, under
# another file name (as a copy shipped in a game folder may be) ----
ln -s "$launcher" "$tmp/Launcher"
"$tmp/Launcher" "${args[@]}" --gapplication-service --help-all >"$tmp/first.out" 2>"$tmp/first.err" &
first_pid=$!
wid=""
for _ in $(seq 240); do
  wid=$(launcher_windows | head -n1)
  [ -n "$wid" ] && break
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.25
done
if [ -z "$wid" ]; then
  dump "$tmp/first.err"
  echo "FAIL: no window titled \"Vorn Launcher\" appeared" >&2
  exit 1
fi
geometry=$(xwininfo -id "$wid")
width=$(awk '/^ *Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^ *Height:/ {print $2}' <<<"$geometry")
[ "$width" = 960 ] && [ "$height" = 540 ] || fail "window is ${width}x${height}, want 960x540"
# Centred on the 1280 x 800 screen.
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
[ "$x" = 160 ] && [ "$y" = 130 ] || fail "window at $x,$y, want centred at 160,130"
# Undecorated: the toolkit asks for no frame through _MOTIF_WM_HINTS.
xprop -id "$wid" _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0, 0x0' ||
  fail "window asks for decorations: $(xprop -id "$wid" _MOTIF_WM_HINTS)"

# ---- what docks group the window by, against the packaging's own files ----
want_class=$(sed -n 's/^StartupWMClass=//p' "$source_dir/packaging/vorn-launcher.desktop.in")
want_id=$(sed -n 's/^set(VORN_DESKTOP_ID "\(.*\)")$/\1/p' "$source_dir/cmake/packaging.cmake")
[ -n "$want_class" ] && [ -n "$want_id" ] || fail "no StartupWMClass or desktop id in the packaging files"
# WM_CLASS(STRING) = "<name>", "<class>"
class=$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = ".*", "\(.*\)"$/\1/p')
[ "$class" = "$want_class" ] || fail "WM_CLASS class is \"$class\", want StartupWMClass \"$want_class\""
# The GApplication id, which GTK names here on X11.
app_id=$(xprop -id "$wid" _GTK_APPLICATION_ID | sed -n 's/^_GTK_APPLICATION_ID(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$app_id" = "$want_id" ] || fail "application id is \"$app_id\", want the desktop file id \"$want_id\""

# ---- dragging: a press on the page's drag region moves the window, a press
# on a control (the close-on-start switch, whose click only toggles the
# setting in our private folder) does not ----
position() {
  xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}'
}
# press_and_move <x> <y> <dx> <dy>: press at a point of the window, move in ten steps, release.
press_and_move() {
  local wx wy
  read -r wx wy <<<"$(position)"
  xdotool mousemove $((wx + $1)) $((wy + $2))
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for _ in $(seq 10); do
    xdotool mousemove_relative -- "$3" "$4"
    sleep 0.1
  done
  xdotool mouseup 1
  sleep 1
}
start=$(position)
moved=""
for _ in $(seq 20); do # the page may still be loading on a slow machine
  press_and_move 240 170 6 4
  [ "$(position)" != "$start" ] && { moved=1; break; }
done
[ -n "$moved" ] || fail "dragging the page's empty area did not move the window"
before=$(position)
press_and_move 715 512 2 0
[ "$(position)" = "$before" ] || fail "a press on a control moved the window ($before -> $(position))"

# ---- second start: hands over and ends ----
timeout 60 "$launcher" "${args[@]}" --server=http://127.0.0.1:9/other >"$tmp/second.out" 2>"$tmp/second.err"
rc=$?
[ "$rc" -eq 0 ] || { dump "$tmp/second.err"; fail "second start: exit status $rc, want 0"; }
sleep 1
kill -0 "$first_pid" 2>/dev/null || fail "first instance ended after the second start"
count=$(launcher_windows | wc -l)
[ "$count" -eq 1 ] || fail "$count launcher windows after the second start, want 1"

# ---- no session bus: the lock file still finds the running instance ----
DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" timeout 60 "$launcher" "${args[@]}" \
  >"$tmp/nobus.out" 2>"$tmp/nobus.err"
rc=$?
[ "$rc" -eq 0 ] || { dump "$tmp/nobus.err"; fail "start without a bus: exit status $rc, want 0"; }
lines=$(grep -c . "$tmp/nobus.err")
grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*already running' "$tmp/nobus.err" &&
  [ "$lines" -eq 1 ] || fail "start without a bus: want one log line, got: $(cat "$tmp/nobus.err")"
count=$(launcher_windows | wc -l)
[ "$count" -eq 1 ] || fail "$count launcher windows after a start without a bus, want 1"

# ---- closing the window ends the process ----
"$closer" "$wid" || fail "could not send the close request"
ended=""
for _ in $(seq 120); do
  if ! kill -0 "$first_pid" 2>/dev/null; then
    ended=1
    break
  fi
  sleep 0.25
done
if [ -z "$ended" ]; then
  fail "launcher still runs 30 s after its window was closed"
else
  wait "$first_pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "launcher ended with status $rc after close, want 0"
  first_pid=""
fi

# ---- Wayland: the app_id the window asks for, from the client's protocol log ----
if command -v weston >/dev/null 2>&1; then
  wl_run="$tmp/wl-run"
  mkdir -m 700 "$wl_run"
  XDG_RUNTIME_DIR="$wl_run" weston --backend=headless-backend.so --socket=vorn-e2e --idle-time=0 \
    >"$tmp/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do
    [ -S "$wl_run/vorn-e2e" ] && break
    sleep 0.1
  done
  if [ -S "$wl_run/vorn-e2e" ]; then
    env -u DISPLAY XDG_RUNTIME_DIR="$wl_run" WAYLAND_DISPLAY=vorn-e2e GDK_BACKEND=wayland \
      WAYLAND_DEBUG=client "$tmp/Launcher" "${args[@]}" >/dev/null 2>"$tmp/wayland.err" &
    wayland_pid=$!
    wl_id=""
    for _ in $(seq 240); do
      wl_id=$(sed -n 's/.*xdg_toplevel@[0-9]*\.set_app_id("\(.*\)").*/\1/p' "$tmp/wayland.err" | tail -n1)
      [ -n "$wl_id" ] && break
      kill -0 "$wayland_pid" 2>/dev/null || break
      sleep 0.25
    done
    [ "$wl_id" = "$want_id" ] ||
      { grep -v '^\[' "$tmp/wayland.err" | tail -n 20 >&2; fail "Wayland app_id is \"$wl_id\", want the desktop file id \"$want_id\""; }
    kill "$wayland_pid" 2>/dev/null; wait "$wayland_pid" 2>/dev/null
    wayland_pid=""
  else
    echo "note: weston did not start; the Wayland app_id was not checked" >&2
  fi
  kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null
  weston_pid=""
fi

if [ "$failures" -gt 0 ]; then
  dump "$tmp/first.err"
  exit 1
fi
echo "shell e2e: all checks passed"
