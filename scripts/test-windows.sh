#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 and runs their tests under Wine:
# the dependencies (scripts/build-windows-deps.sh, cached), vorn-update.exe and
# vorn-launcher.exe and the installer, the core suites, the Win32 platform,
# shell and WebView2 host tests (no WebView2 runtime under Wine: everything up
# to the web view), then vorn-update.exe against the Linux vorn-server on
# loopback into a folder with a Thai name, against a hostile server, with a
# pinned release key through an attacking proxy, and installed by the
# installer.
#
#   VORN_WINDOWS_BUILD_DIR  build folder (default: build-windows in the clone)
#   VORN_WINDOWS_DEPS       library prefix (see build-windows-deps.sh)
#   VORN_SERVER             a Linux vorn-server for the end-to-end runs (default:
#                           built here: in build-release when test.sh made that
#                           folder, else in a small build of its own)
#   VORN_RELEASE            the Linux vorn-release for the signed run (default:
#                           the one beside that vorn-server, built with it)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_WINDOWS_BUILD_DIR:-$root/build-windows}"
export VORN_WINDOWS_DEPS="${VORN_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn-windows-deps}"
jobs="$(nproc)"
start=$SECONDS

"$root/scripts/build-windows-deps.sh"
echo "test-windows: libraries ready after $((SECONDS - start)) s"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVORN_WINDOWS_DEPS="$VORN_WINDOWS_DEPS" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
echo "test-windows: built after $((SECONDS - start)) s"

# The Linux vorn-server of the end-to-end runs: test.sh's Release folder when
# there is one (nothing to build when test.sh ran first), else a build of that
# one program.
server="${VORN_SERVER:-}"
if [ -z "$server" ]; then
  linux="$root/build-release"
  if [ ! -f "$linux/CMakeCache.txt" ]; then
    linux="$build/linux-server"
    cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_SHELL=OFF \
      -DVORN_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  fi
  cmake --build "$linux" --target vorn-server vorn-release -j"$jobs"
  server="$linux/tools/vorn-server/vorn-server"
fi
release_tool="${VORN_RELEASE:-$(dirname "$server")/../vorn-release/vorn-release}"
echo "test-windows: Linux vorn-server ready after $((SECONDS - start)) s"

# One private X server for everything Wine starts in this run. Wine's own
# services (services.exe, explorer.exe, ...) start with the prefix and live as
# long as the wineserver, and explorer.exe keeps the display it found then: a
# prefix booted without an X server would leave every later window test
# without a display driver, so the server comes first.
xvfb_pid=""
x_log="$(mktemp /tmp/vorn-wine-xvfb-XXXXXX)"
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$x_log" "$x_log.display"
}
trap cleanup EXIT
exec 3>"$x_log.display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$x_log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$x_log.display" ] && break
  sleep 0.1
done
[ -s "$x_log.display" ] || { cat "$x_log" >&2; echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$x_log.display")"

# One Wine prefix for the build, made once; one wineserver for the whole run so
# that each test does not pay for starting it. A wineserver left from an
# earlier run may hold services bound to another display: end it first.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
mkdir -p "$WINEPREFIX"  # the server works from the prefix's folder
wineserver -p
# Started by a test, the services would keep that test's output pipe open and
# ctest would wait for it forever: wineboot starts them here, with no pipe of
# ctest's.
wineboot --init </dev/null >/dev/null 2>&1 || true
# Now and then Wine fails to start a test's process at all on a loaded
# machine: no output, a failure within milliseconds. What failed runs once
# more, one case at a time; a failure there is a failure.
if ! ctest --test-dir "$build" --output-on-failure -j"$jobs"; then
  echo "test-windows: the failed cases once more, one at a time"
  ctest --test-dir "$build" --output-on-failure --rerun-failed
fi
echo "test-windows: suites passed after $((SECONDS - start)) s"

# The whole update under Wine: a Linux vorn-server on loopback serves the
# sample game, vorn-update.exe brings an empty folder with a Thai name to ready.
update_exe="$build/tools/vorn-update/vorn-update.exe"
make_game="$root/tools/sample-game/make_sample_game.py"
"$root/tests/tools/update_windows_e2e_test.sh" "$server" "$update_exe" "$make_game"
echo "test-windows: end-to-end run passed after $((SECONDS - start)) s"
# Names Windows stores as something else, a case collision, a long Thai path.
python3 "$root/tests/tools/update_windows_hostile_test.py" "$update_exe"
echo "test-windows: hostile names passed after $((SECONDS - start)) s"
# The signed path: the attack table and key rotation, vorn-update.exe
# verifying with CNG and the cross-built libsodium.
VORN_UPDATE_EXE="$update_exe" "$root/tests/tools/signed_update_test.sh" "$server" \
  "$root/tests/tools/wine_update.sh" "$release_tool" "$make_game" "$root/tests/tools/attack_proxy.py"
echo "test-windows: signed run passed after $((SECONDS - start)) s"
# The installer's round trip.
version=$(sed -n 's/^project(vorn_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
"$root/tests/tools/installer_windows_test.sh" "$build/VornLauncher-Setup-$version.exe" "$server" "$make_game"
echo "test-windows: installer round trip passed after $((SECONDS - start)) s"
