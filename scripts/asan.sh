#!/usr/bin/env bash
# The unit, peer and driver tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (g++ 12): builds in build-asan/ (no desktop
# shell, no benchmarks) and runs ctest there without the window tests
# (label shell: WebKit's own processes are not instrumented and GTK's
# allocations at exit would bury a report of ours). The first error ends
# its test with the report; leaks are checked at every exit. The demo's
# soak (demo/soak_test.sh) runs only here. Extra ctest arguments pass
# through, e.g. scripts/asan.sh -L commands.
# With --ci (what scripts/test.sh runs) it leaves out the tests of util, flow,
# redact, brand and web_apps: code with no coroutine, thread, callback or I/O,
# whose parsers the fuzz targets already run under AddressSanitizer and
# UndefinedBehaviorSanitizer, and whose tests the plain build runs. Their
# sources still build here, since the other tests link them. That keeps the
# whole test command inside CI's time on two cores.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
jobs="${ASAN_JOBS:-$(nproc)}"
skipped=(shell build)
ci=false
if [ "${1:-}" = "--ci" ]; then
  shift
  ci=true
  skipped+=(util flow redact brand web_apps)
fi
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1"
# Line tables only (-g1): enough for the reports' stacks, and a faster link.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DPALLACOR_SHELL=OFF -DPALLACOR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(all)
if $ci; then
  # Every executable but the tests left out above (ninja has no "all but").
  left_out="^tests/($(IFS='|'; echo "${skipped[*]:2}"))/"
  mapfile -t targets < <(ninja -C build-asan -t targets all |
    awk -F: '/CXX_EXECUTABLE_LINKER/ && $1 !~ /^\// && $1 !~ /_tests\.cmake$/ { print $1 }' |
    grep -Ev "$left_out")
fi
cmake --build build-asan -j"$jobs" --target "${targets[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
cd build-asan
# The repo checks (label build) read sources only: the plain tree runs them.
# A test executable left unbuilt stands in ctest as one unlabelled test,
# <target>_NOT_BUILT, that fails: leave those out by name.
not_built=()
if $ci; then
  not_built=(-E "^($(IFS='|'; echo "${skipped[*]:2}"))_tests_NOT_BUILT\$")
fi
ctest -j"$jobs" --output-on-failure --timeout 600 -LE "^($(IFS='|'; echo "${skipped[*]}"))\$" "${not_built[@]}" "$@"
