#!/usr/bin/env bash
# Idle cost of the whole client with its window: the shell and the web
# view's processes (the process tree of the client) under Xvfb, memory as
# the sum of their proportional set sizes and CPU over a quiet period, as a
# share of one core. Goal: at most 120 MB and under 1 % of one core.
#   bash bench/idle_cost.sh [seconds, default 60] [path to pallacor]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
bin="${2:-$here/build/pallacor}"
[[ -x "$bin" ]] || { echo "build the client first: $bin" >&2; exit 1; }

case "${3:-}" in
  "") exec unshare --net -- bash "$0" "$seconds" "$bin" --netns ;;
  --netns)
    ip link set lo up
    exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$seconds" "$bin" --inside ;;
esac

scratch="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME
"$bin" >"$scratch/out" 2>&1 &
pid=$!
until xdotool search --name '^Pallacor$' >/dev/null 2>&1; do
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/out" >&2; exit 1; }
  sleep 0.1
done
sleep 10 # the page loads, the start-up checks and lookups finish

tree() { # the client and every descendant
  local todo=("$pid") p
  while ((${#todo[@]})); do
    p=${todo[0]}; todo=("${todo[@]:1}")
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$c"); done
  done
}
ticks() { # utime + stime of the tree, in clock ticks
  local sum=0 p f
  for p in $(tree); do
    f=$(cut -d')' -f2- /proc/"$p"/stat 2>/dev/null) || continue
    set -- $f
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}
pss_kib() {
  local sum=0 p v
  for p in $(tree); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null) || continue
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

before=$(ticks)
sleep "$seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)
pss=$(pss_kib)
for p in $(tree); do
  awk -v c="$(cat /proc/"$p"/comm)" '/^Pss:/ {printf "  %-16s %7.1f MB\n", c, $2 / 1024}' /proc/"$p"/smaps_rollup
done
awk -v k="$pss" 'BEGIN {printf "memory (sum of PSS): %.1f MB (goal at most 120 MB)\n", k / 1024}'
awk -v d="$((after - before))" -v hz="$hz" -v s="$seconds" \
  'BEGIN {printf "CPU over %d s idle: %.2f %% of one core (goal under 1 %%)\n", s, d * 100 / (hz * s)}'
