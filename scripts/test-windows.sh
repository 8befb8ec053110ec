#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 and runs their tests under Wine:
# the dependencies (scripts/build-windows-deps.sh, cached), vorn-update.exe and
# vorn-launcher.exe, the core suites, the Win32 platform, shell and WebView2 host
# tests (no WebView2 runtime under Wine: everything up to the web view), then
# vorn-update.exe against the Linux vorn-server on loopback into a folder with
# a Thai name, and with a pinned release key through the attacking proxy.
#
#   VORN_WINDOWS_BUILD_DIR  build folder (default: build-windows in the clone)
#   VORN_WINDOWS_DEPS       library prefix (see build-windows-deps.sh)
#   VORN_SERVER             a Linux vorn-server for the end-to-end run (default:
#                           build-asan/tools/vorn-server/vorn-server when built)
#   VORN_RELEASE            a Linux vorn-release for the signed run (default: the
#                           one built beside that vorn-server)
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
ctest --test-dir "$build" --output-on-failure -j"$jobs"
echo "test-windows: suites passed after $((SECONDS - start)) s"

# The whole update under Wine: a Linux vorn-server on loopback serves the
# sample game, vorn-update.exe brings an empty folder with a Thai name to ready.
server="${VORN_SERVER:-$root/build-asan/tools/vorn-server/vorn-server}"
if [ -x "$server" ]; then
  "$root/tests/tools/update_windows_e2e_test.sh" "$server" "$build/tools/vorn-update/vorn-update.exe" \
    "$root/tools/sample-game/make_sample_game.py"
  echo "test-windows: end-to-end run passed after $((SECONDS - start)) s"
  # The signed path: the attack table and key rotation, vorn-update.exe
  # verifying with CNG and the cross-built libsodium.
  release_tool="${VORN_RELEASE:-$(dirname "$server")/../vorn-release/vorn-release}"
  if [ -x "$release_tool" ]; then
    VORN_UPDATE_EXE="$build/tools/vorn-update/vorn-update.exe" \
      "$root/tests/tools/signed_update_test.sh" "$server" "$root/tests/tools/wine_update.sh" \
      "$release_tool" "$root/tools/sample-game/make_sample_game.py" "$root/tests/tools/attack_proxy.py"
    echo "test-windows: signed run passed after $((SECONDS - start)) s"
  else
    echo "test-windows: no Linux vorn-release at $release_tool, signed run skipped" >&2
  fi
else
  echo "test-windows: no Linux vorn-server at $server, end-to-end run skipped" >&2
fi
