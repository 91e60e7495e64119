#!/usr/bin/env bash
# The whole client on one machine: builds the demo client (the client with
# the demo brand, pointing at local peers on loopback) and the release
# client, starts the OpenID provider peer with a demo user, the gateway
# double, the VPN service double and the update server double, and then
#   - with a display: opens the client's window; sign in with the printed
#     e-mail address (the browser double, registered as this run's browser
#     for https, signs in on the provider's page as the printed user), run
#     preflight, connect, disconnect; quit from the tray, which ends the
#     script with 0 and a line saying so;
#   - without one (or with --headless): runs the same scenario through the
#     JSON-lines driver, printing each step, and exits with 0 when every step
#     passed.
# Ctrl-C (or any exit) stops every process this script started and removes
# the run folder with the socket and the throw-away CA; Ctrl-C or SIGINT
# ends it at once with 130 (also started in the background by a script),
# SIGTERM with 143, a closed output (SIGPIPE) with 141, each with one line.
#
#   scripts/run.sh [--headless] [--system-browser] [--timing FILE] [--hold-connected SECONDS]
# --system-browser leaves the sign-in page to the desktop's own browser.
# --timing (for bench/demo_connect.sh) runs headless and writes the
# connect's timing to FILE. --hold-connected (for bench/idle_wakeups.sh)
# runs headless and keeps the tunnel up that long, printing the client's
# wake-ups per thread.
set -euo pipefail
# Started in the background by another script, this shell has SIGINT
# ignored from its start (a non-interactive shell's background jobs get it
# so), and a shell cannot trap a signal it was started ignoring: SIGINT
# would end the demo client, which sets its own handler, while this script
# went on without it or a word. Started again with SIGINT at its default,
# it stops on SIGINT like in a terminal.
sigint_ignored() {
  local mask
  mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$$/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (((16#$mask >> 1) & 1))
}
if sigint_ignored && env --default-signal=INT true 2>/dev/null; then
  exec env --default-signal=INT bash "${BASH_SOURCE[0]}" "$@"
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
headless=0
system_browser=0
timing=""
hold=""
usage="usage: scripts/run.sh [--headless] [--system-browser] [--timing FILE] [--hold-connected SECONDS]"
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --system-browser) system_browser=1 ;;
    --timing) timing="$(realpath -m "${2:?--timing needs a file}")"; headless=1; shift ;;
    --hold-connected) hold="${2:?--hold-connected needs seconds}"; headless=1; shift ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=1

# Paths under the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DPALLACOR_AUTOMATION=OFF >/dev/null
# The release client too: the README's examples run build/pallacor.
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target pallacor pallacor-demo gateway_double \
  vpn_service_double update_server_double browser_double_open demo_scenario

# shellcheck source=scripts/demo_peers.sh
source scripts/demo_peers.sh
# shellcheck source=scripts/demo_update_peer.sh
source scripts/demo_update_peer.sh
# shellcheck source=/dev/null
source build/demo/demo.env
run="$DEMO_RUN_DIR"
demo_ports_free build

stopped=""  # the signal that stopped the run, if one did
keyring_pid=""  # a keyring the demo started for its window
main_pid=""  # the client (window) or the scenario (headless), waited for in the background
cleanup() {
  local code=$?
  # Whoever read the output may be gone: a line that cannot be written must
  # not end this shell before everything is stopped and removed.
  trap '' PIPE
  trap - EXIT INT TERM
  demo_peers_stop $main_pid $(cat "$run/client.pid" 2>/dev/null) $demo_update_pid $keyring_pid
  {
    if [ -n "$stopped" ]; then
      echo "demo: stopped ($stopped); every process it started has ended." >&2
    elif [ "$code" -eq 0 ] && [ $headless -eq 0 ] && [ -n "$main_pid" ]; then
      echo "demo: the client has quit; every process the demo started has ended."
    elif [ "$code" -ne 0 ] && [ -s "$run/client.log" ]; then
      echo "run: the client's last log lines:" >&2
      tail -n 30 "$run/client.log" >&2
    fi
  } || true
  rm -rf "$run"
  exit "$code"
}
trap cleanup EXIT
trap 'stopped=SIGINT; exit 130' INT
trap 'stopped=SIGTERM; exit 143' TERM
# Nobody reads the output any more (the terminal or the pipe it went to has
# closed): there is no one to run the demo for.
trap 'stopped="SIGPIPE: its output was closed"; exit 141' PIPE

demo_peers_start "$here" "$here/build"
demo_update_peer_start "$here/build"

# The demo client keeps everything it writes (its log, window position,
# device key and desktop settings, the web view's storage, cache, HSTS
# database and content filters, downloaded updates) in a home of its own in
# the run folder, away from a real installation's and the user's, and it
# goes with the run folder: every folder the XDG base directories name is
# there. The session bus and a Wayland display are found through the user's
# runtime folder unless named in full, so they are named in full first.
demo_home="$run/home"
mkdir -m 700 "$demo_home"
mkdir -p "$demo_home/.local/share" "$demo_home/.local/state" "$demo_home/.config" "$demo_home/.cache"
mkdir -m 700 "$demo_home/.runtime"
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [[ $WAYLAND_DISPLAY != /* ]]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  fi
fi
export XDG_DATA_HOME="$demo_home/.local/share" XDG_CONFIG_HOME="$demo_home/.config" \
  XDG_CACHE_HOME="$demo_home/.cache" XDG_STATE_HOME="$demo_home/.local/state"
if [ $headless -eq 0 ] && [ $system_browser -eq 0 ]; then
  # The browser double opens the sign-in page: it walks the provider's page
  # as alice, so the window signs in on a machine without a browser too.
  HOME="$demo_home" demo_browser_double_as_default "$here/build/tests/peers/oidc/browser_double_open"
fi
# The device key goes to the session's keyring. A session bus where none
# runs yet (a fresh dbus-run-session, as in the README's recipe) would
# start one that asks for a new keyring's password in a dialog: the demo
# starts an unlocked one of its own instead, kept in the demo's home, and
# ends it with the demo.
session_bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@" 2>/dev/null; }
if [ $headless -eq 0 ] && session_bus org.freedesktop.DBus.GetId >/dev/null &&
  ! session_bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'; then
  if demo_keyring_start; then
    for _ in $(seq 50); do  # its name on the bus may come a moment later
      keyring_pid=$(session_bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
        awk '/uint32/ {print $2}') || true
      [ -z "$keyring_pid" ] || break
      sleep 0.1
    done
  fi
fi

echo "demo: OpenID provider https://127.0.0.1:$DEMO_IDP_PORT/realms/ovpn, gateway double 127.0.0.1:$DEMO_GATEWAY_PORT" \
     "(as gateway.test), update server double 127.0.0.1:$DEMO_UPDATE_PORT (as updates.test)," \
     "VPN service double $run/vpn.sock"
echo "demo: sign in with the e-mail address alice.example@corp.example as user 'alice' with password" \
     "'$(cat "$run/password")'"
# The keyring above may have taken a runtime folder of its own; the client's
# is in its home.
export XDG_RUNTIME_DIR="$demo_home/.runtime"
# The client and the scenario run in the background and are waited for, so
# that SIGINT or SIGTERM reaches the traps at once. Neither may hold the
# peers' keep-alive descriptors (see demo_peers.sh, demo_update_peer.sh).
if [ $headless -eq 0 ]; then
  if [ $system_browser -eq 0 ]; then
    echo "demo: opening the window; type the e-mail address and press sign in: the browser double signs in" \
         "on the provider's page. Quit from the tray icon or with Ctrl-C."
  else
    echo "demo: opening the window (the provider's page uses a throw-away CA: your browser will warn)." \
         "Quit from the tray icon or with Ctrl-C."
  fi
  build/demo/pallacor-demo 4<&- 5>&- {demo_update_keep}>&- &
  main_pid=$!
  echo "$main_pid" > "$run/client.pid"
  wait "$main_pid"
else
  echo "demo: no display; running the scenario through the JSON-lines driver"
  timing_args=()
  if [ -n "$timing" ]; then
    echo "${demo_peer_pids[*]} $demo_update_pid" > "$timing"  # the peers whose CPU time counts as theirs
    timing_args=(--timing "$timing")
  fi
  [ -z "$hold" ] || timing_args+=(--hold-connected "$hold")
  build/demo/demo_scenario "${timing_args[@]}" --client build/demo/pallacor-demo --ca "$run/ca.pem" --user alice \
    --password-file "$run/password" --client-log "$run/client.log" --pid-file "$run/client.pid" \
    5>&- {demo_update_keep}>&- &
  main_pid=$!
fi
# The client or the scenario ended by SIGINT or SIGTERM sent to it (the
# scenario also ends so when Ctrl-C reaches it), or the scenario by SIGPIPE
# once nobody reads its output: the run was stopped, not failed.
main_code=0
wait "$main_pid" || main_code=$?
case "$main_code" in
  130 | 143) stopped="SIG$(kill -l "$main_code")" ;;
  141) stopped="SIGPIPE: its output was closed" ;;
esac
exit "$main_code"
