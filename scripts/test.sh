#!/usr/bin/env bash
# Builds the project with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test: the C++ suites (CTest) and the page's browser tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_TEST_BUILD_DIR:-$root/build-asan}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

cd "$root/frontend"
npm ci --no-audit --no-fund
npm test
