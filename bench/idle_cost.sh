#!/usr/bin/env bash
# Idle cost of the whole client with its window: the shell and the web
# view's processes (the process tree of the client) under Xvfb, memory as
# the sum of their proportional set sizes and CPU over a quiet period, as a
# share of one core. Goal: at most 120 MB and under 1 % of one core.
#   bash bench/idle_cost.sh [--dashboard] [seconds, default 60] [path to the client]
# With IDLE_THREADS=1 it also lists the CPU of each thread that used any.
# Without an option the client (build/pallacor) idles on the sign-in screen.
# With --dashboard the demo client (build/demo/pallacor-demo; build the
# demo first, e.g. with scripts/run.sh) runs against the demo's peers: it
# signs in (the address typed into the real window, the provider's page
# walked by the browser double), connects by itself after the sign-in, and
# idles on the dashboard with the tunnel up, polling its counters.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=sign-in
if [[ "${1:-}" == "--dashboard" ]]; then mode=dashboard; shift; fi
seconds="${1:-60}"
if [[ $mode == dashboard ]]; then bin="${2:-$here/build/demo/pallacor-demo}"; else bin="${2:-$here/build/pallacor}"; fi
[[ -x "$bin" ]] || { echo "build the client first: $bin" >&2; exit 1; }

case "${3:-}" in
  "")
    scratch="$(mktemp -d)"
    exec unshare --net --mount -- bash "$0" "$seconds" "$bin" --netns "$mode" "$scratch" ;;
  --netns)
    ip link set lo up
    if [[ $4 == dashboard ]]; then
      # The demo client finds the peers' CA file and the service socket in
      # the demo's run folder: here a folder of this run's own, so a demo
      # running beside it is not disturbed.
      # shellcheck source=/dev/null
      source "$here/build/demo/demo.env"
      mkdir -p "$DEMO_RUN_DIR" "$5/run"
      mount --bind "$5/run" "$DEMO_RUN_DIR"
    fi
    exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$seconds" "$bin" --inside "$4" "$5" ;;
esac
mode=$4
scratch=$5

pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
  [[ $mode != dashboard ]] || demo_peers_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME
title='^Pallacor$'
if [[ $mode == dashboard ]]; then
  # shellcheck source=scripts/demo_peers.sh
  source "$here/scripts/demo_peers.sh"
  demo_peers_start "$here" "$here/build" >/dev/null
  demo_keyring_start
  demo_browser_double_as_default "$here/build/tests/peers/oidc/browser_double_open"
fi
"$bin" 5>&- >"$scratch/out" 2>&1 &
pid=$!
until window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1) && [[ -n $window ]]; do
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/out" >&2; exit 1; }
  sleep 0.1
done
sleep 10 # the page loads, the start-up checks and lookups finish

if [[ $mode == dashboard ]]; then
  # Sign-in as a person would: click into the address field of the
  # 448-pixel sign-in form, type, Enter. Preflight and the connect follow by
  # themselves.
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 224 185 click 1
  xdotool type --delay 20 'alice.example@corp.example'
  xdotool key Return
  log() { cat "$HOME"/.local/share/*/logs/*.log 2>/dev/null; }
  for _ in $(seq 600); do
    log | grep -q 'State: .* -> connected' && break
    sleep 0.1
  done
  log | grep -q 'State: .* -> connected' || { echo "the demo client did not connect within 60 s" >&2; log | tail -n 30 >&2; exit 1; }
  echo "connected; the dashboard polls its counters every 2 s and the latency every 5 s"
  sleep 10 # the dashboard's lists, badges and first polls
fi

tree() { # the client and every descendant
  local todo=("$pid") p
  while ((${#todo[@]})); do
    p=${todo[0]}; todo=("${todo[@]:1}")
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$c"); done
  done
}
ticks() { # "pid utime+stime" for each process of the tree, in clock ticks
  local p f
  for p in $(tree); do
    f=$(cut -d')' -f2- /proc/"$p"/stat 2>/dev/null) || continue
    set -- $f
    echo "$p $((${12} + ${13}))"
  done
}
pss_kib() {
  local sum=0 p v
  for p in $(tree); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null) || continue
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

thread_ticks() { # "tid process thread-name utime+stime" for each thread of the tree
  local p t f
  for p in $(tree); do
    for t in /proc/"$p"/task/*; do
      f=$(cut -d')' -f2- "$t/stat" 2>/dev/null) || continue
      set -- $f
      echo "${t##*/} $(tr ' ' _ <"/proc/$p/comm") $(tr ' ' _ <"$t/comm") $((${12} + ${13}))"
    done
  done
}
ticks >"$scratch/before"
thread_ticks >"$scratch/threads-before"
sleep "$seconds"
ticks >"$scratch/after"
thread_ticks >"$scratch/threads-after"
hz=$(getconf CLK_TCK)
pss=$(pss_kib)
echo "idle on the $mode screen (PSS, and CPU over $seconds s as a share of one core):"
for p in $(tree); do
  used=$(join <(sort "$scratch/before") <(sort "$scratch/after") | awk -v p="$p" '$1 == p {print $3 - $2}')
  awk -v c="$(cat /proc/"$p"/comm)" -v d="${used:-0}" -v hz="$hz" -v s="$seconds" \
    '/^Pss:/ {printf "  %-16s %7.1f MB %6.2f %%\n", c, $2 / 1024, d * 100 / (hz * s)}' /proc/"$p"/smaps_rollup
done
awk -v k="$pss" 'BEGIN {printf "memory (sum of PSS): %.1f MB (goal at most 120 MB)\n", k / 1024}'
join <(sort "$scratch/before") <(sort "$scratch/after") | awk -v hz="$hz" -v s="$seconds" \
  '{d += $3 - $2} END {printf "CPU over %d s idle: %.2f %% of one core (goal under 1 %%)\n", s, d * 100 / (hz * s)}'
if [[ "${IDLE_THREADS:-}" == 1 ]]; then
  echo "threads that used CPU (share of one core):"
  join <(sort "$scratch/threads-before") <(sort "$scratch/threads-after") | awk -v hz="$hz" -v s="$seconds" \
    '$7 > $4 {printf "  %-16s %-16s %6.2f %%\n", $2, $3, ($7 - $4) * 100 / (hz * s)}' | sort -k3 -rn
fi
