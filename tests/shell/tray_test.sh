#!/usr/bin/env bash
# The tray on current desktops and with none: under Xvfb and a D-Bus session
# of its own, with the StatusNotifierWatcher double the client registers a
# StatusNotifierItem; closing hides the window, the item's Activate (the
# left click) restores it and the exported menu's "Quit" ends the process
# through the exit handling. With no tray host at all (no watcher, no XEmbed
# tray) the close control minimises instead of hiding for good. GTK reports
# no fault in either.
#   tray_test.sh <client binary> <watcher.py> <output folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client=$1
watcher=$2
out=$3
case "${4:-}" in
  "")
    mkdir -p "$out"
    # A PID namespace too: nothing the test starts outlives it, however it ends.
    exec unshare --net --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$client" "$watcher" "$out" --netns ;;
  --netns)
    ip link set lo up
    # A home of its own and a short private runtime folder with the session
    # bus, both set before the bus starts, so that what it activates runs in
    # them too.
    # shellcheck source=scripts/private_run_dir.sh
    source "$here/../../scripts/private_run_dir.sh"
    # A /tmp of its own: the display's lock file and socket go with the namespace.
    private_tmp "$here" "$client" "$watcher" "$out" || exit 1
    run_in_private_desktop pallacor-tray "$out/home" bash "$0" "$client" "$watcher" "$out" --inside
    exit ;;
esac

client_pid= watcher_pid=
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- client log"; tail -n 30 "$out/client.log"; exit 1; }
wait_for() {  # wait_for <tries of 0.1 s> <command...>
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
main_window() {
  xdotool search --name '^Pallacor$' 2>/dev/null | while read -r w; do
    xwininfo -id "$w" | grep -q "Width: 448" && echo "$w"; done | head -1
}
# GTK, GDK and GLib report their own faults on standard error only; none
# may show in a start of the client.
no_gtk_faults() {
  local faults
  faults=$(grep -h -E '(Gtk|Gdk|GLib[-A-Za-z]*)-(CRITICAL|WARNING)' "$out/client.log") &&
    fail "GTK reported faults: $faults"
  return 0
}
start_client() {
  "$client" >"$out/client.log" 2>&1 &
  client_pid=$!
  win=
  for _ in $(seq 300); do win=$(main_window); [ -n "$win" ] && return 0; sleep 0.1; done
  fail "main window not found"
}
# The page's close control works once the page's scripts have run.
click_close_until() {  # click_close_until <log line that shows it took effect>
  for _ in $(seq 60); do
    xdotool mousemove --window "$win" 432 18 click 1
    wait_for 5 grep -q "$1" "$out/client.log" && return 0
  done
  return 1
}

export LANGUAGE=en

# --- with a StatusNotifierWatcher and a host
/usr/bin/python3 "$watcher" >"$out/watcher.log" 2>&1 &
watcher_pid=$!
wait_for 50 grep -q ready "$out/watcher.log" || fail "watcher did not start: $(cat "$out/watcher.log")"
start_client
wait_for 100 grep -q "^registered " "$out/watcher.log" || fail "no item registered with the watcher"
service=$(sed -n 's/^registered //p' "$out/watcher.log" | head -1)
xdotool search --classname '^main-tray$' >/dev/null 2>&1 && fail "an XEmbed icon beside the StatusNotifierItem"
click_close_until "hiding main window to tray" || fail "close did not hide the window"
wait_for 30 bash -c "! xwininfo -id $win | grep -q IsViewable" || fail "window still shown after close"
# The host's left click.
gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "Activate failed"
wait_for 50 viewable "$win" || fail "Activate did not restore the window"
# The host's menu: "Quit" from the exported layout.
# shellcheck source=tests/peers/status_notifier/menu.sh
source "$(dirname "$watcher")/menu.sh"
tray_menu_click "$service" Quit || fail "no Quit from the tray's menu"
wait_for 150 bash -c "! kill -0 $client_pid" || fail "Quit did not end the process"
wait "$client_pid"; rc=$?; client_pid=
[ "$rc" -eq 0 ] || fail "client exited $rc after Quit"
grep -q "\[exit\] Cleanup complete, exiting with code 0" "$out/client.log" || fail "no [exit] lines"
no_gtk_faults
kill "$watcher_pid"; wait "$watcher_pid" 2>/dev/null; watcher_pid=

# --- no tray host at all: the close control minimises, the window stays
start_client
click_close_until "minimising instead of hiding" || fail "close hid the window with no tray host"
viewable "$win" || fail "the window is gone with no tray host to bring it back"
kill -TERM "$client_pid"; wait "$client_pid" 2>/dev/null; client_pid=
no_gtk_faults
echo "tray test passed"
