#!/usr/bin/env bash
# The real launcher (WebKitGTK on a private X server) in every state of an
# update run, against a server that holds each step until we have looked:
#   - never a black window after it first maps;
#   - connecting, checking, downloading (with a speed), error, ready;
#   - the options dialog: both selects a navy box with readable ice text, and
#     a select's open list navy with ice text (contrast at least 4.5:1);
#   - the unticked close-on-start box drawn dark in the theme;
#   - at GDK_SCALE=2: a 1920 x 1080 window, drawn sharp, dragging still right.
# Geometry of the texts (hint, byte count) is measured in the same engine by
# page_webkit_test.
#
# usage: visual_test.sh <vorn-launcher> [folder for the screenshots]
set -uo pipefail

launcher=${1:?launcher path}
shots=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
measure="$here/visual_measure.py"

if [ -z "${VORN_VISUAL_IN_SESSION:-}" ]; then
  VORN_VISUAL_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
xvfb_pid=""
server_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME" "$tmp/game/data/Display" "$tmp/control"
# Game options to show: back-end d3d11_fl10_1, resolution 1024x768.
printf '[General]\nOutputAPI = d3d11_fl10_1\n' >"$tmp/game/dgVoodoo.conf"
printf '\0\0\0\0\2\0\0\0' >"$tmp/game/data/Display/OptionFile.bin"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
keep() { [ -n "$shots" ] && cp "$1" "$shots/$2"; }

# start_x WIDTHxHEIGHT: a private X server; sets DISPLAY.
start_x() {
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null; }
  rm -f "$tmp/display"
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -noreset -screen 0 "$1x24" -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$tmp/display")"
}

# ---- the server ----
python3 "$here/slow_update_server.py" "$tmp/control" >"$tmp/server.url" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$tmp/server.url" ] && break; sleep 0.05; done
url=$(head -n1 "$tmp/server.url")
[ -n "$url" ] || { cat "$tmp/server.log" >&2; echo "FAIL: test server did not start" >&2; exit 1; }

start_x 1280x800

# ---- start: never black once mapped ----
"$launcher" "--server=$url" "--dir=$tmp/game" >"$tmp/launcher.log" 2>&1 &
launcher_pid=$!
win=""
for _ in $(seq 1200); do
  win=$(xdotool search --onlyvisible --name '^Vorn Launcher$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || { cat "$tmp/launcher.log" >&2; echo "FAIL: no launcher window" >&2; exit 1; }
# Frames from the map on, until the page has painted (its canvas is detailed).
# Between the map and the launcher's first draw the X server shows the new
# window unpainted (black without a compositor); on a loaded machine a frame
# or two can land there. The fault this guards against is a window that stays
# black until the page paints, seconds of frames: so black is allowed only in
# the first two frames, and never after a frame that was not black.
worst=0
painted=""
frames=0
leading_black=0
drawn=""
end=$((SECONDS + 120))
while [ "$SECONDS" -lt "$end" ] && kill -0 "$launcher_pid" 2>/dev/null; do
  import -window "$win" "$tmp/frame.png" 2>/dev/null || continue
  frames=$((frames + 1))
  # share of pure black pixels, and the grey spread (the painted page is detailed)
  read -r black spread <<<"$(convert "$tmp/frame.png" \( +clone -fill white +opaque black -colorspace Gray \) \
    -delete 0 -format '%[fx:1-mean] ' info: ; convert "$tmp/frame.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)"
  if awk -v b="$black" 'BEGIN { exit !(b >= 0.05) }' && [ -z "$drawn" ]; then
    leading_black=$((leading_black + 1))
  else
    drawn=1
    worst=$(awk -v a="$worst" -v b="$black" 'BEGIN { print (b > a ? b : a) }')
  fi
  if awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }'; then painted=1; break; fi
done
echo "start: $frames frames before the page painted; $leading_black black before the first draw;" \
  "largest share of pure black pixels after it: $worst"
[ "$leading_black" -le 2 ] || fail "the window stayed black for $leading_black frames after it mapped"
awk -v b="$worst" 'BEGIN { exit !(b < 0.05) }' || fail "the window showed black before the page painted ($worst of the frame)"
[ -n "$painted" ] || fail "the page never painted"

# The window's own position, for clicks in page coordinates.
origin() { xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}'; }
click() { # click X Y in page coordinates
  local wx wy
  read -r wx wy <<<"$(origin)"
  xdotool mousemove $((wx + $1)) $((wy + $2)) click 1
}
shot() { import -window "$win" "$tmp/$1.png" 2>/dev/null; keep "$tmp/$1.png" "$1.png"; }

sleep 1
shot connecting
touch "$tmp/control/version"; sleep 1.5
shot checking
touch "$tmp/control/check"; sleep 3
shot downloading
touch "$tmp/control/cut"; sleep 1.5
shot error

# ---- retry from the error line, then ready ----
click 60 505
sleep 3
shot ready

# ---- options dialog: the selects are navy boxes with ice text ----
click 870 512
sleep 1
shot options
for row in "API 243" "resolution 287"; do
  read -r name y <<<"$row"
  read -r bg text ratio <<<"$(python3 "$measure" box "$tmp/options.png" 478 $((y - 7)) 104 14)"
  echo "select $name: $bg $text $ratio"
  bgv=${bg#bg=}
  IFS=, read -r r g b <<<"$bgv"
  [ "$r" -le 24 ] && [ "$g" -le 36 ] && [ "$b" -ge 32 ] && [ "$b" -le 80 ] || fail "select $name box is not navy ($bg)"
  awk -v c="${ratio#contrast=}" 'BEGIN { exit !(c >= 4.5) }' || fail "select $name text contrast ${ratio#contrast=} < 4.5"
done

# ---- a select's open list ----
import -window root "$tmp/before-list.png" 2>/dev/null
if ! kill -0 "$launcher_pid" 2>/dev/null; then
  wait "$launcher_pid"
  echo "FAIL: the launcher ended by itself (status $?) with the options open:" >&2
  grep -v '^[[:space:]]*$' "$tmp/launcher.log" | tail -n 20 >&2
  exit 1
fi
click 540 287
sleep 1.5
import -window root "$tmp/list-root.png" 2>/dev/null
read -r lx ly lw lh <<<"$(python3 "$measure" diffbox "$tmp/before-list.png" "$tmp/list-root.png")"
echo "open list at $lx,$ly size ${lw}x$lh"
if [ "$lw" -lt 60 ] || [ "$lh" -lt 60 ]; then
  fail "no list opened under the select"
else
  read -r wx wy <<<"$(origin)"
  convert "$tmp/list-root.png" -crop "960x540+$wx+$wy" +repage "$tmp/select-list.png"
  keep "$tmp/select-list.png" select-list.png
  # Inside the list, clear of its border.
  read -r bg text ratio <<<"$(python3 "$measure" box "$tmp/list-root.png" $((lx + 4)) $((ly + 4)) $((lw - 8)) $((lh - 8)))"
  echo "open list: $bg $text $ratio"
  IFS=, read -r r g b <<<"${bg#bg=}"
  [ "$r" -le 24 ] && [ "$g" -le 36 ] && [ "$b" -ge 32 ] && [ "$b" -le 80 ] || fail "open list is not navy ($bg)"
  awk -v c="${ratio#contrast=}" 'BEGIN { exit !(c >= 4.5) }' || fail "open list text contrast ${ratio#contrast=} < 4.5"
  IFS=, read -r r g b <<<"${text#text=}"
  [ "$b" -ge 200 ] && [ "$r" -ge 150 ] || fail "open list text is not ice ($text)"
fi
xdotool key Escape
sleep 0.5
xdotool key Escape
sleep 0.5

# ---- the close-on-start box, unticked, is dark ----
click 653 512
sleep 0.8
shot unticked
read -r bg text ratio <<<"$(python3 "$measure" box "$tmp/unticked.png" 649 508 8 8)"
echo "unticked box: $bg"
IFS=, read -r r g b <<<"${bg#bg=}"
[ "$r" -le 60 ] && [ "$g" -le 80 ] || fail "the unticked close-on-start box is not dark ($bg)"

kill "$launcher_pid" 2>/dev/null
wait "$launcher_pid" 2>/dev/null
launcher_pid=""

# ---- HiDPI: twice the device pixels, sharp, dragging still right ----
start_x 2560x1600
GDK_SCALE=2 "$launcher" "--server=$url" "--dir=$tmp/game" >"$tmp/launcher2.log" 2>&1 &
launcher_pid=$!
win=""
for _ in $(seq 600); do
  win=$(xdotool search --onlyvisible --name '^Vorn Launcher$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.1
done
if [ -z "$win" ]; then
  fail "no launcher window at GDK_SCALE=2"
else
  sleep 4
  geometry=$(xwininfo -id "$win")
  size="$(awk '/^ *Width:/ {print $2}' <<<"$geometry")x$(awk '/^ *Height:/ {print $2}' <<<"$geometry")"
  [ "$size" = 1920x1080 ] || fail "window at GDK_SCALE=2 is $size, want 1920x1080"
  import -window "$win" "$tmp/hidpi.png" 2>/dev/null
  keep "$tmp/hidpi.png" ready-hidpi.png
  # Drawn at twice the resolution, the page has finer edges than the 1x
  # picture blown up; the bands outside the changing areas are compared.
  convert "$tmp/ready.png" -resize 200% "$tmp/upscaled.png"
  sharp2=$(python3 "$measure" sharp "$tmp/hidpi.png")
  sharp1=$(python3 "$measure" sharp "$tmp/upscaled.png")
  echo "edge strength: GDK_SCALE=2 $sharp2, 1x blown up $sharp1"
  awk -v a="$sharp2" -v b="$sharp1" 'BEGIN { exit !(a > b * 1.08) }' || fail "GDK_SCALE=2 is not sharper than the 1x page blown up"

  pos() { xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}'; }
  drag() { # drag X Y in device pixels of the window
    local wx wy
    read -r wx wy <<<"$(pos)"
    xdotool mousemove $((wx + $1)) $((wy + $2))
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    for _ in $(seq 10); do xdotool mousemove_relative -- 8 6; sleep 0.1; done
    xdotool mouseup 1
    sleep 1
  }
  before=$(pos)
  drag 480 340
  [ "$(pos)" != "$before" ] || fail "GDK_SCALE=2: dragging the empty canvas did not move the window"
  before=$(pos)
  drag 1430 1024 # the close-on-start switch
  [ "$(pos)" = "$before" ] || fail "GDK_SCALE=2: a press on a control moved the window"
fi

if [ "$failures" -gt 0 ]; then
  grep -v '^[[:space:]]*$' "$tmp/launcher.log" | tail -n 40 >&2
  exit 1
fi
echo "visual: all checks passed"
