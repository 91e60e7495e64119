#!/usr/bin/env bash
# The unit, peer and driver tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (g++ 12): builds in build-asan/ (no desktop
# shell, no benchmarks) and runs ctest there without the window tests
# (label shell: WebKit's own processes are not instrumented and GTK's
# allocations at exit would bury a report of ours). The first error ends
# its test with the report; leaks are checked at every exit. The demo's
# soak (demo/soak_test.sh) runs only here. Extra ctest arguments pass
# through, e.g. scripts/asan.sh -L commands.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
jobs="${ASAN_JOBS:-$(nproc)}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1"
# Line tables only (-g1): enough for the reports' stacks, and a faster link.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DPALLACOR_SHELL=OFF -DPALLACOR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
cd build-asan
# The repo checks (label build) read sources only: the plain tree runs them.
ctest -j"$jobs" --output-on-failure --timeout 600 -LE '^(shell|build)$' "$@"
