#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 and runs their tests under Wine:
# the dependencies (scripts/build-windows-deps.sh, cached), vorn-update.exe and
# vorn-launcher.exe, the core suites, the Win32 platform, shell and WebView2 host
# tests (no WebView2 runtime under Wine: everything up to the web view), then
# vorn-update.exe against the Linux vorn-server on loopback into a folder with
# a Thai name.
#
#   VORN_WINDOWS_BUILD_DIR  build folder (default: build-windows in the clone)
#   VORN_WINDOWS_DEPS       library prefix (see build-windows-deps.sh)
#   VORN_SERVER             a Linux vorn-server for the end-to-end run (default:
#                           build-asan/tools/vorn-server/vorn-server when built)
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

# One Wine prefix for the build, made once; one wineserver for the whole run so
# that each test does not pay for starting it.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
wineserver -p || true  # already running for this prefix is fine
trap 'wineserver -k 2>/dev/null || true' EXIT

# Window tests need an X server; xvfb-run gives them a private one. Wine's own
# services (services.exe, explorer.exe, ...) start with the first program and
# live as long as the wineserver: started by a test they would keep that
# test's output pipe open and ctest would wait for it forever, so wineboot
# starts them first, on the same X server, with no pipe of ctest's.
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  wine wineboot </dev/null >/dev/null 2>&1 || true
  exec ctest --test-dir "$1" --output-on-failure -j"$2"' sh "$build" "$jobs"
echo "test-windows: suites passed after $((SECONDS - start)) s"

# The whole update under Wine: a Linux vorn-server on loopback serves the
# sample game, vorn-update.exe brings an empty folder with a Thai name to ready.
server="${VORN_SERVER:-$root/build-asan/tools/vorn-server/vorn-server}"
if [ -x "$server" ]; then
  "$root/tests/tools/update_windows_e2e_test.sh" "$server" "$build/tools/vorn-update/vorn-update.exe" \
    "$root/tools/sample-game/make_sample_game.py"
  echo "test-windows: end-to-end run passed after $((SECONDS - start)) s"
else
  echo "test-windows: no Linux vorn-server at $server, end-to-end run skipped" >&2
fi
