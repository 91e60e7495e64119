#!/usr/bin/env bash
# The embedded interface against the placeholder page it replaced: bytes of
# the files before and after brotli packing, and the client's start to the
# window's first contentful paint (median over runs, the two clients started
# alternately in the same run, under Xvfb through WebKitWebDriver).
#   bash bench/ui_size_first_paint.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-9}"
scratch="${UI_BENCH_SCRATCH:-}"

case "${UI_BENCH_STAGE:-}" in
  "")
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
    # The placeholder as it was last committed.
    removed=$(git -C "$here" log --diff-filter=D --format=%H -1 -- ui/minimal/index.html)
    mkdir -p "$scratch/placeholder/assets"
    for f in index.html assets/index.js assets/index.css; do
      git -C "$here" show "$removed^:ui/minimal/$f" >"$scratch/placeholder/$f"
    done
    cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
    cmake --build "$here/build" -j3 --target pallacor >/dev/null
    cmake -S "$here" -B "$here/build-bench-placeholder" -G Ninja -DPALLACOR_UI_PREBUILT="$scratch/placeholder" >/dev/null
    cmake --build "$here/build-bench-placeholder" -j3 --target pallacor >/dev/null

    sizes() {  # sizes <folder>: "<files> <bytes> <packed bytes>"
      local n=0 raw=0 packed=0 f
      while IFS= read -r f; do
        n=$((n + 1)); raw=$((raw + $(stat -c %s "$f"))); packed=$((packed + $(brotli -q 11 -c "$f" | wc -c)))
      done < <(find "$1" -type f | sort)
      echo "$n $raw $packed"
    }
    read -r pn praw ppacked < <(sizes "$scratch/placeholder")
    read -r un uraw upacked < <(sizes "$here/build/ui/dist")
    printf 'embedded files     placeholder: %d files, %d bytes, %d packed\n' "$pn" "$praw" "$ppacked"
    printf '                   interface:   %d files, %d bytes, %d packed (%.1f%% of unpacked)\n' \
      "$un" "$uraw" "$upacked" "$(awk -v a="$upacked" -v b="$uraw" 'BEGIN {print 100 * a / b}')"
    printf 'executable         placeholder: %d bytes, interface: %d bytes\n' \
      "$(stat -c %s "$here/build-bench-placeholder/pallacor")" "$(stat -c %s "$here/build/pallacor")"
    UI_BENCH_STAGE=netns UI_BENCH_SCRATCH="$scratch" unshare --net -- bash "$0" "$runs"
    ;;
  netns)
    ip link set lo up
    UI_BENCH_STAGE=inside exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$runs" ;;
  inside)
    export HOME="$scratch/home"; mkdir -p "$HOME"
    unset XDG_DATA_HOME XDG_CONFIG_HOME
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
    WebKitWebDriver --port="$port" >"$scratch/driver.log" 2>&1 &
    driver=$!
    trap 'kill $driver 2>/dev/null' EXIT
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/status" >/dev/null && break; sleep 0.05; done
    base=(); ui=()
    for ((i = 0; i < runs; i++)); do
      base+=("$(WD_URL="http://127.0.0.1:$port" CLIENT="$here/build-bench-placeholder/pallacor" node "$here/bench/first_paint.mjs")")
      ui+=("$(WD_URL="http://127.0.0.1:$port" CLIENT="$here/build/pallacor" node "$here/bench/first_paint.mjs")")
    done
    median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
    b=$(median "${base[@]}"); u=$(median "${ui[@]}")
    printf 'start to first paint, median of %d: placeholder %s ms, interface %s ms (ratio %.2f)\n' \
      "$runs" "$b" "$u" "$(awk -v u="$u" -v b="$b" 'BEGIN {print u / b}')"
    ;;
esac
