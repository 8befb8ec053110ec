#!/usr/bin/env bash
# Installs every Debian package the project needs (build, run and test) when it is missing.
# With --windows: the mingw-w64 cross toolchain, Wine, NSIS and what the Linux
# vorn-server of the Windows end-to-end runs needs (scripts/test-windows.sh).
set -euo pipefail
packages=(
  build-essential cmake pkg-config git clang clang-format
  libclang-rt-dev  # libFuzzer and the sanitizers' runtimes for clang (fuzz/)
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libcurl4-openssl-dev nlohmann-json3-dev libisal-dev
  libcpp-httplib-dev libmicrohttpd-dev libssl-dev libgtest-dev libgmock-dev
  strace  # tests only: the order of the disk syncs
  libsodium-dev minisign  # signed releases; minisign for the interop tests
  libicu-dev  # tests only: the Unicode tables are checked against ICU
  nginx-light
  xvfb xauth x11-utils xdotool dbus dbus-x11 at-spi2-core weston
  fonts-thai-tlwg fonts-noto-core
  zip unzip libarchive-tools python3 imagemagick locales-all time curl
  scdoc desktop-file-utils appstream
  chromium
)
# Node.js often comes from outside Debian; take Debian's only when there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [ "${1:-}" = "--windows" ]; then
  # The posix thread model: the win32 one has no std::thread or std::mutex.
  packages=(
    build-essential cmake pkg-config dpkg-dev ccache
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    nasm wine wine64 xvfb xauth
    nsis imagemagick python3 openssl
    # the Linux vorn-server that the Windows end-to-end runs talk to
    libcurl4-openssl-dev nlohmann-json3-dev libisal-dev libmicrohttpd-dev libx11-dev
    libcpp-httplib-dev libsodium-dev libssl-dev
    autoconf automake libtool  # libsodium's configure script
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
