#!/usr/bin/env bash
# One client per user without a window: a second headless start, with any
# arguments, says so in one line and ends with 0, the JSON-lines driver
# refuses beside it with code 1, a client with another data folder starts,
# and the lock ends with the process that held it.
# Usage: single_instance_test.sh <pallacor>
set -u
client=$1
scratch=$(mktemp -d /tmp/pallacor-si.XXXXXX)
first=
cleanup() {
  [ -z "$first" ] || kill "$first" 2>/dev/null
  [ -z "$first" ] || wait "$first" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# No display: the client stays headless. HOME and the data folder are the
# test's own, so the user's real client does not count.
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_CACHE_HOME
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data"
mkdir -p "$HOME"

"$client" >"$scratch/first.out" 2>"$scratch/first.err" </dev/null &
first=$!
for _ in $(seq 300); do
  lock=$(find "$XDG_DATA_HOME" -maxdepth 2 -name instance.lock 2>/dev/null | head -1)
  [ -n "$lock" ] && ! flock -n "$lock" true && break
  kill -0 "$first" 2>/dev/null || fail "the first client ended: $(cat "$scratch/first.err")"
  sleep 0.1
done
[ -n "$lock" ] && ! flock -n "$lock" true || fail "the first client never took its lock"

timeout 30 "$client" >"$scratch/second.out" 2>"$scratch/second.err" </dev/null
code=$?
[ $code -eq 0 ] || fail "second headless start ended with $code"
grep -q 'already running' "$scratch/second.out" || fail "second headless start did not say why: $(cat "$scratch/second.out")"
[ "$(grep -c 'already running' "$scratch/second.out")" -eq 1 ] || fail "more than one line about it"

# A command line that cannot start a client still finds the running one,
# as a plain start does: its one line and code 0, however the arguments
# read (a switch of the driver among them included).
for args in "--no-such-switch" "pallacor://page --no-such-switch" "--json-lines extra"; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  timeout 30 "$client" $args >"$scratch/handover.out" 2>"$scratch/handover.err" </dev/null
  code=$?
  [ $code -eq 0 ] || fail "a second start with '$args' ended with $code: $(cat "$scratch/handover.err")"
  [ "$(grep -c 'already running' "$scratch/handover.out")" -eq 1 ] ||
    fail "a second start with '$args' did not say why: $(cat "$scratch/handover.out")"
done

timeout 30 "$client" --json-lines >"$scratch/driver.out" 2>"$scratch/driver.err" </dev/null
code=$?
[ $code -eq 1 ] || fail "the driver beside a running client ended with $code"
grep -q -- '--json-lines refused: .*already running' "$scratch/driver.err" \
  || fail "the driver's refusal is unclear: $(tail -3 "$scratch/driver.err")"
[ ! -s "$scratch/driver.out" ] || fail "the refusing driver wrote to its channel: $(cat "$scratch/driver.out")"

# Another data folder is another user session: its driver starts and ends
# at the end of its input.
XDG_DATA_HOME="$scratch/other" timeout 30 "$client" --json-lines >/dev/null 2>"$scratch/other.err" </dev/null
code=$?
[ $code -eq 0 ] || fail "a driver with its own data folder ended with $code: $(tail -3 "$scratch/other.err")"

# The lock goes with its process.
kill "$first"; wait "$first" 2>/dev/null; first=
timeout 30 "$client" --json-lines >/dev/null 2>"$scratch/after.err" </dev/null
code=$?
[ $code -eq 0 ] || fail "the driver after the first client ended with $code: $(tail -3 "$scratch/after.err")"
echo "ok"
