#!/usr/bin/env bash
# The window's own share of memory: bench/window_idle.sh run on the client and
# then on the bare web view with the same settings (build/bench/webview_baseline),
# each process's PSS side by side and the ratio of the totals (goal <= 1.12).
#   bash bench/window_share.sh [seconds of wake-up sampling, default 10]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
for bin in build/pallacor build/bench/webview_baseline; do
  [[ -x "$here/$bin" ]] || { echo "window_share: $bin is not built (cmake --build build)" >&2; exit 1; }
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
bash "$here/bench/window_idle.sh" "$seconds" "$here/build/pallacor" >"$scratch/client" 2>/dev/null || true
bash "$here/bench/window_idle.sh" "$seconds" "$here/build/bench/webview_baseline" >"$scratch/bare" 2>/dev/null || true
grep -h '^note:' "$scratch/client" "$scratch/bare" || true
pss() {  # process kind -> PSS in KiB, and the total as "all"
  awk '/^memory once idle/ {m = 1; next} /^idle wake-ups/ {m = 0}
       m && /WebKitWebProces/ {print "web", $4} m && /WebKitNetworkPr/ {print "network", $4}
       m && /^  all / {print "all", $2} m && /^  (pallacor|webview_basel)/ {print "client", $4}' "$1"
}
join <(pss "$scratch/client" | sort) <(pss "$scratch/bare" | sort) |
  awk '{printf "  %-8s window %8.1f MB   bare web view %8.1f MB   +%6.1f MB\n", $1, $2 / 1024, $3 / 1024, ($2 - $3) / 1024;
        if ($1 == "all") ratio = $2 / $3}
       END {printf "  PSS ratio window / bare web view: %.3f (goal <= 1.12)\n", ratio}'
