#!/usr/bin/env bash
# Headless start-up of the client: time from launch to the "[app] ready" line,
# resident memory (VmRSS), threads and shared libraries loaded once ready, as
# medians over repeated runs. Goals: under 50 ms, at most 20 MB (20480 KiB).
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

# Starts one command and waits for its "[app] ready" line; sets ready_ms and
# leaves it running as $pid.
start_until_ready() {
  local out=$1
  shift
  : >"$out"
  local start_ns ready_ns
  start_ns=$(date +%s%N)
  # Only loopback: the start-up WAN lookup must not leave this machine.
  unshare --net -- "$@" >"$out" 2>&1 &
  pid=$!
  until grep -q '\[app\] ready' "$out"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "ended before it was ready:" >&2
      cat "$out" >&2
      exit 1
    fi
    sleep 0.001
  done
  ready_ns=$(date +%s%N)
  ready_us=$(((ready_ns - start_ns) / 1000))
}

times_ms=()
floor_ms=()
rss_kib=()
threads=()
libraries=()
for ((i = 0; i < runs; i++)); do
  # The floor, in turn with the client so that load weighs on both alike:
  # the same steps around a shell that prints the line at once.
  start_until_ready "$scratch/floor.$i" sh -c 'echo "[app] ready"; exec sleep 60'
  floor_ms+=("$ready_us")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true

  start_until_ready "$scratch/out.$i" "$bin"
  times_ms+=("$ready_us")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  threads+=("$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")")
  libraries+=("$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)")
  kill -TERM "$pid"
  wait "$pid" || { echo "client exited with $? after SIGTERM" >&2; exit 1; }
  rss_kib+=("$rss")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
t=$(median "${times_ms[@]}")
r=$(median "${rss_kib[@]}")
printf 'runs: %d\nstart to ready, median: %.1f ms (goal < 50 ms)\nresident memory once ready, median: %d KiB (goal <= 20480 KiB)\n' \
  "$runs" "$(awk -v t="$t" 'BEGIN {print t / 1000}')" "$r"
f=$(median "${floor_ms[@]}")
printf 'floor (the same steps around a shell), median: %.1f ms; client over the floor: %.1f ms\n' \
  "$(awk -v t="$f" 'BEGIN {print t / 1000}')" "$(awk -v t="$t" -v f="$f" 'BEGIN {print (t - f) / 1000}')"
printf 'threads once ready, median: %s\nshared libraries loaded, median: %s\n' "$(median "${threads[@]}")" "$(median "${libraries[@]}")"
