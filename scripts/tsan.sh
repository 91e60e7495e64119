#!/usr/bin/env bash
# The unit tests under ThreadSanitizer: builds in build-tsan/ (no desktop
# shell, no benchmarks) and runs ctest there. Extra ctest arguments pass
# through, e.g. scripts/tsan.sh -L vpn_ipc. A data race fails its test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
jobs="${TSAN_JOBS:-3}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPALLACOR_SHELL=OFF -DPALLACOR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$jobs"
# halt_on_error: the first race ends the test with its report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
cd build-tsan
# The shell test drives a real window: not a unit test.
ctest -j"$jobs" --output-on-failure -LE '^shell$' "$@"
