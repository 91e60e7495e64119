#!/usr/bin/env bash
# Builds the client and runs it: scripts/run.sh [client options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target pallacor
exec build/pallacor "$@"
