#!/usr/bin/env bash
# Builds everything and runs every test: unit and peer tests under ctest,
# short bounded fuzz runs, and (when present) the interface tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DPALLACOR_WERROR=ON -DPALLACOR_AUTOMATION=ON >/dev/null
cmake --build build -j"$jobs"

# A few seconds per fuzz target (clang-14, ASan+UBSan), so a parser that
# crashes on odd input fails the build here and not in the field.
bash scripts/fuzz.sh --seconds "${PALLACOR_FUZZ_SECONDS:-5}"

if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then
  (cd ui && npm test --silent)
fi

cd build
ctest --output-on-failure -j"$jobs" --timeout 600
