#!/usr/bin/env bash
# The whole client on one machine: builds the demo client (the client with
# the demo brand, pointing at local peers on loopback), starts the OpenID
# provider peer with a demo user, the gateway double and the VPN service
# double, and then
#   - with a display: opens the client's window; sign in with the printed
#     user and password, run preflight, connect, disconnect; quit from the tray;
#   - without one (or with --headless): runs the same scenario through the
#     JSON-lines driver, printing each step, and exits with 0 when every step
#     passed.
# Ctrl-C (or any exit) stops every process this script started and removes
# the run folder with the socket and the throw-away CA.
#
#   scripts/run.sh [--headless] [--timing FILE] [--hold-connected SECONDS]
# --timing (for bench/demo_connect.sh) runs headless and writes the
# connect's timing to FILE. --hold-connected (for bench/idle_wakeups.sh)
# runs headless and keeps the tunnel up that long, printing the client's
# wake-ups per thread.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
headless=0
timing=""
hold=""
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --timing) timing="$(realpath -m "${2:?--timing needs a file}")"; headless=1; shift ;;
    --hold-connected) hold="${2:?--hold-connected needs seconds}"; headless=1; shift ;;
    *) echo "usage: scripts/run.sh [--headless] [--timing FILE] [--hold-connected SECONDS]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=1

# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DPALLACOR_AUTOMATION=OFF >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target pallacor-demo gateway_double vpn_service_double demo_scenario

# shellcheck source=scripts/demo_peers.sh
source scripts/demo_peers.sh
# shellcheck source=/dev/null
source build/demo/demo.env
run="$DEMO_RUN_DIR"
demo_ports_free build

cleanup() {
  local code=$?
  trap - EXIT INT TERM
  demo_peers_stop $(cat "$run/client.pid" 2>/dev/null)
  if [ "$code" -ne 0 ] && [ -s "$run/client.log" ]; then
    echo "run: the client's last log lines:" >&2
    tail -n 30 "$run/client.log" >&2
  fi
  rm -rf "$run"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

demo_peers_start "$here" "$here/build"

# The demo client keeps its log, window position and device key in the run
# folder, away from a real installation's.
export XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config"
mkdir -m 700 -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

echo "demo: OpenID provider https://127.0.0.1:$DEMO_IDP_PORT/realms/ovpn, gateway double 127.0.0.1:$DEMO_GATEWAY_PORT" \
     "(as gateway.test), VPN service double $run/vpn.sock"
echo "demo: sign in as user 'alice' with password '$(cat "$run/password")'"
if [ $headless -eq 0 ]; then
  echo "demo: opening the window (the provider's page uses a throw-away CA: your browser will warn)." \
       "Quit from the tray icon or with Ctrl-C."
  build/demo/pallacor-demo 4<&- 5>&- &
  echo $! > "$run/client.pid"
  wait "$(cat "$run/client.pid")"
else
  echo "demo: no display; running the scenario through the JSON-lines driver"
  timing_args=()
  if [ -n "$timing" ]; then
    echo "${demo_peer_pids[*]}" > "$timing"  # the peers whose CPU time counts as theirs
    timing_args=(--timing "$timing")
  fi
  [ -z "$hold" ] || timing_args+=(--hold-connected "$hold")
  build/demo/demo_scenario "${timing_args[@]}" --client build/demo/pallacor-demo --ca "$run/ca.pem" --user alice \
    --password-file "$run/password" --client-log "$run/client.log" --pid-file "$run/client.pid" 5>&-
fi
