#!/usr/bin/env bash
# The software device key in the user's keyring: under a D-Bus session of its
# own with an unlocked gnome-keyring, two starts find the same key there,
# reported "os_protected", and no key file is written. Without a reachable
# keyring the key goes to the 0600 file and is reported "file". A locked
# keyring whose prompt no one answers, and a session with no keyring yet,
# never keep the key waiting: it goes to the file with a warning, and no
# keyring is created. The prompts go to a prompter that never answers.
#   keyring_test.sh <key_thumbprint tool> <work folder>
set -uo pipefail
tool=$1
work=$2
absent_tpm="device:/nonexistent/tpmrm0"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/private_run_dir.sh
source "$here/../../scripts/private_run_dir.sh"
case "${3:-}" in
  "")
    rm -rf "$work"; mkdir -p "$work"
    command -v gnome-keyring-daemon >/dev/null || { echo "FAIL: gnome-keyring-daemon missing (scripts/setup.sh)"; exit 1; }
    # A PID namespace of its own: the bus and the keyring end with the test,
    # however it ends.
    exec unshare --mount --pid --fork --kill-child --mount-proc -- bash "$0" "$tool" "$work" --session ;;
  --session)
    # The home, and a short private runtime folder for the bus and the
    # keyring's control socket, set before the bus starts so that what it
    # activates runs in them too.
    export HOME="$work/home"; mkdir -p "$HOME"
    unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
    XDG_RUNTIME_DIR=$(private_run_dir pallacor-keyring) || exit 1
    export XDG_RUNTIME_DIR
    bus_config=$(session_bus_config "$XDG_RUNTIME_DIR") || exit 1
    dbus-run-session --config-file="$bus_config" -- bash "$0" "$tool" "$work" --inside
    code=$?
    if [ "$code" -eq 0 ]; then
      # A session with no keyring yet (a fresh desktop session): a bus and
      # a home of its own.
      export HOME="$work/fresh-home"; mkdir -p "$HOME"
      dbus-run-session --config-file="$bus_config" -- bash "$0" "$tool" "$work" --fresh
      code=$?
    fi
    rm -rf "$XDG_RUNTIME_DIR"
    exit "$code" ;;
esac
fail() { echo "FAIL: $*"; exit 1; }
# The keyring's prompts go to a prompter that never answers them.
silent_prompter() {
  /usr/bin/python3 "$here/silent_prompter.py" >"$1" 2>&1 &
  for _ in $(seq 100); do grep -q ready "$1" && return 0; sleep 0.05; done
  fail "the prompter did not start: $(cat "$1")"
}
# The key tool with a keyring wait of 1 s, which must end well within the
# test's own limit; its output (log lines, then the key) goes to the file.
tool_with_short_wait() {  # <key folder> <output file>
  timeout 15 "$tool" "$1" "$absent_tpm" keyring 1000 >"$2" 2>&1 || return 1
  tail -1 "$2"
}

if [ "${3:-}" = --fresh ]; then
  rm -rf "$XDG_RUNTIME_DIR/keyring"
  silent_prompter "$work/fresh-prompter.log"
  gnome-keyring-daemon --components=secrets --daemonize >/dev/null || fail "gnome-keyring-daemon did not start"
  bus_name_wait org.freedesktop.secrets 10 || fail "the keyring is not on the bus"
  folder="$work/fresh-keys"
  fresh=$(tool_with_short_wait "$folder" "$work/fresh.out") || fail "with no keyring yet: $(cat "$work/fresh.out")"
  [ "${fresh#* }" = file ] || fail "with no keyring yet the key is reported '${fresh#* }'"
  grep -q "the keyring did not take the device key (no default keyring" "$work/fresh.out" ||
    fail "no warning for the key file: $(cat "$work/fresh.out")"
  [ -z "$(ls -A "$HOME/.local/share/keyrings" 2>/dev/null)" ] ||
    fail "a keyring was created: $(ls -A "$HOME/.local/share/keyrings")"
  ! grep -q unanswered "$work/fresh-prompter.log" || fail "the user was prompted: $(cat "$work/fresh-prompter.log")"
  echo "keyring test passed"
  exit 0
fi
# An unlocked login keyring, as a desktop session has, on the bus before
# anything asks for one (the bus would otherwise start one of its own). The
# daemon ends with this test's session bus.
socket_paths_fit "$XDG_RUNTIME_DIR/keyring/control" || exit 1
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null ||
  fail "gnome-keyring-daemon did not start"
bus_name_wait org.freedesktop.secrets 10 || fail "the keyring is not on the bus"

folder="$work/keyring-keys"
first=$("$tool" "$folder" "$absent_tpm" keyring | tail -1) || fail "first start: $first"
second=$("$tool" "$folder" "$absent_tpm" keyring | tail -1) || fail "second start: $second"
[ "$first" = "$second" ] || fail "two starts gave two keys: $first / $second"
[ "${first#* }" = os_protected ] || fail "a key in the keyring is reported '${first#* }'"
[ -z "$(ls -A "$folder" 2>/dev/null)" ] || fail "a key file was written beside the keyring: $(ls -A "$folder")"
secret-tool search --all key-name ambouqxekp-azjytrk-nscd 2>/dev/null | grep -q "BEGIN PRIVATE KEY" ||
  fail "the key is not in the keyring"

# The keyring locked again, its unlock prompt never answered: the key is
# not waited for past the limit, it goes to the file with a warning.
silent_prompter "$work/prompter.log"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null ||
  fail "the keyring could not be locked"
folder="$work/locked-keys"
locked=$(tool_with_short_wait "$folder" "$work/locked.out") || fail "locked keyring: $(cat "$work/locked.out")"
[ "${locked#* }" = file ] || fail "with the keyring locked the key is reported '${locked#* }'"
grep -q "the keyring did not take the device key (the keyring did not answer within 1 s" "$work/locked.out" ||
  fail "no warning for the key file: $(cat "$work/locked.out")"
grep -q unanswered "$work/prompter.log" || fail "the keyring asked no prompt: $(cat "$work/prompter.log")"
[ "$(stat -c %a "$folder"/*.pem)" = 600 ] || fail "the key file is not 0600"

# No keyring answers: the file, honestly reported.
folder="$work/file-keys"
fallback=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus" "$tool" "$folder" "$absent_tpm" keyring | tail -1) ||
  fail "fallback start: $fallback"
[ "${fallback#* }" = file ] || fail "a plain key file is reported '${fallback#* }'"
[ "$(stat -c %a "$folder"/*.pem)" = 600 ] || fail "the key file is not 0600"
again=$(env -u DBUS_SESSION_BUS_ADDRESS "$tool" "$folder" "$absent_tpm" keyring | tail -1) || fail "no-bus start: $again"
[ "$again" = "$fallback" ] || fail "without a session bus the file key was not found again"
