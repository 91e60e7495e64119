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

# The tests leave the temporary folder as they found it: at the end (however
# the run ends) the names that are the tests' own and were not there before
# fail the run, each named. Only those names are compared, not what other
# programs of the machine make meanwhile.
# shellcheck source=scripts/temp_leftovers.sh
source scripts/temp_leftovers.sh
temp_before=$(own_temp_names)
check_temp() {
  local code=$? leftovers
  trap - EXIT
  leftovers=$(temp_leftovers "$temp_before")
  if [ -n "$leftovers" ]; then
    echo "test: the tests left these in the temporary folder:" >&2
    sed 's/^/  /' <<<"$leftovers" >&2
    [ "$code" -ne 0 ] || code=1
  fi
  exit "$code"
}
trap check_temp EXIT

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
