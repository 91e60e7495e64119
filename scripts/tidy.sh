#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the sources of src/, or the
# files given, against build/compile_commands.json: scripts/tidy.sh [file...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
[ -f build/compile_commands.json ] || cmake -S . -B build -G Ninja >/dev/null
if [ $# -eq 0 ]; then
  mapfile -t files < <(find src -name '*.cpp' -not -path '*/fake/*' -not -path 'src/shell/*' | sort)
else
  files=("$@")
fi
printf '%s\n' "${files[@]}" | xargs -P "${TIDY_JOBS:-3}" -n 4 clang-tidy-14 -p build --quiet
