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
# Line tables only (-g1): enough for the reports' stacks, and a faster build.
# -Wno-tsan: g++ warns at every inlined fence of Boost.Asio that TSan does not
# model fences. That is known and fixed in no code of ours; hundreds of copies
# of the same warning would hide the build's real ones.
flags="-fsanitize=thread -O1 -Wno-tsan"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DPALLACOR_SHELL=OFF -DPALLACOR_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$jobs" --target "${targets[@]}"
# halt_on_error: the first race ends the test with its report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp}"
cd build-tsan
# The shell test drives a real window: not a unit test.
ctest -j"$jobs" --output-on-failure -LE '^shell$' "${labels[@]}" "$@"
