#!/usr/bin/env bash
# Headless start-up of the client: time from launch to the "[app] ready" line,
# resident memory (VmRSS), threads and shared libraries loaded once ready, and
# the JSON-lines driver's time from launch to its first answered call, as
# medians over repeated runs (bench/start_to_ready.py does the timing).
# Goals: under 50 ms, at most 20 MB (20480 KiB).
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

# Only loopback: the start-up WAN lookup must not leave this machine.
result=$(unshare --net -- python3 "$here/bench/start_to_ready.py" "$runs" "$bin")
field() { python3 -c 'import json, sys; v = json.loads(sys.argv[1])[sys.argv[2]]; print(" - ".join(map(str, v)) if isinstance(v, list) else v)' "$result" "$1"; }
printf 'runs: %s\n' "$(field runs)"
printf 'start to ready, median: %s ms (min - max %s; goal < 50 ms)\n' "$(field headless_ready_ms)" "$(field headless_ready_ms_min_max)"
printf 'JSON-lines driver, start to first reply, median: %s ms (min - max %s; goal < 50 ms)\n' \
  "$(field driver_first_reply_ms)" "$(field driver_first_reply_ms_min_max)"
printf 'floor (a shell that prints the line at once, timed the same way), median: %s ms\n' "$(field floor_ms)"
printf 'resident memory once ready, median: %s KiB (goal <= 20480 KiB)\n' "$(field rss_kib)"
printf 'threads once ready, median: %s\nshared libraries loaded, median: %s\n' "$(field threads)" "$(field libraries)"
