#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate for 127.0.0.1 and
# localhost, plus a second CA that signed nothing (for "unknown CA" checks).
#   make_certs.sh DIR  ->  DIR/ca.pem DIR/server.pem DIR/server.key DIR/other-ca.pem
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
make_ca() {  # name cn
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_ca ca "Corvalen Test CA"
make_ca other-ca "Unrelated Test CA"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
