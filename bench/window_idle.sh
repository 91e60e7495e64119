#!/usr/bin/env bash
# The whole window at rest: proportional memory (PSS) of the client and of the
# web view's processes, and wake-ups per minute of each of their threads,
# under Xvfb with a D-Bus session, in a network namespace with only loopback.
#   bash bench/window_idle.sh [seconds of wake-up sampling, default 60] [program [its arguments]]
# WINDOW_IDLE_SETTLE_S (default 10) is how long the window rests before the
# figures are taken: WebKit's start-up work and its checks of the web process
# thin out over the first minutes (the checks at 20 s, 40 s, 80 s, ...), so
# a rest of a few minutes shows the rate of a window left open.
# The program is build/pallacor by default; build/bench/webview_baseline is
# WebKitGTK alone with the window's settings (an empty page; --page
# build/ui/dist our page without the client, --filter the window's request
# filter, --app <id> a GtkApplication), for the share of the figures that is
# not our code.
# Goals: PSS of all processes <= 120 MB; wake-ups near 0 per minute.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
bin="${2:-$here/build/pallacor}"
args=("${@:3}")
case "${WINDOW_IDLE_STAGE:-}" in
  "")
    WINDOW_IDLE_STAGE=netns exec unshare --net -- bash "$0" "$seconds" "$bin" "${args[@]}" ;;
  netns)
    ip link set lo up
    WINDOW_IDLE_STAGE=inside exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      bash "$0" "$seconds" "$bin" "${args[@]}" ;;
esac
unset WINDOW_IDLE_STAGE

scratch="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME

"$bin" "${args[@]}" >"$scratch/out" 2>&1 &
pid=$!
# The window is up once the web view's processes run; then the page loads and
# start-up work (the failing WAN lookup) ends.
descendants() {  # the client and every process below it
  local queue=("$1") all=()
  while ((${#queue[@]})); do
    local p=${queue[0]}
    queue=("${queue[@]:1}")
    all+=("$p")
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do queue+=("$c"); done
  done
  echo "${all[@]}"
}
for _ in $(seq 300); do
  [[ $(descendants "$pid" | wc -w) -ge 3 ]] && break
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/out" >&2; exit 1; }
  sleep 0.1
done
sleep "${WINDOW_IDLE_SETTLE_S:-10}"

# PSS shares each library page among every process that maps it, so other
# programs using GTK or WebKit on the same machine lower it; so do they USS
# (the pages only this process maps). Anon (heap, stacks, the JavaScript heap,
# caches) is the process's own whoever else runs, the figure to compare
# changes by.
others=$(pgrep -c -x 'WebKitWebProces|WebKitNetworkPr' || true)
ours=$(for p in $(descendants "$pid"); do cat /proc/"$p"/comm 2>/dev/null; done | grep -c '^WebKit' || true)
if ((others > ours)); then
  echo "note: $((others - ours)) other WebKit processes run on this machine; they lower PSS and USS"
fi
echo "memory once idle (KiB):            RSS      PSS      USS     Anon"
total=0
total_uss=0
total_anon=0
for p in $(descendants "$pid"); do
  read -r rss pss uss anon < <(awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2}
                                   /^Anonymous:/ {a = $2} END {print r, p, u, a}' /proc/"$p"/smaps_rollup 2>/dev/null) ||
    continue
  [[ -n "$pss" ]] || continue
  printf '  %-28s %8d %8d %8d %8d\n' "$(cat /proc/"$p"/comm) ($p)" "$rss" "$pss" "$uss" "$anon"
  total=$((total + pss))
  total_uss=$((total_uss + uss))
  total_anon=$((total_anon + anon))
done
printf '  %-28s %8s %8d %8d %8d  (PSS %.1f MB; goal <= 120 MB)\n' "all" "" "$total" "$total_uss" "$total_anon" \
  "$(awk -v k="$total" 'BEGIN {print k / 1024}')"

sample() {  # pid/tid comm switches, one line per thread
  for p in $(descendants "$pid"); do
    for task in /proc/"$p"/task/*; do
      local comm sw
      comm=$(tr ' ' '_' 2>/dev/null <"$task/comm") || continue
      sw=$(awk '/ctxt_switches/ {s += $2} END {print s}' "$task/status" 2>/dev/null) || continue
      [[ -n "$sw" ]] || continue
      echo "$p/${task##*/} $(tr ' ' '_' 2>/dev/null </proc/"$p"/comm):$comm $sw"
    done
  done
}
sample >"$scratch/before"
sleep "$seconds"
sample >"$scratch/after"
echo "idle wake-ups per minute over ${seconds} s (goal: near 0):"
join <(sort "$scratch/before") <(sort "$scratch/after") |
  awk -v s="$seconds" '{d = $5 - $3; total += d; if (d > 0) printf "  %-40s %8.1f\n", $2 " (" $1 ")", d * 60 / s}
       END {printf "  %-40s %8.1f\n", "all threads", total * 60 / s}'
