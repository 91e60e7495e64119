#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine: the system
# packages (only when one is missing, so a second run takes about a second)
# and the npm packages of the test peers and the interface.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/scripts/apt-packages.txt")
# One dpkg-query over the whole list: a package it does not know prints
# nothing, so whatever is not listed as installed is missing.
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${wanted[@]}" 2>/dev/null \
                           | awk '$1 == "installed" {print $2}')
missing=()
for p in "${wanted[@]}"; do
  found=0
  for q in "${installed[@]}"; do [ "$q" = "${p%%:*}" ] && { found=1; break; }; done
  [ $found -eq 1 ] || missing+=("$p")
done
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} system package(s): ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js comes with the machine image (version 20); where it is missing,
# Debian's own packages stand in.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: installing nodejs and npm"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm packages: each folder with a package.json and a lock file installs once.
for dir in "$here/tests/peers/oidc" "$here/ui"; do
  if [ -f "$dir/package.json" ]; then
    stamp="$dir/node_modules/.setup-stamp"
    sum=$(cat "$dir/package.json" "$dir/package-lock.json" 2>/dev/null | sha256sum | cut -d' ' -f1)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
      echo "setup: npm install in ${dir#$here/}"
      if [ -f "$dir/package-lock.json" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      else
        (cd "$dir" && npm install --no-audit --no-fund --loglevel=error)
      fi
      echo "$sum" > "$stamp"
    fi
  fi
done
