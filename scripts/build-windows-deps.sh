#!/usr/bin/env bash
# Cross-builds the Windows (x86-64, mingw-w64) libraries the project links
# statically: curl (Schannel, zlib, HTTP only), isa-l, libsodium,
# GoogleTest, nlohmann-json and cpp-httplib. Sources come from Debian's source packages of the
# release apt already uses, so the Windows build runs the same library versions as
# the Linux one. Everything lands in a prefix outside the clone; each library is
# rebuilt only when its source version changes.
#
#   VORN_WINDOWS_DEPS  the prefix (default: ~/.cache/vorn-windows-deps)
#
# Prints nothing but progress; the prefix is what the toolchain file reads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${VORN_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn-windows-deps}"
host=x86_64-w64-mingw32
jobs="$(nproc)"

"$root/scripts/setup.sh" --windows

# apt-get source needs a deb-src entry for the release the machine runs.
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  . /etc/os-release
  $SUDO tee /etc/apt/sources.list.d/vorn-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME} ${VERSION_CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -qq
fi

mkdir -p "$prefix/src" "$prefix/stamps"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$prefix}" CCACHE_NOHASHDIR=true
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache --no-warn-unused-cli)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# fetch <source package>: unpacks the package's current version (Debian patches
# applied) under $prefix/src and prints its folder; empty when already built.
fetch() {
  local pkg="$1" version dir
  version="$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -V | tail -1)"
  [ -n "$version" ] || { echo "no source package $pkg" >&2; exit 1; }
  if [ "$(cat "$prefix/stamps/$pkg" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  rm -rf "$prefix/src/$pkg"
  mkdir -p "$prefix/src/$pkg"
  (cd "$prefix/src/$pkg" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1)
  dir="$(find "$prefix/src/$pkg" -mindepth 1 -maxdepth 1 -type d | head -1)"
  echo "$dir"
}
stamp() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1 >"$prefix/stamps/$1"
  rm -rf "$prefix/src/$1"
}

# The libraries' own warnings go to a log; it is shown when a step fails.
log="$prefix/build.log"
: >"$log"
trap 'status=$?; [ $status -ne 0 ] && tail -40 "$log" >&2; exit $status' EXIT
cmake_build() {
  local dir="$1"
  shift
  cmake -S "$dir" -B "$dir/build-win" -G "Unix Makefiles" -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVORN_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@" >>"$log" 2>&1
  cmake --build "$dir/build-win" -j"$jobs" >>"$log" 2>&1
  cmake --install "$dir/build-win" >>"$log" 2>&1
}

if dir="$(fetch nlohmann-json3)" && [ -n "$dir" ]; then
  echo "nlohmann-json: $dir"
  cmake_build "$dir" -DJSON_BuildTests=OFF
  stamp nlohmann-json3
fi

if dir="$(fetch cpp-httplib)" && [ -n "$dir" ]; then
  echo "cpp-httplib: $dir"
  install -D -m 0644 "$dir/httplib.h" "$prefix/include/httplib.h"
  # Debian's package describes the header with pkg-config; the tests look for that.
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
Name: cpp-httplib
Description: HTTP server and client in one header
Version: $(sed -n 's/.*CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$dir/httplib.h")
Cflags: -I$prefix/include
Libs: -lws2_32
EOF
  stamp cpp-httplib
fi

if dir="$(fetch googletest)" && [ -n "$dir" ]; then
  echo "googletest: $dir"
  cmake_build "$dir" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  stamp googletest
fi

if dir="$(fetch libisal)" && [ -n "$dir" ]; then
  echo "isa-l: $dir"
  # The make file probes its compiler with a few snippets that print errors; harmless.
  make -C "$dir" -f Makefile.unx -j"$jobs" arch=mingw AS=nasm CC="$host-gcc-posix" \
    AR="$host-ar" lib isa-l.h >>"$log" 2>&1
  install -D -m 0644 "$dir/bin/isa-l.a" "$prefix/lib/libisal.a"
  mkdir -p "$prefix/include/isa-l"
  install -m 0644 "$dir"/include/*.h "$prefix/include/isa-l/"
  install -m 0644 "$dir/isa-l.h" "$prefix/include/isa-l.h"
  stamp libisal
fi

if dir="$(fetch libsodium)" && [ -n "$dir" ]; then
  echo "libsodium: $dir"
  # Debian's source has no generated configure script; autoreconf makes it.
  (cd "$dir" && autoreconf -fi >>"$log" 2>&1 && ./configure --host="$host" CC="$host-gcc-posix" --prefix="$prefix" \
    --disable-shared --enable-static --disable-ssp --disable-dependency-tracking \
    >>"$log" 2>&1 && make -j"$jobs" >>"$log" 2>&1 && make install >>"$log" 2>&1)
  # Linked statically: its header must not declare the functions as DLL imports.
  sed -i 's/^Cflags: *\(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"
  stamp libsodium
fi

if dir="$(fetch curl)" && [ -n "$dir" ]; then
  echo "curl: $dir"
  cmake_build "$dir" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
    -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  stamp curl
fi
echo "Windows libraries ready in $prefix"
