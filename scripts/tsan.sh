#!/usr/bin/env bash
# The unit tests under ThreadSanitizer: builds in build-tsan/ (no desktop
# shell, no benchmarks) and runs ctest there. Extra ctest arguments pass
# through, e.g. scripts/tsan.sh -L vpn_ipc. A data race fails its test.
# With --ci it builds and runs only the modules whose threads meet: the
# runtime kit, the service pipe, the VPN connect and the commands (what
# scripts/test.sh runs; the rest is single-threaded on the runtime or
# covered by the AddressSanitizer build, and a whole TSan build would not fit
# CI's time on two cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
jobs="${TSAN_JOBS:-3}"
targets=(all)
labels=()
if [ "${1:-}" = "--ci" ]; then
  shift
  targets=(runtime_tests vpn_ipc_tests vpn_tests commands_tests)
  labels=(-L '^(runtime|vpn_ipc|vpn|commands)$')
fi
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPALLACOR_SHELL=OFF -DPALLACOR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$jobs" --target "${targets[@]}"
# halt_on_error: the first race ends the test with its report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp}"
cd build-tsan
# The shell test drives a real window: not a unit test.
ctest -j"$jobs" --output-on-failure -LE '^shell$' "${labels[@]}" "$@"
