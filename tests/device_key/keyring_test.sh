#!/usr/bin/env bash
# The software device key in the user's keyring: under a D-Bus session of its
# own with an unlocked gnome-keyring, two starts find the same key there,
# reported "os_protected", and no key file is written. Without a reachable
# keyring the key goes to the 0600 file and is reported "file".
#   keyring_test.sh <key_thumbprint tool> <work folder>
set -uo pipefail
tool=$1
work=$2
absent_tpm="device:/nonexistent/tpmrm0"
if [ "${3:-}" != --inside ]; then
  rm -rf "$work"; mkdir -p "$work"
  command -v gnome-keyring-daemon >/dev/null || { echo "FAIL: gnome-keyring-daemon missing (scripts/setup.sh)"; exit 1; }
  export HOME="$work/home"; mkdir -p "$HOME"
  unset XDG_DATA_HOME XDG_RUNTIME_DIR
  exec dbus-run-session -- bash "$0" "$tool" "$work" --inside
fi
fail() { echo "FAIL: $*"; exit 1; }
# An unlocked login keyring, as a desktop session has. The daemon ends with
# this test's session bus.
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null ||
  fail "gnome-keyring-daemon did not start"

folder="$work/keyring-keys"
first=$("$tool" "$folder" "$absent_tpm" keyring | tail -1) || fail "first start: $first"
second=$("$tool" "$folder" "$absent_tpm" keyring | tail -1) || fail "second start: $second"
[ "$first" = "$second" ] || fail "two starts gave two keys: $first / $second"
[ "${first#* }" = os_protected ] || fail "a key in the keyring is reported '${first#* }'"
[ -z "$(ls -A "$folder" 2>/dev/null)" ] || fail "a key file was written beside the keyring: $(ls -A "$folder")"
secret-tool search --all key-name ambouqxekp-azjytrk-nscd 2>/dev/null | grep -q "BEGIN PRIVATE KEY" ||
  fail "the key is not in the keyring"

# No keyring answers: the file, honestly reported.
folder="$work/file-keys"
fallback=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$tool" "$folder" "$absent_tpm" keyring | tail -1) ||
  fail "fallback start: $fallback"
[ "${fallback#* }" = file ] || fail "a plain key file is reported '${fallback#* }'"
[ "$(stat -c %a "$folder"/*.pem)" = 600 ] || fail "the key file is not 0600"
again=$(env -u DBUS_SESSION_BUS_ADDRESS "$tool" "$folder" "$absent_tpm" keyring | tail -1) || fail "no-bus start: $again"
[ "$again" = "$fallback" ] || fail "without a session bus the file key was not found again"
echo "keyring test passed"
