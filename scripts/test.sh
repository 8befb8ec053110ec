#!/usr/bin/env bash
# Builds the project with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test: the C++ suites (CTest) and the page's browser tests. Also builds
# the whole tree the way the README tells users to (Release), so that build
# stays clean. Both builds treat warnings as errors here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_TEST_BUILD_DIR:-$root/build-asan}"
jobs="$(nproc)"

release="${VORN_TEST_RELEASE_DIR:-$root/build-release}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address -DVORN_WERROR=ON
cmake --build "$build" -j"$jobs"
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON
cmake --build "$release" -j"$jobs"
# The libFuzzer targets, built with clang as fuzz/README.md tells, so they stay
# buildable; only built here (their corpora replay in the suite below).
fuzz="${VORN_TEST_FUZZ_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DVORN_FUZZ=ON -DVORN_BUILD_SHELL=OFF \
  -DVORN_BUILD_TESTS=OFF -DVORN_WERROR=ON
cmake --build "$fuzz" -j"$jobs" --target fuzz_targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A copy every user can read: some tests run as an unprivileged user, and the
# clone may sit in a folder closed to them.
lsan_supp="$(mktemp /tmp/vorn-lsan-XXXXXX.supp)"
cp "$root/tests/support/lsan.supp" "$lsan_supp" && chmod 644 "$lsan_supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$lsan_supp}"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

cd "$root/frontend"
npm ci --no-audit --no-fund
# The page operations as the launcher lists them (the build wrote the file).
VORN_BRIDGE_OPERATIONS="$build/bridge_operations.json" npm test
