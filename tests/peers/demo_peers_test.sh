#!/usr/bin/env bash
# The demo's peers (scripts/demo_peers.sh) end with the script that started
# them even when it is killed outright, with no chance to clean up: the
# provider and the gateway double as their standard input closes, the VPN
# service double as its parent ends. The service double's socket lives in a
# short private folder, reached through the run folder's link.
#   demo_peers_test.sh <checkout> <build folder> <work folder>
set -uo pipefail
checkout=$1 build=$2 work=$3
case "${4:-}" in
  "")
    rm -rf "$work"; mkdir -p "$work/run"
    # shellcheck source=/dev/null
    source "$build/demo/demo.env"
    mkdir -p "$DEMO_RUN_DIR"
    # Loopback of its own (the demo's ports are this test's), the run folder
    # of its own (a demo beside it is not disturbed), and a PID namespace:
    # whatever this test leaves ends with it.
    exec unshare --net --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$@" --inside ;;
esac
ip link set lo up
# shellcheck source=/dev/null
source "$build/demo/demo.env"
mount --bind "$work/run" "$DEMO_RUN_DIR"
fail() { echo "FAIL: $*"; exit 1; }

# A script like scripts/run.sh: starts the peers, then waits.
# shellcheck disable=SC2016
bash -c 'source "$1/scripts/demo_peers.sh"
         demo_peers_start "$1" "$2" >/dev/null || exit 1
         readlink "$DEMO_RUN_DIR/vpn.sock" >"$3/socket"
         echo "${demo_peer_pids[*]}" >"$3/pids"
         sleep 600 5>&-' _ "$checkout" "$build" "$work" >"$work/script.log" 2>&1 &
script=$!
for _ in $(seq 600); do
  [ -s "$work/pids" ] && break
  kill -0 "$script" 2>/dev/null || fail "the peers did not start: $(cat "$work/script.log")"
  sleep 0.05
done
[ -s "$work/pids" ] || fail "the peers did not start within 30 s"
read -r -a peers <"$work/pids"
socket=$(cat "$work/socket")
[ -S "$socket" ] || fail "no socket behind the run folder's link ($socket)"
[ ${#socket} -le 107 ] || fail "the socket's path is too long for a socket address: $socket"
[ "$(stat -c %a "$(dirname "$socket")")" = 700 ] || fail "the socket's folder is not private"

{ kill -KILL "$script"; wait "$script"; } 2>/dev/null
# A script killed outright cannot remove the socket's folder; the next start
# of the peers does, and so does this test.
trap 'rm -rf "$(dirname "$socket")"' EXIT
for p in "${peers[@]}"; do
  for _ in $(seq 200); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$p" 2>/dev/null && fail "peer $p ($(cat /proc/"$p"/comm)) outlived the killed script"
done
[ ! -e "$socket" ] || fail "the service double left its socket behind"
echo "demo peers test passed"
