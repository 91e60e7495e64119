#!/usr/bin/env bash
# make-test-ca.sh DIR: a throw-away CA (ca.pem) and a server certificate for
# 127.0.0.1 signed by it (server.pem, server.key), valid for one day.
set -euo pipefail
d="$1"
mkdir -p "$d"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=Pallacor test CA" -keyout "$d/ca.key" -out "$d/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$d/ext.cnf"
openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
  -days 1 -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
echo "$d"
