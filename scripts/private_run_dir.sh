# shellcheck shell=bash
# A short private folder for Unix sockets, a keyring and a session bus. A
# Unix socket address holds at most 107 bytes of path, which a folder under a
# checkout or build tree in a long home folder can already exceed; such a
# socket fails to bind, and a keyring that cannot bind its control socket
# lets the session bus start another one elsewhere. Sourced by the demo's
# scripts and the tests that start sockets, a bus or a keyring.
#
#   dir=$(private_run_dir NAME)      # mktemp -d under $XDG_RUNTIME_DIR or /tmp, 0700
#   socket_paths_fit PATH...         # 1, with one line saying which, when one is too long
#   session_bus_config DIR           # a session bus config listening in DIR (its path)
#   bus_name_wait NAME SECONDS       # 0 once NAME has an owner on the session bus
#   private_tmp PATH...              # a /tmp of this mount namespace's own

# The longest path a Unix socket address holds (sun_path less its final NUL).
kUnixSocketPathMax=107

private_run_dir() {
  local base=${XDG_RUNTIME_DIR:-}
  # A runtime folder that is missing, not this user's or itself long gives
  # way to /tmp. The name leaves room for the sockets in it.
  if [ -z "$base" ] || [ ! -d "$base" ] || [ ! -O "$base" ] || [ ${#base} -gt 64 ]; then base=/tmp; fi
  mktemp -d "$base/$1.XXXXXX"
}

socket_paths_fit() {
  local p
  for p in "$@"; do
    if [ ${#p} -gt $kUnixSocketPathMax ]; then
      echo "$p: ${#p} bytes, longer than the $kUnixSocketPathMax a Unix socket address holds; use a shorter folder" >&2
      return 1
    fi
  done
}

# The standard session bus (its activatable services included), listening on
# a socket in DIR rather than wherever the system's session.conf says.
session_bus_config() {
  local dir=$1
  socket_paths_fit "$dir/bus" || return 1
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  echo "$dir/bus.conf"
}

# Asks the bus itself (NameHasOwner activates nothing).
bus_name_wait() {
  local name=$1 seconds=$2 i
  for ((i = 0; i < seconds * 20; i++)); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "$name" 2>/dev/null | grep -q true && return 0
    sleep 0.05
  done
  echo "$name is not on the session bus after $seconds s" >&2
  return 1
}

# Gives the caller's mount namespace (one of its own, from unshare --mount)
# a /tmp of its own: an empty tmpfs that goes with the namespace, however the
# test ends. An X server started in a PID namespace writes its display's lock
# file and socket to /tmp naming its pid there, which no one outside can
# check, so a lock it leaves (ended with the namespace before its clean-up)
# would stay on the machine for good and every later `xvfb-run -a` would
# skip that display; here nothing of it, nor of the bus, the keyring or
# mktemp, reaches the machine's /tmp. The PATHs given that lie under the
# machine's /tmp (a checkout or build folder there) stay reachable where
# they are; a $TMPDIR under /tmp is made anew in the private one.
#   private_tmp PATH...
private_tmp() {
  local kept=() p k host
  for p in "$@"; do
    p=$(realpath -m "$p")
    # A file (the client under test, say) is reached through its folder:
    # a bind mount needs a folder on both sides.
    [ -e "$p" ] && [ ! -d "$p" ] && p=$(dirname "$p")
    [[ $p == /tmp/* ]] && kept+=("$p")
  done
  # The machine's /tmp stays reachable through a descriptor while the
  # tmpfs covers its path.
  exec {host}</tmp
  mount -t tmpfs -o mode=1777 tmpfs /tmp || { exec {host}<&-; echo "no private /tmp" >&2; return 1; }
  local bound=()
  while IFS= read -r p; do
    [ -n "$p" ] || continue
    for k in "${bound[@]}"; do [[ $p == "$k"/* ]] && continue 2; done
    mkdir -p "$p" && mount --no-canonicalize --bind "/proc/$BASHPID/fd/$host/${p#/tmp/}" "$p" ||
      { exec {host}<&-; echo "$p: not reachable under the private /tmp" >&2; return 1; }
    bound+=("$p")
  done < <(printf '%s\n' "${kept[@]}" | LC_ALL=C sort -u)
  exec {host}<&-
  # A temporary folder named under /tmp is made anew in the private one.
  if [ -n "${TMPDIR:-}" ] && [[ $(realpath -m "$TMPDIR") == /tmp/* ]] && [ ! -d "$TMPDIR" ]; then
    mkdir -p -m 700 "$TMPDIR" || return 1
  fi
}

# Runs a command under a virtual display and a session bus of its own, with
# HOME at HOME_DIR (emptied first) and a short private runtime folder (its
# name starting NAME), both set before the bus starts so that what the bus
# activates runs in them too. The runtime folder goes when the command ends;
# its exit code is returned.
#   run_in_private_desktop NAME HOME_DIR command [arg...]
run_in_private_desktop() {
  local name=$1 home=$2 bus_config code
  shift 2
  export HOME="$home"
  rm -rf "$HOME"; mkdir -p "$HOME"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
  XDG_RUNTIME_DIR=$(private_run_dir "$name") || return 1
  export XDG_RUNTIME_DIR
  bus_config=$(session_bus_config "$XDG_RUNTIME_DIR") || { rm -rf "$XDG_RUNTIME_DIR"; return 1; }
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --config-file="$bus_config" -- "$@"
  code=$?
  rm -rf "$XDG_RUNTIME_DIR"
  return "$code"
}
