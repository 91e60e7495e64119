#!/usr/bin/env bash
# The demo client soaked through its JSON-lines driver against the demo's
# peers (ctest demo_soak, built in the sanitizer tree by scripts/asan.sh):
# signed in, ten rounds of connect, get_stats, web_apps_list three times,
# web_app_open, rdp_list, rdp_open and disconnect, signed out; then, with the
# service double playing drops-tunnel, signed in, six tunnel drops with a
# reconnect after each, signed out. Each client must end with 0 and no
# process may write a sanitizer report.
#   soak_test.sh <checkout> <build folder> <pallacor-demo> <demo_scenario> <output folder>
set -uo pipefail
checkout=$1 build=$2 client=$3 scenario=$4 out=$5
case "${6:-}" in
  "")
    rm -rf "$out"
    mkdir -p "$out"
    exec unshare --net -- bash "$0" "$@" --netns ;;
  --netns)
    # A network namespace with only loopback: the peers' ports are this
    # test's own and nothing leaves the machine; a D-Bus session of its own,
    # so the client is alone in its user session.
    ip link set lo up
    exec dbus-run-session -- bash "$0" "${@:1:5}" --inside ;;
esac

# A home of the test's own; the desktop's handlers are only the recorder
# below, so opening a web application or a workplace starts no real program.
export HOME="$out/home" XDG_RUNTIME_DIR="$out/runtime" XDG_DATA_DIRS="$out/share"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME/.local/share/applications" "$HOME/.config" "$XDG_DATA_DIRS"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
cat >"$out/record-open.sh" <<RECORD
#!/bin/sh
printf '%s\n' "\$1" >>"$out/opened"
RECORD
chmod +x "$out/record-open.sh"
cat >"$HOME/.local/share/applications/record-open.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recorder
Exec=$out/record-open.sh %u
MimeType=x-scheme-handler/https;application/x-rdp;text/plain;application/octet-stream;
NoDisplay=true
DESKTOP
{
  echo "[Default Applications]"
  for type in x-scheme-handler/https application/x-rdp text/plain application/octet-stream; do
    echo "$type=record-open.desktop"
  done
} >"$HOME/.config/mimeapps.list"

# shellcheck source=scripts/demo_peers.sh
source "$checkout/scripts/demo_peers.sh"
# The device key goes to an unlocked keyring of this D-Bus session.
demo_keyring_start || exit 1

reports='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: AddressSanitizer'
failed=0
# phase NAME SCENARIO_ARGS -- PEER_ARGS; in a subshell of its own, so each
# phase starts and stops its own set of peers.
phase() (
  local name=$1 args=() peer_args=() code
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  peer_args=("$@")
  echo "=== $name"
  trap 'demo_peers_stop' EXIT
  demo_peers_start "$checkout" "$build" "${peer_args[@]}" || return 1
  "$scenario" --client "$client" --ca "$DEMO_RUN_DIR/ca.pem" --user alice --password-file "$DEMO_RUN_DIR/password" \
    --client-log "$out/$name-client.log" "${args[@]}" 5>&-
  code=$?
  demo_peers_stop
  cp "$DEMO_RUN_DIR"/*.log "$out/" 2>/dev/null
  for log in "$out/$name-client.log" "$out"/vpn-service.log "$out"/gateway.log; do
    if grep -Eq "$reports" "$log"; then
      echo "FAIL: a sanitizer report in $log:"
      grep -E -A30 "$reports" "$log" | head -60
      code=1
    fi
  done
  if [ $code -ne 0 ]; then
    echo "--- the client's standard error (last lines)"
    tail -n 30 "$out/$name-client.log"
  fi
  return $code
)

phase rounds --times 10 --soak connect,get_stats,web_apps_list,web_apps_list,web_apps_list,web_app_open,rdp_list,rdp_open,disconnect ||
  failed=1
# The reconnect after each drop is the next drop's connect.
phase drops --soak connect --times 6 --soak drop,connect --times 1 --soak drop -- --script drops-tunnel --step-ms 300 ||
  failed=1
echo "opened by the desktop: $(wc -l <"$out/opened" 2>/dev/null || echo 0)"
[ $failed -eq 0 ] && echo "soak passed" || echo "soak FAILED"
exit $failed
