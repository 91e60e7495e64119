#!/usr/bin/env bash
# The whole demo connect through the JSON-lines driver, split into the
# client's own time and the peers' time: runs the headless demo
# (scripts/run.sh) [runs] times (default 3) and reports, per run, the wall
# time from vpn_connect to the VPN flow's "connected", the CPU time the client
# spent in it, the CPU time the peers (OpenID provider, gateway double, VPN
# service double) spent in it, and the rest, which is waiting: the service
# double's scripted steps (300 ms each) and the network round trips.
#
#   bash bench/demo_connect.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-3}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
printf '%-4s %10s %12s %12s %12s %14s\n' run wall_ms client_cpu_ms peers_cpu_ms waiting_ms client/peers
for i in $(seq "$runs"); do
  # Steps after the connect may fail without spoiling its timing.
  bash "$here/scripts/run.sh" --timing "$out" >/dev/null 2>&1 || true
  python3 - "$i" "$out" <<'PY'
import json, sys
t = json.load(open(sys.argv[2]))
if not t["connected"]:
    sys.exit(f"run {sys.argv[1]}: not connected")
wall, client, peers = t["wall_s"] * 1e3, t["client_cpu_s"] * 1e3, t["peers_cpu_s"] * 1e3
ratio = client / peers if peers > 0 else float("inf")
print(f"{sys.argv[1]:<4} {wall:10.1f} {client:12.1f} {peers:12.1f} {max(wall - client - peers, 0):12.1f} {ratio:14.2f}")
PY
done
