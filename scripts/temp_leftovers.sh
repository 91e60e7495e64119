# shellcheck shell=bash
# What tests may leave in the shared temporary folder, by name: the test
# folders of testkit::TempDir (pallacor-test-* in $TMPDIR or /tmp) and the
# lock files and sockets of X displays (/tmp/.X<N>-lock, /tmp/.X11-unix/X<N>).
# Sourced by scripts/test.sh.
#
#   before=$(own_temp_names)         # one name a line
#   ...                              # the tests
#   temp_leftovers "$before"         # the names made since that are left over

own_temp_names() {
  local tmp=${TMPDIR:-/tmp}
  { compgen -G "$tmp/pallacor-test-*" || true
    compgen -G "/tmp/.X*-lock" || true
    compgen -G "/tmp/.X11-unix/X*" || true; } | sort
}

# Whether an X server answers on display N's socket: a display someone else
# is using now, not a leftover (every process of the tests has ended).
display_served() {
  python3 - "/tmp/.X11-unix/X$1" <<'PY' 2>/dev/null
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(2)
s.connect(sys.argv[1])
PY
}

temp_leftovers() {
  local before=$1 name display
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    case "$name" in
      /tmp/.X11-unix/X*) display=${name#/tmp/.X11-unix/X} ;;
      /tmp/.X*-lock) display=${name#/tmp/.X}; display=${display%-lock} ;;
      *) display= ;;
    esac
    if [ -n "$display" ] && display_served "$display"; then continue; fi
    echo "$name"
  done < <(comm -13 <(printf '%s\n' "$before") <(own_temp_names))
}
