#!/usr/bin/env bash
# Runs the OpenID provider on its own (options: see provider.mjs; --help
# prints them). Without --cert/--key it makes a throw-away CA and a
# certificate for 127.0.0.1 in a private temporary folder and prints the
# CA's path, so a client can be pointed at it; the folder with its private
# keys is removed when the provider ends, however it ends.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The arguments first: --help and a refusal end here, before any key is made.
node "$here/provider_args.mjs" "$@" || exit
for arg; do case "$arg" in -h | --help) exit 0 ;; esac; done
[ -d "$here/node_modules" ] || (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
args=("$@")
dir=
if ! printf '%s\n' "$@" | grep -q -- '^--cert='; then
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
  bash "$here/make-test-ca.sh" "$dir" >/dev/null
  echo "test CA: $dir/ca.pem" >&2
  args+=("--cert=$dir/server.pem" "--key=$dir/server.key")
fi
if [ -z "$dir" ]; then
  exec node "$here/provider.mjs" "${args[@]}"
fi
# Not exec: this shell stays to remove the folder. Signals go on to the
# provider, whose code becomes this script's.
node "$here/provider.mjs" "${args[@]}" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
set +e
wait "$pid"; rc=$?
# A trapped signal ends the first wait early; the provider is still ending.
if kill -0 "$pid" 2>/dev/null; then wait "$pid"; rc=$?; fi
exit "$rc"
