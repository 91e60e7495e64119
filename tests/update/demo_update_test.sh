#!/usr/bin/env bash
# The demo client's update check stays on the machine: it asks the update
# server double that the demo starts beside the other peers, which offers
# this very version, so the answer is "no update" rather than a failure.
#   demo_update_test.sh <checkout> <build folder> <pallacor-demo> <output folder>
set -uo pipefail
checkout=$1 build=$2 client=$3 out=$4
case "${5:-}" in
  "")
    rm -rf "$out"
    mkdir -p "$out/run"
    # shellcheck source=/dev/null
    source "$build/demo/demo.env"
    mkdir -p "$DEMO_RUN_DIR"
    exec unshare --net --mount -- bash "$0" "$@" --netns ;;
esac
# Only loopback, and the demo's run folder is this test's own (see
# tests/shell/webdriver_demo_test.sh): a demo running beside it is not
# disturbed, and nothing could reach a release host.
ip link set lo up
# shellcheck source=/dev/null
source "$build/demo/demo.env"
mount --bind "$out/run" "$DEMO_RUN_DIR"
export HOME="$out/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY

# shellcheck source=scripts/demo_peers.sh
source "$checkout/scripts/demo_peers.sh"
# shellcheck source=scripts/demo_update_peer.sh
source "$checkout/scripts/demo_update_peer.sh"
trap 'demo_peers_stop $demo_update_pid' EXIT
demo_peers_start "$checkout" "$build" || exit 1
demo_update_peer_start "$build" || exit 1

printf '%s\n' '{"id":1,"cmd":"check_update"}' |
  timeout 60 "$client" --json-lines 5>&- {demo_update_keep}>&- >"$out/client.out" 2>"$out/client.log"
reply=$(grep '"id":1,' "$out/client.out")
if ! grep -q '"ok":true' <<<"$reply" || ! grep -q '"available":false' <<<"$reply"; then
  echo "FAIL: check_update answered: ${reply:-nothing}"
  tail -n 20 "$out/client.log"
  exit 1
fi
echo "ok - the demo's update check asked the update server double: $reply"
