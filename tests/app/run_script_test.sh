#!/usr/bin/env bash
# scripts/run.sh stopped in the middle of the demo, by SIGINT to the script
# alone and by Ctrl-C in a terminal (SIGINT to its whole process group,
# while the scenario holds the tunnel and while it runs its steps), also
# when a script started it in the background (SIGINT ignored from its
# start): it ends at once with 130 and one line saying so, no failed step,
# no log dump, and every process it started ends with it; with 141 and
# such a line when nobody reads its output any more. The scenario holds
# the tunnel for ten minutes, so only a stop that does not wait for it
# passes. And the window demo (the README's recipe under Xvfb, with a tray
# host): quit from the tray, the script ends with 0 and a line saying so,
# and the demo client wrote nothing into the home it was started from.
#   run_script_test.sh <checkout> <build folder> <output folder>
set -uo pipefail
checkout=$1 build=$2 out=$3
case "${4:-}" in
  "")
    rm -rf "$out"
    mkdir -p "$out"
    exec unshare --net --mount -- bash "$0" "$@" --netns ;;
  --netns)
    # The demo's ports are this test's own, and so is its run folder: the
    # script removes that folder at its end, so it cannot be a mount point
    # of its own here. The build folder is seen through a folder of links to
    # its entries, with a run folder of this test's own among them; a demo
    # running beside it keeps its own. A /tmp of its own too: the virtual
    # display's lock file and socket go with the namespace.
    ip link set lo up
    # shellcheck source=scripts/private_run_dir.sh
    source "$checkout/scripts/private_run_dir.sh"
    private_tmp "$checkout" "$build" "$out" || exit 1
    # shellcheck source=/dev/null
    source "$build/demo/demo.env"
    real=$(mktemp -d) && view=$(mktemp -d) || exit 1
    mount --bind "$build" "$real"
    for entry in "$real"/* "$real"/.[!.]*; do
      [ -e "$entry" ] && [ "$build/$(basename "$entry")" != "$DEMO_RUN_DIR" ] && ln -s "$entry" "$view/"
    done
    mount --bind "$view" "$build"
    trap 'umount "$build" "$real"; rm -rf "$view"; rmdir "$real"' EXIT
    export HOME="$out/home"
    mkdir -p "$HOME"
    unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME

    # A checkout whose set-up and build steps do nothing: the script runs
    # the peers and the demo client of the build under test.
    fake="$out/checkout"
    mkdir -p "$fake/scripts" "$out/bin"
    for f in run.sh demo_peers.sh demo_update_peer.sh private_run_dir.sh; do
      ln -s "$checkout/scripts/$f" "$fake/scripts/$f"
    done
    printf '#!/bin/sh\nexit 0\n' >"$fake/scripts/setup.sh"
    printf '#!/bin/sh\nexit 0\n' >"$out/bin/cmake"
    chmod +x "$out/bin/cmake"
    ln -s "$checkout/tests" "$fake/tests"
    ln -s "$build" "$fake/build"
    export PATH="$out/bin:$PATH" ;;
  --window) ;;  # under the virtual display and bus that the --netns stage started
esac
# shellcheck source=/dev/null
source "$build/demo/demo.env"
fake="$out/checkout"

# Background jobs of their own process group, with SIGINT left as it is.
set -m
failed=0
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# The processes of a process group that have not ended.
group_left() { ps -e -o pid=,pgid=,stat=,args= | awk -v g="$1" '$2 == g && $3 !~ /^Z/'; }
# name, how to send SIGINT ("script", "group", or "scenario": to the
# scenario alone, and SIGTERM with "scenario-term"), when (the step printed
# before it: 'devices_list' is the connected hold, 'signed in' the steps
# after the sign-in), and how the script starts: "terminal" (SIGINT at its
# default, like from a shell) or "background" (SIGINT ignored, like a
# background job of another script).
stop_case() {
  local name=$1 how=$2 when=$3 start=$4 log="$out/$1.log" pid code i client scenario
  local signal=INT want=130
  [ "$how" != scenario-term ] || { signal=TERM want=143; }
  if [ "$start" = background ]; then
    (trap '' INT; exec bash "$fake/scripts/run.sh" --headless --hold-connected 600 >"$log" 2>&1) &
  else
    bash "$fake/scripts/run.sh" --headless --hold-connected 600 >"$log" 2>&1 &
  fi
  pid=$!
  for ((i = 0; i < 1200; i++)); do
    grep -q "$when" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q "$when" "$log"; then
    echo "FAIL: $name: the demo did not reach '$when'"; tail -n 30 "$log"; kill -KILL -- -"$pid"
    failed=1; return
  fi
  client=$(cat "$DEMO_RUN_DIR/client.pid")
  scenario=$(ps -o pid=,comm= --ppid "$pid" | awk '$2 == "demo_scenario" {print $1}')
  if [[ $how == scenario* && -z $scenario ]]; then
    echo "FAIL: $name: no scenario running"; tail -n 30 "$log"; kill -KILL -- -"$pid"; wait "$pid"
    failed=1; return
  fi
  case "$how" in
    script) kill -INT "$pid" ;;
    group) kill -INT -- -"$pid" ;;
    scenario*) kill -"$signal" "$scenario" ;;
  esac
  # Ten minutes of tunnel are left: a run still going after 30 s waits for them.
  for ((i = 0; i < 600; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $name: the script did not stop"; tail -n 30 "$log"; kill -KILL -- -"$pid"; wait "$pid"
    failed=1; return
  fi
  wait "$pid"
  code=$?
  local fault="" left
  [ "$code" -eq "$want" ] || fault+=" code $code (want $want);"
  [ "$(grep -c 'demo: stopped' "$log")" -eq 1 ] || fault+=" not one line saying the demo was stopped;"
  grep -q "demo: stopped (SIG$signal)" "$log" || fault+=" the line does not name SIG$signal;"
  ! grep -q 'last log lines' "$log" || fault+=" the client's log printed;"
  ! grep -q 'FAILED\|demo passed\|wake-ups' "$log" || fault+=" the scenario ran on;"
  ! kill -0 "$client" 2>/dev/null || fault+=" the client still runs;"
  left=$(group_left "$pid")
  [ -z "$left" ] || fault+=" still running: $left;"
  for port in "$DEMO_IDP_PORT" "$DEMO_GATEWAY_PORT" "$DEMO_UPDATE_PORT"; do
    ! listening "$port" || fault+=" port $port still served;"
  done
  [ ! -e "$DEMO_RUN_DIR/vpn.sock" ] || fault+=" the run folder left behind;"
  if [ -n "$fault" ]; then
    echo "FAIL: $name:$fault"; tail -n 30 "$log"; failed=1
  else
    echo "ok - $name: ended with $want, saying: $(grep 'demo: stopped' "$log")"
  fi
}

# Nobody reads the output any more (the reader of the pipe it goes to has
# ended, here after the sign-in): the scenario's next line ends it by
# SIGPIPE, and the script stops with 141 and says so on its error output,
# leaving nothing running.
pipe_case() {
  local log="$out/pipe_closed.log" err="$out/pipe_closed.err" pid code i fault="" left
  (
    bash "$fake/scripts/run.sh" --headless --hold-connected 600 2>"$err" | head -n 6 >"$log"
    exit "${PIPESTATUS[0]}"
  ) &
  pid=$!
  for ((i = 0; i < 1200; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: pipe_closed: the script did not stop"; tail -n 30 "$log" "$err"; kill -KILL -- -"$pid"; wait "$pid"
    failed=1; return
  fi
  wait "$pid"
  code=$?
  [ "$code" -eq 141 ] || fault+=" code $code (want 141);"
  [ "$(grep -c 'demo: stopped' "$err")" -eq 1 ] && grep -q 'demo: stopped (SIGPIPE: its output was closed)' "$err" ||
    fault+=" not one line saying the demo was stopped as its output closed;"
  ! grep -q 'last log lines' "$err" || fault+=" the client's log printed;"
  left=$(group_left "$pid")
  [ -z "$left" ] || fault+=" still running: $left;"
  for port in "$DEMO_IDP_PORT" "$DEMO_GATEWAY_PORT" "$DEMO_UPDATE_PORT"; do
    ! listening "$port" || fault+=" port $port still served;"
  done
  [ ! -e "$DEMO_RUN_DIR/vpn.sock" ] || fault+=" the run folder left behind;"
  if [ -n "$fault" ]; then
    echo "FAIL: pipe_closed:$fault"; tail -n 30 "$log" "$err"; failed=1
  else
    echo "ok - pipe_closed: ended with 141, saying: $(grep 'demo: stopped' "$err")"
  fi
}

# With a display (the README's recipe under Xvfb) and a tray host (the
# StatusNotifierWatcher double): the client's own environment gives the
# sign-in page to the browser double, which GIO's opener in the client finds
# as the default for https; "Quit" from the tray's menu ends the client and
# with it the script, with 0 and a line saying so; and the home the script
# was started from holds nothing new (the web view's cache, HSTS database
# and content filters, the log, the window position: all went to the demo's
# own home in the run folder and went with it).
window_case() {
  local log="$out/window.log" watcher_log="$out/watcher.log" client="" script watcher i handler client_env
  local service before after code fault=""
  /usr/bin/python3 "$checkout/tests/peers/status_notifier/watcher.py" >"$watcher_log" 2>&1 &
  watcher=$!
  for ((i = 0; i < 100; i++)); do grep -q ready "$watcher_log" && break; sleep 0.05; done
  grep -q ready "$watcher_log" || { echo "FAIL: window: no tray host: $(cat "$watcher_log")"; failed=1; return; }
  before=$(find "$HOME" -mindepth 1 | sort)
  # English, so the tray's menu item is "Quit".
  LANGUAGE=en bash "$fake/scripts/run.sh" >"$log" 2>&1 &
  script=$!
  # The window is up once its tray item is registered and its web view has
  # made its folders.
  for ((i = 0; i < 1200; i++)); do
    client=$(cat "$DEMO_RUN_DIR/client.pid" 2>/dev/null)
    [ -n "$client" ] && grep -q '^registered ' "$watcher_log" &&
      compgen -G "$DEMO_RUN_DIR/home/.local/share/*/webview" >/dev/null && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$client" ] || ! grep -q '^registered ' "$watcher_log"; then
    echo "FAIL: window: the client's window did not come up"; tail -n 30 "$log"
    kill -KILL -- -"$script" "$watcher"; failed=1; return
  fi
  mapfile -t client_env < <(tr '\0' '\n' <"/proc/$client/environ" | grep -E '^(HOME|XDG_CONFIG_HOME|XDG_DATA_HOME)=')
  handler=$(env -i "${client_env[@]}" gio mime x-scheme-handler/https 2>&1)
  grep -q 'sign in with the e-mail address alice.example@corp.example' "$log" ||
    { echo "FAIL: window: the e-mail address to type is not printed"; failed=1; }
  if grep -q 'Default application.*browser-double.desktop' <<<"$handler"; then
    echo "ok - window: the client's https handler is the browser double"
  else
    echo "FAIL: window: the client's https handler: $handler"; failed=1
  fi

  service=$(sed -n 's/^registered //p' "$watcher_log" | head -1)
  # shellcheck source=tests/peers/status_notifier/menu.sh
  source "$checkout/tests/peers/status_notifier/menu.sh"
  tray_menu_click "$service" Quit || fault+=" no Quit from the tray;"
  for ((i = 0; i < 600; i++)); do kill -0 "$script" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$script" 2>/dev/null; then
    echo "FAIL: window: the script still runs after the tray's Quit"; tail -n 30 "$log"
    kill -KILL -- -"$script" "$watcher"; wait "$script"; failed=1; return
  fi
  wait "$script"
  code=$?
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
  [ "$code" -eq 0 ] || fault+=" code $code (want 0);"
  [ "$(grep -c 'demo: the client has quit' "$log")" -eq 1 ] || fault+=" not one line saying the client quit;"
  ! grep -q 'last log lines\|demo: stopped' "$log" || fault+=" the script took the quit for a failure or a stop;"
  for port in "$DEMO_IDP_PORT" "$DEMO_GATEWAY_PORT" "$DEMO_UPDATE_PORT"; do
    ! listening "$port" || fault+=" port $port still served;"
  done
  [ ! -e "$DEMO_RUN_DIR" ] || fault+=" the run folder left behind;"
  after=$(find "$HOME" -mindepth 1 | sort)
  [ "$after" = "$before" ] ||
    fault+=" written into the home it was started from: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ');"
  if [ -n "$fault" ]; then
    echo "FAIL: window:$fault"; tail -n 30 "$log"; failed=1
  else
    echo "ok - window: quit from the tray, ended with 0, saying: $(grep 'demo: the client has quit' "$log")"
    echo "ok - window: nothing written into the home it was started from"
  fi
}

if [ "${4:-}" = --window ]; then
  window_case
  exit $failed
fi
stop_case sigint_to_script script devices_list terminal
stop_case ctrl_c group devices_list terminal
stop_case ctrl_c_during_the_steps group 'signed in' terminal
stop_case background_sigint_to_script script devices_list background
stop_case background_ctrl_c group devices_list background
stop_case sigint_to_the_scenario scenario 'signed in' terminal
stop_case sigterm_to_the_scenario scenario-term 'signed in' terminal
pipe_case
# A build without the desktop shell (the sanitizer builds) has no window or
# tray to quit from; the stop cases above cover it.
if grep -qx 'PALLACOR_SHELL:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "ok - window: skipped, this build has no desktop shell"
else
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$checkout" "$build" "$out" --window || failed=1
fi
exit $failed
