#!/usr/bin/env bash
# Builds the Debian packages, installs them on this machine with apt-get, runs
# the installed programs and purges them again:
#   - the desktop entry and the AppStream metainfo pass their validators;
#   - the installed vorn-server serves the sample game and the installed
#     vorn-update brings a fresh folder to "ready";
#   - the installed launcher, started from /usr/bin by a normal user under
#     Xvfb, installs the game into ~/.local/share/VornOstrel;
#   - apt-get purge leaves none of the packages' files behind.
# Needs root (CI runs as root) and a machine where installing and removing
# packages is fine. Prints the packages' sizes and dependencies.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORN_PACKAGE_BUILD_DIR:-$root/build-pkg}"
packages=(vorn-launcher vorn-server vorn-update)

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root (apt-get install and purge)" >&2
  exit 1
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
    echo "package-test: $p is installed already; this test would purge it" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/vorn-package-test.XXXXXX)
chmod 755 "$work"
user="vornpkg$$"
server_pid="" xvfb_pid="" launcher_pid=""
# Whatever the throwaway user still runs was started by this test (the session
# bus starts accessibility services that leave the launcher's process group).
stop_user_processes() {
  local pids
  for _ in $(seq 50); do
    pids=$(pgrep -u "$user" || true)
    [ -z "$pids" ] && return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.1
  done
  return 0
}
cleanup() {
  set +e
  # The launcher runs in a process group of its own, with its session bus.
  [ -n "$launcher_pid" ] && kill -KILL -- "-$launcher_pid" 2>/dev/null
  for pid in "$server_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  id "$user" >/dev/null 2>&1 && stop_user_processes && userdel -r "$user" >/dev/null 2>&1
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" &&
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$p" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-test: FAIL: $*" >&2
  for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
step() { echo "== $*"; }

step "building the packages in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorn-launcher vorn-server vorn-update vorn-release \
  ostrel-demo vorn-launcher_man vorn-server_man vorn-update_man vorn-release_man >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packages/*.deb)
[ "${#debs[@]}" -eq 3 ] || fail "want 3 packages, got: ${debs[*]}"
for deb in "${debs[@]}"; do
  printf '%s: %s KiB; Installed-Size %s KiB\n  Depends: %s\n' "$(basename "$deb")" \
    "$(( $(stat -c %s "$deb") / 1024 ))" "$(dpkg-deb -f "$deb" Installed-Size)" \
    "$(dpkg-deb -f "$deb" Depends)"
  if dpkg-deb -f "$deb" Depends | grep -Eq -- '-dev( |,|$)'; then
    fail "$(basename "$deb") depends on a -dev package"
  fi
done
dpkg-deb -f "$build"/packages/vorn-launcher_*.deb Depends | grep -q libwebkit2gtk-4.1-0 ||
  fail "vorn-launcher does not depend on the WebKitGTK 4.1 runtime"
dpkg-deb -f "$build"/packages/vorn-launcher_*.deb Depends | grep -q fonts-thai-tlwg ||
  fail "vorn-launcher does not depend on the Thai fonts"

step "installing with apt-get"
(cd "$build/packages" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  ./*.deb >"$work/apt-install.log" 2>&1) || fail "apt-get install"
# The desktop entry is named after the launcher's application id (docks on
# Wayland match the window's app_id against it).
desktop=/usr/share/applications/com.vornostrel.vorn-launcher-3f6c2a91.desktop
# Every file the packages own, to check after the purge.
dpkg -L "${packages[@]}" | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done >"$work/files"
for f in /usr/bin/vorn-launcher /usr/bin/vorn-server /usr/bin/vorn-update \
  /usr/share/man/man1/vorn-launcher.1.gz /usr/share/man/man1/vorn-server.1.gz \
  /usr/share/man/man1/vorn-update.1.gz "$desktop" \
  /usr/bin/vorn-release /usr/share/man/man1/vorn-release.1.gz \
  /usr/share/metainfo/com.vornostrel.launcher.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/vorn-launcher.png \
  /usr/share/icons/hicolor/256x256/apps/vorn-launcher.png; do
  grep -qx "$f" "$work/files" || fail "not installed: $f"
done
# The server's deployment files, when this tree has them.
while read -r src dst; do
  [ ! -e "$root/$src" ] || grep -qx "$dst" "$work/files" || fail "not installed: $dst"
done <<FILES
deploy/systemd/vorn-server.service /usr/lib/systemd/system/vorn-server.service
deploy/nginx/vorn.conf /usr/share/doc/vorn-server/examples/nginx/vorn.conf
FILES
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/com.vornostrel.launcher.metainfo.xml \
  >"$work/appstream.log" 2>&1 || fail "appstreamcli validate"
for p in "${packages[@]}"; do
  out=$("/usr/bin/$p" --version) || fail "$p --version"
  [[ "$out" =~ ^$p\ [0-9]+\.[0-9]+\.[0-9]+ ]] || fail "$p --version printed \"$out\""
  zcat "/usr/share/man/man1/$p.1.gz" | grep -q '^\.TH' || fail "$p: man page is not roff"
done
# The signing tool comes with the server.
[[ "$(/usr/bin/vorn-release --version)" =~ ^vorn-release\ [0-9] ]] || fail "vorn-release --version"
zcat /usr/share/man/man1/vorn-release.1.gz | grep -q '^\.TH' || fail "vorn-release: man page is not roff"

step "installed vorn-server and vorn-update on the sample game"
python3 "$root/tools/sample-game/make_sample_game.py" "$work/sample" \
  --exe="$build/tools/sample-game/ostrel-demo" >/dev/null
vorn-server --root="$work/sample/game" --groups="$work/sample/groups.txt" \
  --info="$work/sample/info.json" --listen=127.0.0.1:0 >"$work/server.url" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 150); do
  [ -s "$work/server.url" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "vorn-server ended"
  sleep 0.2
done
url=$(head -n1 "$work/server.url")
[[ "$url" == http://127.0.0.1:*/download ]] || fail "vorn-server printed \"$url\""
set +e
(cd "$work" && vorn-update --dri="$work/fresh") >/dev/null 2>"$work/typo.log"
rc=$?
set -e
[ "$rc" -eq 64 ] || fail "vorn-update with a typo: status $rc, want 64"
[ ! -e "$work/fresh" ] || fail "vorn-update with a typo touched the folder"
mkdir "$work/fresh"
vorn-update --json --server="$url" --dir="$work/fresh" >"$work/update.json" 2>"$work/update.log" ||
  fail "vorn-update exited $?"
tail -n1 "$work/update.json" | grep -q '"stage":"ready"' || fail "vorn-update did not end ready"
(cd "$work/sample/game" && find . -type f | sort | xargs sha256sum) >"$work/want.sum"
(cd "$work/fresh" && sha256sum -c --quiet "$work/want.sum") || fail "updated folder differs from the game"

step "installed launcher, started from /usr/bin by a normal user under Xvfb"
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.2
done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"
(cd "$home" && exec setsid setpriv --reuid="$user" --regid="$user" --init-groups \
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin DISPLAY="$display" \
  dbus-run-session -- vorn-launcher --server="$url") >"$work/launcher.log" 2>&1 &
launcher_pid=$!
game="$home/.local/share/VornOstrel"
for _ in $(seq 300); do
  [ -f "$game/Ostrel.exe" ] && [ ! -e "$game/GameUpdate.zip" ] &&
    (cd "$game" && sha256sum -c --quiet "$work/want.sum" >/dev/null 2>&1) && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended early"
  sleep 0.5
done
(cd "$game" && sha256sum -c --quiet "$work/want.sum") || fail "the launcher did not install the game into $game"
[ "$(stat -c %U "$game")" = "$user" ] || fail "$game is not the user's"
if [ -e /usr/bin/Ostrel.exe ] || [ -e /usr/bin/GameUpdate.zip ]; then
  fail "the launcher wrote into /usr/bin"
fi
kill -TERM -- "-$launcher_pid" 2>/dev/null
wait "$launcher_pid" 2>/dev/null || true
kill -KILL -- "-$launcher_pid" 2>/dev/null || true
launcher_pid=""
stop_user_processes
userdel -r "$user" >/dev/null 2>&1 || fail "userdel: the user still runs processes"

step "purging"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$work/apt-purge.log" 2>&1 ||
  fail "apt-get purge"
left=$(while read -r f; do if [ -e "$f" ]; then echo "$f"; fi; done <"$work/files")
[ -z "$left" ] || fail "left behind after purge: $left"
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" || fail "$p still installed"
done
echo "package-test: ok"
