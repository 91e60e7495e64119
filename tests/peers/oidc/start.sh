#!/usr/bin/env bash
# Runs the OpenID provider on its own. Without --cert/--key it makes a
# throw-away CA and a certificate for 127.0.0.1 in a temporary folder and
# prints the CA's path, so a client can be pointed at it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -d "$here/node_modules" ] || (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
args=("$@")
if ! printf '%s\n' "$@" | grep -q -- '^--cert='; then
  dir="$(mktemp -d)"
  bash "$here/make-test-ca.sh" "$dir" >/dev/null
  echo "test CA: $dir/ca.pem" >&2
  args+=("--cert=$dir/server.pem" "--key=$dir/server.key")
fi
exec node "$here/provider.mjs" "${args[@]}"
