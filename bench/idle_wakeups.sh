#!/usr/bin/env bash
# Idle cost of the headless client: wake-ups (context switches, voluntary
# and forced) of each of its threads over a quiet period, scaled to one
# minute. With no tunnel a thread should wake only for what the client must
# do on a schedule (the 30 s token-refresh check).
#   bash bench/idle_wakeups.sh [seconds, default 60] [path to pallacor]
#   bash bench/idle_wakeups.sh --tunnel-up [seconds, default 60]
# With --tunnel-up the one-machine demo (scripts/run.sh) connects to the
# local peers and holds the tunnel up while the client's threads are counted.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${1:-}" == "--tunnel-up" ]]; then
  exec bash "$here/scripts/run.sh" --hold-connected "${2:-60}"
fi
seconds="${1:-60}"
bin="${2:-$here/build/pallacor}"
if [[ ! -x "$bin" ]]; then
  cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
  cmake --build "$here/build" -j3 --target pallacor >/dev/null
fi

scratch="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
mkdir -p "$TMPDIR"
out="$scratch/out"
# Only loopback: the start-up WAN lookup must not leave this machine.
unshare --net -- "$bin" >"$out" 2>&1 &
pid=$!
until grep -q '\[app\] ready' "$out"; do
  kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; exit 1; }
  sleep 0.01
done
sleep 2  # let start-up work (the WAN lookup's failure) finish

# tid comm switches, one line per thread
sample() {
  for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    comm=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
    sw=$(awk '/ctxt_switches/ {s += $2} END {print s}' "$task/status" 2>/dev/null) || continue
    echo "$tid $comm $sw"
  done
}
sample >"$scratch/before"
sleep "$seconds"
sample >"$scratch/after"

echo "idle wake-ups per minute, tunnel down, over ${seconds} s:"
join <(sort "$scratch/before") <(sort "$scratch/after") |
  awk -v s="$seconds" '{d = $5 - $3; total += d; printf "  %-16s %8.1f\n", $2 " (" $1 ")", d * 60 / s}
       END {printf "  %-16s %8.1f\n", "all threads", total * 60 / s}'
