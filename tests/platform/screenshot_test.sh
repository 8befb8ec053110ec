#!/usr/bin/env bash
# The real launcher (WebKitGTK on a private X server) shows the styled canvas,
# as the page does in Chromium: neither a blank nor an unstyled page.
#
# usage: screenshot_test.sh <vorn-launcher> <chromium screenshot.png> [out.png]
set -uo pipefail

launcher=${1:?launcher path}
reference=${2:?chromium screenshot}
out=${3:-}

if [ -z "${VORN_SHOT_IN_SESSION:-}" ]; then
  VORN_SHOT_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
xvfb_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$XDG_CONFIG_HOME" "$tmp/game"

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"

"$launcher" --server=http://127.0.0.1:9/download "--dir=$tmp/game" >"$tmp/launcher.log" 2>&1 &
launcher_pid=$!

# The window appears, then the page paints its background image and fonts.
win=""
for _ in $(seq 120); do
  win=$(xdotool search --name '^Vorn Launcher$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.5
done
[ -n "$win" ] || { echo "FAIL: no launcher window" >&2; cat "$tmp/launcher.log" >&2; exit 1; }

# Polls until the window looks like the page (a slow machine may need a while).
measure() {
  convert "$1" -colorspace Gray -format '%[fx:mean] %[fx:standard_deviation]' info:
}
distance() {
  # Root-mean-square difference, 0 (same) to 1; compare writes it to stderr.
  compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p'
}
ok=0
for _ in $(seq 60); do
  sleep 1
  import -window "$win" "$tmp/shot.png" 2>/dev/null || continue
  read -r mean spread <<<"$(measure "$tmp/shot.png")"
  rmse=$(distance "$tmp/shot.png" "$reference")
  # The canvas is dark and detailed; an unstyled page is mostly white, a blank one flat.
  if awk -v m="$mean" -v s="$spread" -v d="$rmse" 'BEGIN { exit !(m < 0.35 && s > 0.05 && d < 0.2) }'; then
    ok=1
    break
  fi
done
read -r rmean rspread <<<"$(measure "$reference")"
echo "launcher: mean $mean, spread $spread, distance to chromium $rmse; chromium: mean $rmean, spread $rspread"
awk -v m="$rmean" -v s="$rspread" 'BEGIN { exit !(m < 0.35 && s > 0.05) }' ||
  { echo "FAIL: the chromium screenshot does not show the canvas" >&2; exit 1; }
[ "$(identify -format '%wx%h' "$tmp/shot.png")" = "960x540" ] ||
  { echo "FAIL: window screenshot is not 960x540" >&2; exit 1; }
[ "$ok" = 1 ] || { echo "FAIL: the launcher window does not show the canvas" >&2; exit 1; }
[ -n "$out" ] && cp "$tmp/shot.png" "$out"
echo "PASS"
