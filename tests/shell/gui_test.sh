#!/usr/bin/env bash
# The real window under Xvfb with a D-Bus session and an XEmbed tray host:
# the frameless 448 x 720 window and the tray icon (screenshot), closing
# hides the window while the process lives, a second start restores it and
# exits 0, the tray's "quit" writes the exit lines and ends the process, and
# so does SIGTERM with the window shown.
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
    mkdir -p "$out"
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

# The page's close control asks to close: the window hides, the process lives.
# Clicked until it takes effect: the control works only once the page's
# scripts have run.
closed=0
for _ in $(seq 60); do
  xdotool mousemove --window "$win" 432 18 click 1
  if wait_for 5 bash -c "! xwininfo -id $win | grep -q IsViewable"; then closed=1; break; fi
done
[ "$closed" -eq 1 ] || fail "close did not hide the window"
kill -0 "$client_pid" || fail "client ended on close"
grep -q "\[window\] hiding main window to tray" "$out/client.log" || fail "no hide line"

# A second start hands over, restores the window and ends with 0. Only the
# processes this test started are looked at: another copy of the client
# running elsewhere on the machine is none of its business.
"$client" >"$out/second.log" 2>&1 &
second_pid=$!
wait_for 300 bash -c "! kill -0 $second_pid" || { kill "$second_pid"; fail "a second instance kept running"; }
wait "$second_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "second start exited $rc"
wait_for 50 mapped "$win" || fail "second start did not restore the window"
kill -0 "$client_pid" || fail "the first instance ended on the second start"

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
cleanup
echo "gui test passed; screenshot: $out/window-and-tray.png"
