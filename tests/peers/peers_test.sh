#!/usr/bin/env bash
# The test peers started on their own fail loudly: bad arguments give a
# usage line and code 2, --help the usage and code 0; a port or socket that
# is taken is not shared or taken over and is named, only the peer's own
# socket is removed, a CA that cannot be written is an error, and the
# provider's start script makes its keys only for a sound start and removes
# them.
#   peers_test.sh <gateway_double> <vpn_service_double> <update_server_double> <oidc folder> <work folder>
set -uo pipefail
gateway=$1 vpn=$2 updates=$3 oidc=$4 work=$5
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${6:-}" != --inside ]; then
  # A PID namespace of its own: no peer outlives the test, however it ends.
  exec unshare --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$@" --inside
fi
rm -rf "$work"; mkdir -p "$work"
# The sockets in a short private folder: the work folder's path may be too
# long for a socket address.
# shellcheck source=scripts/private_run_dir.sh
source "$here/../../scripts/private_run_dir.sh"
sockets=$(private_run_dir pallacor-peers) || exit 1
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$sockets"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() {  # wait_for <tries of 0.1 s> <command...>
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# expect <code> <text in stderr> <command...>: ends by itself with that code
# and says why in one line on standard error.
expect() {
  local code=$1 text=$2; shift 2
  timeout 20 "$@" </dev/null >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq "$code" ] || fail "$* exited $rc, not $code: $(cat "$work/err")"
  grep -q -- "$text" "$work/err" || fail "$*: no '$text' in: $(cat "$work/err")"
}
# expect_help <command...>: --help prints the usage on standard output, nothing
# on standard error, and ends with 0.
expect_help() {
  timeout 20 "$@" --help </dev/null >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$* --help exited $rc, not 0: $(cat "$work/err")"
  grep -q "^usage:" "$work/out" || fail "$* --help: no usage on standard output: $(cat "$work/out")"
  [ ! -s "$work/err" ] || fail "$* --help wrote to standard error: $(cat "$work/err")"
}

# --- gateway double
expect 2 "usage:" "$gateway" --port
expect 2 "not a port: abc" "$gateway" --port abc
expect 2 "unknown argument" "$gateway" --bogus 1
expect_help "$gateway"
mkfifo "$work/gw-in"
"$gateway" --ca-out "$work/ca.pem" <"$work/gw-in" >"$work/gw.out" 2>&1 &
pids+=($!)
exec 7>"$work/gw-in"
wait_for 100 grep -q "listening on" "$work/gw.out" || fail "gateway double did not start"
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/gw.out")
grep -q "BEGIN CERTIFICATE" "$work/ca.pem" || fail "no CA written"
expect 1 "cannot listen on 127.0.0.1:$port" "$gateway" --port "$port"
expect 1 "cannot write the CA" "$gateway" --ca-out "$work/no-such-folder/ca.pem"
# The update server double on a taken port says which, like the gateway's.
expect 1 "cannot listen on 127.0.0.1:$port" "$updates" --port "$port"
expect_help "$updates"
exec 7>&-
expect 2 "unknown script nope" "$gateway" --script nope
grep -q "^scripts: expired-session revoked-device device-limit not-allowed server-error slow$" "$work/err" \
  || fail "the gateway double's usage does not list its scripts: $(cat "$work/err")"

# Each refusal script, as a client meets it (the scripted answers come
# before the double's own authorization check).
# gateway_answer <script> <method> <path>: "<status> <body>" of one request.
gateway_answer() {
  local script=$1 method=$2 path=$3 gw_pid gw_port body
  rm -f "$work/gw-script.out" "$work/gw-script-in" "$work/gw-body"
  mkfifo "$work/gw-script-in"
  "$gateway" --script "$script" --ca-out "$work/ca-script.pem" <"$work/gw-script-in" >"$work/gw-script.out" 2>&1 &
  gw_pid=$!
  exec 8>"$work/gw-script-in"
  wait_for 100 grep -q "listening on" "$work/gw-script.out" || fail "gateway double --script $script did not start"
  gw_port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/gw-script.out")
  local data=()
  [ "$method" = POST ] && data=(-H 'Content-Type: application/json' --data-binary '{}')
  curl -s --max-time 8 --cacert "$work/ca-script.pem" --resolve "gateway.test:$gw_port:127.0.0.1" -X "$method" "${data[@]}" \
    -o "$work/gw-body" -w '%{http_code}' "https://gateway.test:$gw_port$path" >"$work/gw-status"
  body=$(cat "$work/gw-body" 2>/dev/null)
  echo "$(cat "$work/gw-status")${body:+ $body}"
  kill "$gw_pid" 2>/dev/null; wait "$gw_pid" 2>/dev/null
  exec 8>&-
}
while IFS='|' read -r script method path want; do
  got=$(gateway_answer "$script" "$method" "$path")
  [ "$got" = "$want" ] || fail "--script $script, $method $path: '$got', not '$want'"
done <<'TABLE'
expired-session|GET|/api/devices|401 {"detail":"Signature has expired"}
revoked-device|POST|/api/cert|401 {"detail":"Device revoked"}
device-limit|POST|/api/cert|403 {"detail":{"reason":"device_limit"}}
not-allowed|POST|/api/cert|403 {"detail":{"reason":"device_not_allowed"}}
server-error|GET|/api/config|503 {"detail":"Service Unavailable"}
slow|GET|/api/preflight|000
TABLE

# --- VPN service double
expect 2 "usage:" "$vpn"
expect_help "$vpn"
expect 2 "needs a value" "$vpn" --socket
expect 2 "not a step in ms" "$vpn" --socket "$sockets/s" --step-ms x
expect 2 "unknown script nope" "$vpn" --socket "$sockets/s" --script nope
for name in refuse-update refuse-update-silently ignore-update; do
  grep -q "^scripts:.* $name\b" "$work/err" || fail "the service double's usage leaves out $name: $(cat "$work/err")"
done
echo "precious" >"$sockets/file"
expect 1 "not a socket" "$vpn" --socket "$sockets/file"
[ "$(cat "$sockets/file")" = precious ] || fail "a file at the socket path was touched"
sock="$sockets/vpn.sock"
socket_paths_fit "$sock" || exit 1
"$vpn" --socket "$sock" >"$work/vpn1.out" 2>&1 &
first=$!; pids+=($first)
wait_for 100 grep -q "listening" "$work/vpn1.out" || fail "VPN service double did not start"
expect 1 "in use" "$vpn" --socket "$sock"
[ -S "$sock" ] || fail "a second double removed the live socket"
kill -TERM "$first"; wait "$first" 2>/dev/null
[ ! -e "$sock" ] || fail "the double left its socket behind"
# A stale socket (nobody listens) is taken over.
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$sock"
"$vpn" --socket "$sock" >"$work/vpn2.out" 2>&1 &
second=$!; pids+=($second)
wait_for 100 grep -q "listening" "$work/vpn2.out" || fail "a stale socket kept the double from starting: $(cat "$work/vpn2.out")"
# A socket that replaced the double's own is not removed by it.
rm -f "$sock"; python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$sock"
kill -TERM "$second"; wait "$second" 2>/dev/null
[ -S "$sock" ] || fail "the double removed a socket that was not its own"

# --- the OpenID provider's start script
if command -v node >/dev/null && [ -d "$oidc/node_modules" ]; then
  export TMPDIR="$work/tmp"; mkdir -p "$TMPDIR"
  # Arguments are read before any key is made.
  expect 2 "usage:" bash "$oidc/start.sh" --bogus
  ! grep -q "test CA" "$work/err" || fail "start.sh made a CA before refusing its arguments: $(cat "$work/err")"
  expect_help bash "$oidc/start.sh"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "keys made for a start that did not happen: $(ls -A "$TMPDIR")"
  bash "$oidc/start.sh" </dev/null >"$work/oidc.out" 2>"$work/oidc.err" &
  oidc_pid=$!; pids+=($oidc_pid)
  wait_for 300 grep -q '"ready":true' "$work/oidc.out" || fail "provider not ready with stdin closed: $(cat "$work/oidc.err")"
  oidc_port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/oidc.out")
  [ -n "$(ls -A "$TMPDIR")" ] || fail "no key folder while running"
  ! grep -q "Unsupported runtime" "$work/oidc.err" ||
    fail "oidc-provider warns on Node $(node --version): $(cat "$work/oidc.err")"
  expect 1 "port in use" bash "$oidc/start.sh" --port="$oidc_port"
  kill -TERM "$oidc_pid"; wait "$oidc_pid" 2>/dev/null
  [ -z "$(ls -A "$TMPDIR")" ] || fail "key material left in $TMPDIR: $(ls -A "$TMPDIR")"
else
  echo "provider checks skipped: node or its packages missing"
fi
echo "peers test passed"
