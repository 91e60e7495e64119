#!/usr/bin/env bash
# Builds everything and runs every test: unit and peer tests under ctest,
# short bounded fuzz runs, (when present) the interface tests, then the
# tests again in the sanitizer builds (scripts/asan.sh, scripts/tsan.sh --ci).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
bash scripts/setup.sh

jobs=$(nproc)
# Line tables only (-g1): enough for a failing test's stack, and the core's
# sources compile about a sixth faster than with full debug information.
cmake -S . -B build -G Ninja -DPALLACOR_WERROR=ON -DPALLACOR_AUTOMATION=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j"$jobs"

# A few seconds per fuzz target (clang-14, ASan+UBSan), so a parser that
# crashes on odd input fails the build here and not in the field.
bash scripts/fuzz.sh --seconds "${PALLACOR_FUZZ_SECONDS:-5}"

if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then
  (cd ui && npm test --silent)
fi

(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

# The same tests once more under the sanitizers: the unit, peer and driver
# tests (and the demo's soak) with AddressSanitizer and UndefinedBehaviorSanitizer,
# but for the pure modules' tests (scripts/asan.sh says which and why), and the
# threaded modules with ThreadSanitizer.
bash scripts/asan.sh --ci
TSAN_JOBS="$jobs" bash scripts/tsan.sh --ci
