#!/usr/bin/env bash
# Headless start-up of the client: time from launch to the "[app] ready" line
# and resident memory (VmRSS) once ready, as medians over repeated runs.
#   bash bench/startup.sh [runs] [path to pallacor]
# Later changes compare their medians with the figures this prints on the
# same machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-15}"
bin="${2:-$here/build/pallacor}"
if [[ ! -x "$bin" ]]; then
  cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
  cmake --build "$here/build" -j3 --target pallacor >/dev/null
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Per-user folders and downloads of the runs stay in the scratch folder.
# Headless: no display, so the desktop shell is never chosen.
unset DISPLAY WAYLAND_DISPLAY
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
mkdir -p "$TMPDIR"

times_ms=()
rss_kib=()
for ((i = 0; i < runs; i++)); do
  out="$scratch/out.$i"
  : >"$out"
  start_ns=$(date +%s%N)
  # Only loopback: the start-up WAN lookup must not leave this machine.
  unshare --net -- "$bin" >"$out" 2>&1 &
  pid=$!
  until grep -q '\[app\] ready' "$out"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "client ended before it was ready:" >&2
      cat "$out" >&2
      exit 1
    fi
    sleep 0.001
  done
  ready_ns=$(date +%s%N)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"
  wait "$pid" || { echo "client exited with $? after SIGTERM" >&2; exit 1; }
  times_ms+=("$(((ready_ns - start_ns) / 1000))")
  rss_kib+=("$rss")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
t=$(median "${times_ms[@]}")
r=$(median "${rss_kib[@]}")
printf 'runs: %d\nstart to ready, median: %.1f ms\nresident memory once ready, median: %d KiB\n' \
  "$runs" "$(awk -v t="$t" 'BEGIN {print t / 1000}')" "$r"
