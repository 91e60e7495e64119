# shellcheck shell=bash
# The demo's local peers on 127.0.0.1: the OpenID provider peer with the
# demo user and a password made for this run, the gateway double and the VPN
# service double. Sourced by scripts/run.sh and by the window's end-to-end
# test (tests/shell/webdriver_demo_test.sh); both run the demo client built
# by demo/CMakeLists.txt, whose trust points at the run folder used here.
#
#   source scripts/demo_peers.sh
#   demo_ports_free BUILD             # the ports are free (reads BUILD/demo/demo.env)
#   demo_peers_start CHECKOUT BUILD [ARG...]  # empties and fills the run folder;
#                                     # ARGs go to the VPN service double
#   ...                               # $DEMO_RUN_DIR/ca.pem, password, vpn.sock, *.log
#   demo_peers_stop [more pids]       # ends the peers (and the given processes),
#                                     # removes the short folders
# and, for a window run of the demo client under a D-Bus session of its own
# with a HOME of its own (the window's tests and benchmarks):
#   demo_keyring_start                # an unlocked keyring for the device key
#   demo_browser_double_as_default BROWSER_DOUBLE_OPEN  # the desktop's browser
#
# The run folder ends up with: ca.pem (the provider's and the gateway's
# throw-away CAs, which the demo client trusts), password (the demo user
# alice's password), the peers' logs, and vpn.sock: a link to the service
# double's socket, which lives in a short private folder of its own (a
# socket's path must fit in 107 bytes; the build folder's may not).

# shellcheck source=scripts/private_run_dir.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_run_dir.sh"

demo_peer_pids=()
# The short private folders made here, removed by demo_peers_stop.
demo_private_dirs=()

# 0 when the demo's ports on 127.0.0.1 are free; otherwise says which is
# taken. Call it before anything that would clean up another run's folder.
demo_ports_free() {
  local build=$1 port
  # shellcheck source=/dev/null
  source "$build/demo/demo.env"
  for port in "$DEMO_IDP_PORT" "$DEMO_GATEWAY_PORT"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "demo: port $port on 127.0.0.1 is in use; is another demo running? Stop it first." >&2
      return 1
    fi
  done
}

# Starts the three peers and returns once all of them answer, or 1 (after
# printing their logs) when one ends early or they are not up within 30 s.
demo_peers_start() {
  local checkout=$1 build=$2 p ready=0
  shift 2
  # shellcheck source=/dev/null
  source "$build/demo/demo.env"
  local run=$DEMO_RUN_DIR
  # Emptied rather than replaced: a test may have mounted a folder of its
  # own here. A socket folder that a killed run left behind goes too.
  mkdir -p "$run"
  chmod 700 "$run"
  local stale
  stale=$(readlink "$run/vpn.sock" 2>/dev/null) && stale=${stale%/vpn.sock} &&
    [[ ${stale##*/} == pallacor-demo.* && -d $stale && -O $stale ]] && rm -rf "$stale"
  find "$run" -mindepth 1 -delete
  local sockets
  sockets=$(private_run_dir pallacor-demo) || { echo "demo: no private folder for the socket" >&2; return 1; }
  demo_private_dirs+=("$sockets")
  socket_paths_fit "$sockets/vpn.sock" || return 1
  ln -s "$sockets/vpn.sock" "$run/vpn.sock"
  # The peers stop when their standard input ends: the calling shell holds
  # the only writer (descriptor 5), so they also go when it is killed
  # without a chance to clean up. Processes started later must close 5.
  mkfifo "$run/keep"
  exec 3<>"$run/keep" 4<"$run/keep" 5>"$run/keep" 3>&-

  (umask 077; openssl rand -hex 12 >"$run/password")
  bash "$checkout/tests/peers/oidc/make-test-ca.sh" "$run/idp" >/dev/null
  node "$checkout/tests/peers/oidc/provider.mjs" --port="$DEMO_IDP_PORT" --cert="$run/idp/server.pem" \
    --key="$run/idp/server.key" --password-file="$run/password" <&4 5>&- >"$run/idp.log" 2>&1 &
  demo_peer_pids+=($!)
  "$build/tests/peers/gateway/gateway_double" --port "$DEMO_GATEWAY_PORT" --ca-out "$run/gateway-ca.pem" \
    <&4 5>&- >"$run/gateway.log" 2>&1 &
  demo_peer_pids+=($!)
  # The service double reads no input: it ends with SIGTERM, which the
  # kernel sends it when this shell ends, killed or not.
  setpriv --pdeathsig TERM -- "$build/tests/peers/vpn_service/vpn_service_double" --socket "$sockets/vpn.sock" "$@" \
    </dev/null 4<&- 5>&- >"$run/vpn-service.log" 2>&1 &
  demo_peer_pids+=($!)
  exec 4<&-

  for _ in $(seq 300); do
    if grep -q '"ready":true' "$run/idp.log" 2>/dev/null && [ -s "$run/gateway-ca.pem" ] && [ -S "$run/vpn.sock" ]; then
      ready=1
      break
    fi
    for p in "${demo_peer_pids[@]}"; do
      kill -0 "$p" 2>/dev/null || { echo "demo: a peer ended early:" >&2; cat "$run"/*.log >&2; return 1; }
    done
    sleep 0.1
  done
  [ $ready -eq 1 ] || { echo "demo: the peers did not start in 30 s" >&2; cat "$run"/*.log >&2; return 1; }
  cat "$run/idp/ca.pem" "$run/gateway-ca.pem" >"$run/ca.pem"
}

# Ends the peers and the given processes: TERM first, then, after at most
# 15 s (a client releases its service lease before it ends, within 10 s),
# KILL for whatever is left.
demo_peers_stop() {
  local all=("${demo_peer_pids[@]}" "$@") p alive
  for p in "${all[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 150); do
    alive=0
    for p in "${all[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive -eq 1 ] || break
    sleep 0.1
  done
  for p in "${all[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  exec 5>&-
  wait 2>/dev/null || true
  [ ${#demo_private_dirs[@]} -eq 0 ] || rm -rf "${demo_private_dirs[@]}"
  demo_private_dirs=()
}

# The device key goes to the user's keyring: an unlocked one of this D-Bus
# session's own (a locked or missing one would prompt, and no one answers
# there). Its control socket goes to a short runtime folder of its own, and
# the bus's activated services get this environment: a keyring that cannot
# bind, or one the bus activates with the caller's real home, would be
# another user's keyring. Returns once the keyring's name is on the bus, so
# the bus never activates a second one. It ends with the session.
demo_keyring_start() {
  XDG_RUNTIME_DIR=$(private_run_dir pallacor-keyring) || { echo "demo: no private runtime folder" >&2; return 1; }
  export XDG_RUNTIME_DIR
  demo_private_dirs+=("$XDG_RUNTIME_DIR")
  socket_paths_fit "$XDG_RUNTIME_DIR/keyring/control" || return 1
  local names=(HOME XDG_RUNTIME_DIR) name
  for name in XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME DISPLAY; do [ -z "${!name:-}" ] || names+=("$name"); done
  dbus-update-activation-environment "${names[@]}" ||
    { echo "demo: the session bus did not take the environment" >&2; return 1; }
  printf 'demo' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null ||
    { echo "demo: gnome-keyring-daemon did not start" >&2; return 1; }
  bus_name_wait org.freedesktop.secrets 10
}

# Makes the browser double the desktop's browser for https in $HOME: GIO's
# opener in the client finds it through the user's default applications and
# hands it the sign-in page, where it signs in as the demo user.
demo_browser_double_as_default() {
  local browser=$1
  mkdir -p "$HOME/.local/share/applications" "$HOME/.config"
  cat >"$HOME/.local/share/applications/browser-double.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Browser double
Exec=$browser --ca $DEMO_RUN_DIR/ca.pem --user alice --password-file $DEMO_RUN_DIR/password %u
MimeType=x-scheme-handler/https;
NoDisplay=true
DESKTOP
  cat >"$HOME/.config/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/https=browser-double.desktop
MIME
}
