#!/usr/bin/env bash
# Builds the client and runs it: scripts/run.sh [client options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DPALLACOR_AUTOMATION=OFF >/dev/null
cmake --build build -j"$(nproc)" --target pallacor
exec build/pallacor "$@"
