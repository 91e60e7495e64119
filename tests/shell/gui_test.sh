#!/usr/bin/env bash
# The real window under Xvfb with a D-Bus session and an XEmbed tray host:
# the frameless 448 x 720 window and the tray icon (screenshot), closing
# hides the window while the process lives, a second start (with or without
# arguments) restores it where it was and exits 0 (arguments that cannot
# start a client are refused when none runs, and beside a client without a
# window say so and end with 0), the tray's "quit" writes
# the exit lines and ends the process, and so does SIGTERM with the window
# shown. GTK reports no fault on the way.
#   gui_test.sh <client binary> <output folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client=$1
out=$2
# The client looks up its WAN address at start-up; a network namespace of
# its own with only loopback keeps that lookup (and anything else) on this
# machine.
case "${3:-}" in
  "")
    # A fresh folder: a log of an earlier run must not speak for this one.
    rm -rf "$out" && mkdir -p "$out"
    # A PID namespace too: nothing the test starts outlives it, however it ends.
    exec unshare --net --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$client" "$out" --netns ;;
  --netns)
    ip link set lo up
    # A home of its own (window position, logs, web view data) and a short
    # private runtime folder with the session bus, both set before the bus
    # starts, so that what it activates runs in them too.
    # shellcheck source=scripts/private_run_dir.sh
    source "$here/../../scripts/private_run_dir.sh"
    # A /tmp of its own: the display's lock file and socket go with the namespace.
    private_tmp "$here" "$client" "$out" || exit 1
    run_in_private_desktop pallacor-gui "$out/home" bash "$0" "$client" "$out" --inside
    exit ;;
esac

fail() { echo "FAIL: $*"; echo "--- client log"; tail -n 40 "$out/client.log"; cleanup; exit 1; }
cleanup() {
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null
  [ -n "${headless_pid:-}" ] && kill "$headless_pid" 2>/dev/null
  [ -n "${tray_pid:-}" ] && kill "$tray_pid" 2>/dev/null
}
wait_for() {  # wait_for <tries of 0.1 s> <command...>
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

export LANGUAGE=en

trayer --edge top --align right --widthtype request --height 32 --SetDockType true >/dev/null 2>&1 &
tray_pid=$!
wait_for 50 xdotool search --class '^trayer$' || fail "tray host did not start"

# Arguments that cannot start a client, with none running: refused with the
# usage line and code 2, and no window shows.
"$client" --no-such-switch >"$out/refused.log" 2>&1
rc=$?
[ "$rc" -eq 2 ] && grep -q "^usage: " "$out/refused.log" || fail "refused start ended with $rc: $(cat "$out/refused.log")"
[ -z "$(xdotool search --name '^Pallacor$' 2>/dev/null)" ] || fail "a refused start showed a window"
# Beside a client without a window there is no window to bring back: such a
# start says that a client runs and ends with 0, and shows no window either.
env -u DISPLAY "$client" >"$out/headless.log" 2>&1 &
headless_pid=$!
lock="$HOME/.local/share/net.pallacor.gateway/instance.lock"
wait_for 300 bash -c "[ -e '$lock' ] && ! flock -n '$lock' true" || fail "the client without a window took no lock"
"$client" --no-such-switch >"$out/beside-headless.log" 2>&1
rc=$?
[ "$rc" -eq 0 ] && grep -q "already running" "$out/beside-headless.log" ||
  fail "a start beside the client without a window ended with $rc: $(cat "$out/beside-headless.log")"
[ -z "$(xdotool search --name '^Pallacor$' 2>/dev/null)" ] || fail "a start beside a client without a window showed one"
kill "$headless_pid"; wait "$headless_pid" 2>/dev/null; headless_pid=

"$client" >"$out/client.log" 2>&1 &
client_pid=$!

main_window() {
  xdotool search --name '^Pallacor$' | while read -r w; do
    xwininfo -id "$w" | grep -q "Width: 448" && echo "$w"; done | head -1
}
wait_main_window() {
  win=
  for _ in $(seq 300); do win=$(main_window); [ -n "$win" ] && return 0; sleep 0.1; done
  return 1
}
wait_main_window
[ -n "$win" ] || fail "main window not found"
geometry=$(xwininfo -id "$win")
echo "$geometry" | grep -q "Width: 448" || fail "width is not 448"
# The window opens 720 high and then takes the height the page asks for its
# screen (the WebDriver tests check the exact figures); the sign-in screen
# asks for less.
height_of() { xwininfo -id "$1" | awk '/Height:/ {print $2}'; }
wait_for 100 bash -c "[ \$(xwininfo -id $win | awk '/Height:/ {print \$2}') -lt 720 ]" ||
  fail "the window did not take the page's height"
fitted_height=$(height_of "$win")
xprop -id "$win" _MOTIF_WM_HINTS | grep -q "= 0x2, 0x0," || fail "window has decorations"
icon=$(xdotool search --classname '^main-tray$' | head -1)
[ -n "$icon" ] || fail "tray icon not embedded in the tray host"
sleep 0.5
import -window root "$out/window-and-tray.png" || fail "screenshot failed"

at() { xwininfo -id "$win" | grep -q "Absolute upper-left X:  $1\$" && xwininfo -id "$win" | grep -q "Absolute upper-left Y:  $2\$"; }
# The page's close control asks to close: the window hides, the process lives.
# Clicked until it takes effect: the control works only once the page's
# scripts have run.
close_window() {
  local closed=0
  for _ in $(seq 60); do
    xdotool mousemove --window "$win" 432 18 click 1
    if wait_for 5 bash -c "! xwininfo -id $win | grep -q IsViewable"; then closed=1; break; fi
  done
  [ "$closed" -eq 1 ] || fail "close did not hide the window"
  kill -0 "$client_pid" || fail "client ended on close"
}
# A second start hands over, restores the window where it was hidden and
# ends with 0, whatever its arguments. Only the processes this test started
# are looked at: another copy of the client running elsewhere on the
# machine is none of its business.
second_start() {  # second_start <log name> [argument...]
  local log=$1 second_pid rc
  shift
  "$client" "$@" >"$out/$log" 2>&1 &
  second_pid=$!
  wait_for 300 bash -c "! kill -0 $second_pid" || { kill "$second_pid"; fail "a second instance kept running"; }
  wait "$second_pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "second start ($*) exited $rc: $(cat "$out/$log")"
  wait_for 50 mapped "$win" || fail "second start ($*) did not restore the window"
  kill -0 "$client_pid" || fail "the first instance ended on the second start ($*)"
  at 150 90 || fail "second start ($*) did not bring the window back where it was: $(xwininfo -id "$win" | grep Absolute)"
}

# Away from where it opened (the centre of the screen on a first run).
xdotool windowmove "$win" 150 90
wait_for 30 at 150 90 || fail "window did not move"
close_window
grep -q "\[window\] hiding main window to tray" "$out/client.log" || fail "no hide line"
second_start second.log
close_window
second_start second-with-arguments.log --no-such-switch https://example.org/page

# Move the window; its position (and only that) must survive the restart below.
xdotool windowmove "$win" 100 60
wait_for 30 bash -c "xwininfo -id $win | grep -q 'Absolute upper-left X:  100'" || fail "window did not move"

# The tray menu opens on a right click; "Quit" ends the process through the
# exit handling.
xdotool mousemove --window "$icon" 8 8 click 3
sleep 0.5
xdotool key Down Down Return
wait_for 150 bash -c "! kill -0 $client_pid" || fail "quit did not end the process"
wait "$client_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "client exited $rc after quit"
grep -q "\[exit\] Cleanup complete, exiting with code 0" "$out/client.log" || fail "no [exit] lines"
grep -q '"x":100' "$HOME/.config/net.pallacor.gateway/.window-state.json" || fail "position not kept"

# GTK, GDK and GLib report their own faults on standard error only; none
# may show in any start of the client.
gtk_faults() { grep -h -E '(Gtk|Gdk|GLib[-A-Za-z]*)-(CRITICAL|WARNING)' "$out"/*.log; }
faults=$(gtk_faults) && fail "GTK reported faults: $faults"

# What the client keeps is private to the user (the log holds the WAN
# address and the masked e-mail), and the web view's data sits in the
# application's own folders, not in folders named after the program.
mode() { stat -c %a "$1"; }
[ "$(mode "$HOME/.config/net.pallacor.gateway")" = 700 ] || fail "config folder not 0700"
[ "$(mode "$HOME/.config/net.pallacor.gateway/.window-state.json")" = 600 ] || fail "window state not 0600"
[ "$(mode "$HOME/.local/share/net.pallacor.gateway/logs")" = 700 ] || fail "log folder not 0700"
[ "$(mode "$HOME/.local/share/net.pallacor.gateway/logs/Pallacor.log")" = 600 ] || fail "log file not 0600"
for d in "$HOME/.local/share/net.pallacor.gateway/webview" "$HOME/.cache/net.pallacor.gateway/webview"; do
  [ "$(mode "$d")" = 700 ] || fail "web view folder $d missing or not 0700"
done
others=$(ls -A "$HOME/.local/share" "$HOME/.cache" 2>/dev/null | grep -i -E 'pallacor|webkit' | grep -v '^net\.pallacor\.gateway$')
[ -z "$others" ] || fail "web view data outside the application's folders: $others"

# A new start puts the window where it was, at its own size.
"$client" >"$out/restart.log" 2>&1 &
client_pid=$!
wait_main_window
sleep 0.5
[ -n "$win" ] || fail "main window not found after restart"
xwininfo -id "$win" | grep -q "Absolute upper-left X:  100" || fail "position not restored"
xwininfo -id "$win" | grep -q "Absolute upper-left Y:  60" || fail "position not restored"
wait_for 100 bash -c "xwininfo -id $win | grep -q 'Height: $fitted_height\$'" || fail "size changed after restart"

# SIGTERM (what an ending desktop session sends) with the window shown takes
# the road of the tray's "quit": the exit lines, the position kept, code 0.
xdotool windowmove "$win" 200 80
wait_for 30 bash -c "xwininfo -id $win | grep -q 'Absolute upper-left X:  200'" || fail "window did not move"
kill -TERM "$client_pid"
wait_for 150 bash -c "! kill -0 $client_pid" || fail "SIGTERM did not end the process"
wait "$client_pid"
rc=$?
client_pid=
[ "$rc" -eq 0 ] || fail "client exited $rc after SIGTERM"
grep -q "\[exit\] Cleanup complete, exiting with code 0" "$out/restart.log" || fail "no [exit] lines after SIGTERM"
grep -q '"x":200' "$HOME/.config/net.pallacor.gateway/.window-state.json" || fail "position not kept on SIGTERM"
faults=$(gtk_faults) && fail "GTK reported faults after the restart: $faults"
cleanup
echo "gui test passed; screenshot: $out/window-and-tray.png"
