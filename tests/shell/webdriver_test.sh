#!/usr/bin/env bash
# The real client window driven by WebKitWebDriver under Xvfb and a D-Bus
# session of its own (see webdriver_check.mjs for what it checks).
#   webdriver_test.sh <client binary> <output folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client=$1
out=$2
# As in gui_test.sh: a network namespace with only loopback keeps the
# client's start-up lookups on this machine.
case "${3:-}" in
  "")
    mkdir -p "$out"
    # A PID namespace too: nothing the test starts outlives it, however it ends.
    exec unshare --net --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$client" "$out" --netns ;;
  --netns)
    ip link set lo up
    # The policy's connect-src names http://ipc.localhost: in this namespace
    # it is a server of ours on port 80, which the page must never reach.
    cp /etc/hosts "$out/hosts" && echo "127.0.0.1 ipc.localhost" >>"$out/hosts"
    mount --bind "$out/hosts" /etc/hosts
    # A home of its own and a short private runtime folder with the session
    # bus, both set before the bus starts, so that what it activates runs in
    # them too.
    # shellcheck source=scripts/private_run_dir.sh
    source "$here/../../scripts/private_run_dir.sh"
    # A /tmp of its own: the display's lock file and socket go with the namespace.
    private_tmp "$here" "$client" "$out" || exit 1
    run_in_private_desktop pallacor-wd "$out/home" bash "$0" "$client" "$out" --inside
    exit ;;
esac

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
WebKitWebDriver --port="$port" >"$out/driver.log" 2>&1 &
driver_pid=$!
trap 'kill "$driver_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/status" | grep -q '"ready":true' && break
  sleep 0.05
done
python3 -m http.server 80 --bind 127.0.0.1 --directory "$out" >"$out/port80.log" 2>&1 &
http_pid=$!
# A bare TCP listener that notes every connection: a link the page opens in
# a new window must not make WebKit connect anywhere, request or not.
python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 81)); s.listen(16)
with open(sys.argv[1], "w") as log:
    log.write("listening\n"); log.flush()
    while True:
        c, _ = s.accept(); log.write("connection\n"); log.flush(); c.close()
' "$out/port81.log" &
tcp_pid=$!
trap 'kill "$driver_pid" "$http_pid" "$tcp_pid" 2>/dev/null' EXIT
WD_URL="http://127.0.0.1:$port" CLIENT="$client" OUT="$out" timeout 120 node "$here/webdriver_check.mjs" || exit 1
if grep -q "filter-probe" "$out/port80.log"; then
  echo "FAIL: the page reached http://ipc.localhost/ (port 80)"; exit 1
fi
if grep -q "connection" "$out/port81.log"; then
  echo "FAIL: a link opened in a new window made the web view connect to 127.0.0.1:81"; exit 1
fi
