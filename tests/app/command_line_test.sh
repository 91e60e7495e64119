#!/usr/bin/env bash
# Each executable answers --help, -h and --version at once and, with no
# client of the user running, refuses an unknown argument without starting
# one or making any file.
#   command_line_test.sh <version> <executable>...
set -uo pipefail
version=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A client that did start would keep its files here and show no window.
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
unset DISPLAY WAYLAND_DISPLAY
failed=0
check() { # executable, expected code, pattern of the output, arguments...
  local exe=$1 want=$2 pattern=$3 out code
  shift 3
  out=$(timeout 10 "$exe" "$@" 2>&1 </dev/null)
  code=$?
  if [ "$code" -ne "$want" ] || ! grep -qE "$pattern" <<<"$out"; then
    echo "FAIL: $(basename "$exe") $* ended with $code (want $want), said: $(head -c 300 <<<"$out")"
    failed=1
  else
    echo "ok - $(basename "$exe") $* ($code)"
  fi
}
for exe in "$@"; do
  name=$(basename "$exe")
  check "$exe" 0 "^usage: $name \[--json-lines\]" --help
  check "$exe" 0 "^usage: $name " -h
  check "$exe" 0 "^$name $version\$" --version
  check "$exe" 2 "unknown argument: --bogus" --bogus
  check "$exe" 2 "^usage: $name " --json-lines extra
done
# None of them started a client: not a file was made.
made=$(find "$scratch" -mindepth 1 | head -5)
if [ -n "$made" ]; then
  echo "FAIL: a refused or answered start made files: $made"
  failed=1
fi
exit $failed
