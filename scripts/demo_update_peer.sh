# shellcheck shell=bash
# The demo's update server double on 127.0.0.1: it serves a release of the
# version being built (so the demo client reads "up to date") and signs it
# with a throw-away key. The demo client (demo/demo_settings.cpp) asks it
# instead of the release host and takes its CA and key from the run folder.
# Sourced after scripts/demo_peers.sh, whose run folder it writes into:
#
#   demo_update_peer_start BUILD   # after demo_peers_start; sets demo_update_pid
#   ...                            # $DEMO_RUN_DIR/update-ca.pem, update-key.pub
#   demo_peers_stop "$demo_update_pid" ...
#
# Processes started later should close descriptor $demo_update_keep: while
# the calling shell alone holds it, the double also ends when that shell is
# killed outright.

demo_update_pid=""
demo_update_keep=""

demo_update_peer_start() {
  local build=$1 run
  # shellcheck source=/dev/null
  source "$build/demo/demo.env"
  run=$DEMO_RUN_DIR
  if (exec 3<>"/dev/tcp/127.0.0.1/$DEMO_UPDATE_PORT") 2>/dev/null; then
    echo "demo: port $DEMO_UPDATE_PORT on 127.0.0.1 is in use; is another demo running? Stop it first." >&2
    return 1
  fi
  # The double serves until its standard input ends: a pipe whose only
  # writer is this shell.
  # shellcheck disable=SC2034  # closed by the scripts that source this file
  exec {demo_update_keep}> >(exec "$build/tests/peers/update_server/update_server_double" \
    --port "$DEMO_UPDATE_PORT" --mode equal --ca-out "$run/update-ca.pem" --key-out "$run/update-key.pub" \
    >"$run/update-server.log" 2>&1)
  demo_update_pid=$!
  for _ in $(seq 300); do
    if grep -q 'listening' "$run/update-server.log" 2>/dev/null && [ -s "$run/update-ca.pem" ] &&
      [ -s "$run/update-key.pub" ]; then
      return 0
    fi
    kill -0 "$demo_update_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo: the update server double did not start:" >&2
  cat "$run/update-server.log" >&2
  return 1
}
