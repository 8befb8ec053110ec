#!/usr/bin/env bash
# vorn-update.exe under Wine against the Linux vorn-server on loopback: an
# empty folder with a Thai name becomes a byte-identical copy of the server's
# game, and a second run finds nothing to fetch. A copy of the tool shipped
# inside a game folder (beside Ostrel.exe) updates that folder without --dir.
# Usage: update_windows_e2e_test.sh VORN_SERVER VORN_UPDATE_EXE MAKE_SAMPLE_GAME
# Wine's environment (WINEPREFIX, WINEDEBUG) comes from the caller.
set -euo pipefail
server_bin=$1 update_exe=$2 make_game=$3
work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/run*.json "$work"/server.log; do
    [[ -e "$f" ]] && { echo "--- $(basename "$f")" >&2; tail -5 "$f" >&2; }
  done
  exit 1
}

python3 "$make_game" "$work/sample" --size-mb=2 >/dev/null
game="$work/sample/game"
"$server_bin" --root="$game" --groups="$work/sample/groups.txt" --listen=127.0.0.1:0 \
  >"$work/server.url" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$work/server.url" ]] && break
  sleep 0.05
done
url=$(head -1 "$work/server.url")
[[ -n "$url" ]] || fail "server did not start"

# Wine maps the Unix root to drive Z:; the folder's name is Thai.
inst="$work/เกมวอร์น"
mkdir "$inst"
windir="Z:${inst//\//\\}"
wine "$update_exe" --json --server="$url" --dir="$windir" >"$work/run1.json" 2>"$work/run1.err" ||
  fail "first run exited $? ($(tail -1 "$work/run1.err"))"
tail -1 "$work/run1.json" | tr -d '\r' | grep -q '"stage":"ready"' || fail "first run did not end ready"
diff -r "$game" "$inst" >/dev/null || fail "installed tree differs from the server's"
[[ ! -e "$inst/GameUpdate.zip" ]] || fail "package left behind"

wine "$update_exe" --json --server="$url" --dir="$windir" >"$work/run2.json" 2>/dev/null ||
  fail "second run exited $?"
! grep -q '"stage":"downloading"' "$work/run2.json" || fail "second run downloaded again"

# Shipped inside an out-of-date game folder and started from elsewhere without
# --dir: the tool finds its own folder and brings it up to date.
shipped="$work/shipped game"
mkdir "$shipped"
echo "old" >"$shipped/Ostrel.exe"
cp "$update_exe" "$shipped/"
tool=$(basename "$update_exe")
(cd "$work" && wine "$shipped/$tool" --json --server="$url") \
  >"$work/run3.json" 2>"$work/run3.err" || fail "run beside the game exited $? ($(tail -1 "$work/run3.err"))"
tail -1 "$work/run3.json" | tr -d '\r' | grep -q '"stage":"ready"' || fail "run beside the game did not end ready"
cmp -s "$game/Ostrel.exe" "$shipped/Ostrel.exe" || fail "run beside the game left its folder's Ostrel.exe old"
diff -r -x "$tool" "$game" "$shipped" >/dev/null || fail "run beside the game: tree differs from the server's"
echo "update_windows_e2e_test: ok"
