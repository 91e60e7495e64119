#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan+UBSan) in build-fuzz/ and
# runs each for a bounded time, as many at once as there are cores (or N):
# scripts/fuzz.sh [--seconds N] [--jobs N] [target...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
seconds=5
jobs="$(nproc)"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

shopt -s nullglob
sources=(fuzz/*_fuzz.cpp)
[ ${#sources[@]} -gt 0 ] || { echo "fuzz: no targets"; exit 0; }

# -O1 with line tables only: a report needs file and line, not full debug
# information, and the heaviest files compile about an eighth faster.
opt="-O1 -gline-tables-only -DNDEBUG"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DPALLACOR_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" >/dev/null
cmake --build build-fuzz -j"$(nproc)"

if [ ${#targets[@]} -eq 0 ]; then
  for s in "${sources[@]}"; do n=$(basename "$s" .cpp); targets+=("$n"); done
fi
# Each target is one process on one core; a failed one prints the end of its
# log, and the run fails once all have ended.
run_target() {
  local t="$1" corpus="build-fuzz/corpus/$1" bin="build-fuzz/fuzz/$1" seeds=()
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  [ -x "$bin" ] || bin="build-fuzz/$t"
  echo "fuzz: $t for ${seconds}s"
  "$bin" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" \
    > "build-fuzz/$t.log" 2>&1 || { tail -n 60 "build-fuzz/$t.log"; echo "fuzz: $t FAILED"; return 1; }
}
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
