#!/usr/bin/env bash
# The Windows installer under Wine, round trip: a silent install (/S) puts the
# launcher, the updater and an uninstaller into the per-user game folder and
# makes the Start-menu and desktop shortcuts; the installed vorn-update.exe
# brings that folder up to date from the Linux vorn-server; a silent uninstall
# leaves nothing of ours behind: only the game's files.
# Usage: installer_windows_test.sh SETUP_EXE VORN_SERVER MAKE_SAMPLE_GAME
# Wine's environment (WINEPREFIX, WINEDEBUG, DISPLAY) comes from the caller.
set -euo pipefail
setup_exe=$1 server_bin=$2 make_game=$3
# Wine would copy the shortcuts into the Linux desktop's menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A folder of the user's profile, as a Linux path.
shell_folder() {
  local win
  win=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' \
    /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p")
  [[ -n "$win" ]] || fail "no shell folder $1"
  winepath -u "$win" 2>/dev/null
}

python3 "$make_game" "$work/sample" --size-mb=1 >/dev/null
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

local_appdata=$(shell_folder "Local AppData")
appdata=$(shell_folder AppData)
desktop=$(shell_folder Desktop)
programs=$(shell_folder Programs)
inst="$local_appdata/VornOstrel"
rm -rf "$inst"

wine "$setup_exe" /S || fail "installer exited $?"
for f in vorn-launcher.exe vorn-update.exe "Uninstall Vorn Launcher.exe"; do
  [[ -f "$inst/$f" ]] || fail "not installed: $inst/$f"
done
for l in "$desktop/Vorn Launcher.lnk" "$programs/Vorn Launcher/Vorn Launcher.lnk" \
  "$programs/Vorn Launcher/Uninstall Vorn Launcher.lnk"; do
  [[ -f "$l" ]] || fail "no shortcut $l"
done
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VornLauncher' \
  /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry"

# The installed updater fills the new game folder (its own folder counts as
# the game's only once it holds the game).
(cd "$work" && wine "$inst/vorn-update.exe" --json --server="$url" --dir="$(winepath -w "$inst")") >"$work/run.json" 2>"$work/run.err" ||
  fail "installed vorn-update.exe exited $? ($(tail -1 "$work/run.err"))"
tail -1 "$work/run.json" | tr -d '\r' | grep -q '"stage":"ready"' || fail "installed updater did not end ready"
diff -r -x vorn-launcher.exe -x vorn-update.exe -x "Uninstall Vorn Launcher.exe" "$game" "$inst" \
  >/dev/null || fail "the game folder differs from the server's"
# What the launcher itself would have left.
mkdir -p "$appdata/VornLauncher" "$local_appdata/VornLauncher/WebView2"
echo '{"closeOnStart":false}' >"$appdata/VornLauncher/settings.json"

# The uninstaller copies itself away and runs from there, so wait for its work.
wine "$inst/Uninstall Vorn Launcher.exe" /S || fail "uninstaller exited $?"
for _ in $(seq 1 300); do
  [[ ! -e "$inst/Uninstall Vorn Launcher.exe" && ! -e "$desktop/Vorn Launcher.lnk" ]] && break
  sleep 0.1
done
sleep 1  # the last steps after the shortcut
for gone in "$inst/vorn-launcher.exe" "$inst/vorn-update.exe" "$inst/Uninstall Vorn Launcher.exe" \
  "$desktop/Vorn Launcher.lnk" "$programs/Vorn Launcher" "$appdata/VornLauncher" \
  "$local_appdata/VornLauncher"; do
  [[ ! -e "$gone" ]] || fail "left after uninstall: $gone"
done
! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VornLauncher' \
  >/dev/null 2>&1 || fail "uninstall entry left"
diff -r "$game" "$inst" >/dev/null || fail "the game's files did not stay as they were"
rm -rf "$inst"
echo "installer_windows_test: ok"
