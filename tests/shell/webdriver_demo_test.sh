#!/usr/bin/env bash
# The demo client's real window against the demo's peers, end to end, driven
# by WebKitWebDriver under Xvfb with a D-Bus session of its own (see
# webdriver_demo_check.mjs for the steps and checks).
#   webdriver_demo_test.sh <checkout> <build folder> <pallacor-demo> <browser_double_open> <output folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
checkout=$1 build=$2 client=$3 browser=$4 out=$5
case "${6:-}" in
  "")
    rm -rf "$out"
    mkdir -p "$out/run"
    # shellcheck source=/dev/null
    source "$build/demo/demo.env"
    mkdir -p "$DEMO_RUN_DIR"
    # A PID namespace of its own: when the test ends, however it ends (its
    # time-out, Ctrl-C), nothing it started (Xvfb, the bus, the keyring,
    # the peers, the client) outlives it.
    exec unshare --net --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$@" --netns ;;
  --netns)
    # A network namespace with only loopback: the peers' ports are this
    # test's own, and nothing leaves the machine. The demo client finds its
    # CA file and service socket in the demo's run folder, which becomes a
    # folder of this test's own in this mount namespace, so a demo running
    # beside it is not disturbed.
    ip link set lo up
    # shellcheck source=scripts/private_run_dir.sh
    source "$checkout/scripts/private_run_dir.sh"
    # A /tmp of its own: the display's lock file and socket go with the namespace.
    private_tmp "$here" "$checkout" "$build" "$client" "$browser" "$out" || exit 1
    # shellcheck source=/dev/null
    source "$build/demo/demo.env"
    mount --bind "$out/run" "$DEMO_RUN_DIR"
    # The bus, the keyring and the sockets in a short private folder; the
    # home and the runtime folder are set before the bus starts, so what it
    # activates runs in them too.
    private=$(private_run_dir pallacor-wd) || exit 1
    export HOME="$out/home" XDG_RUNTIME_DIR="$private"
    mkdir -p "$HOME"
    unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
    bus_config=$(session_bus_config "$private") || exit 1
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --config-file="$bus_config" -- \
      bash "$0" "${@:1:5}" --inside
    code=$?
    rm -rf "$private"
    exit "$code" ;;
esac

# shellcheck source=scripts/demo_peers.sh
source "$checkout/scripts/demo_peers.sh"
# shellcheck source=scripts/demo_update_peer.sh
source "$checkout/scripts/demo_update_peer.sh"
client_pid="" driver_pid=""
finish() {
  local code=$?
  trap - EXIT
  demo_peers_stop $driver_pid $client_pid $demo_update_pid
  if [ "$code" -ne 0 ]; then
    echo "--- the client's standard error" && tail -n 20 "$out/client.log"
    echo "--- the client's log" && tail -n 40 "$HOME"/.local/share/*/logs/*.log
    echo "--- the peers' logs" && tail -n 15 "$out"/run/*.log
  fi
  exit "$code"
}
trap finish EXIT
demo_peers_start "$checkout" "$build" --hold-disconnect || exit 1
demo_update_peer_start "$build" || exit 1
vpn_pid=${demo_peer_pids[2]}

demo_keyring_start || exit 1
demo_browser_double_as_default "$browser"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_until() { # seconds, what, command...
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 20; i++)); do
    "$@" && return 0
    kill -0 "$client_pid" 2>/dev/null || { echo "FAIL: the client ended while waiting for $what"; return 1; }
    sleep 0.05
  done
  echo "FAIL: no $what within $seconds s"
  return 1
}

# The test owns the client (its environment, log and exit); the driver
# attaches to the inspector server that WebKit starts in it.
inspector=$(free_port)
WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" "$client" --automation 5>&- {demo_update_keep}>&- >"$out/client.out" 2>"$out/client.log" &
client_pid=$!
wait_until 30 "the client's inspector server" listening "$inspector" || exit 1
port=$(free_port)
WebKitWebDriver --port="$port" --target="127.0.0.1:$inspector" 5>&- >"$out/driver.log" 2>&1 &
driver_pid=$!
wait_until 10 "the driver" eval 'curl -sf "http://127.0.0.1:$port/status" | grep -q "\"ready\":true"' || exit 1

WD_URL="http://127.0.0.1:$port" OUT="$out" VPN_PID="$vpn_pid" EMAIL="alice.example@corp.example" \
  timeout 120 node "$here/webdriver_demo_check.mjs" 5>&- || exit 1

# A clean end: the client leaves on SIGTERM with 0.
kill -TERM "$client_pid"
for _ in $(seq 300); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.05; done
wait "$client_pid"
code=$?
client_pid=""
[ "$code" -eq 0 ] || { echo "FAIL: the client ended with $code after SIGTERM"; exit 1; }
echo "ok - the client ended with 0 after SIGTERM"
