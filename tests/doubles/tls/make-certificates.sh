#!/bin/sh
# Regenerates the test CA, the server certificate it signs and an untrusted self-signed
# certificate, all for "localhost". Run from this folder; commit the results.
set -eu
days=8000   # long-lived, yet ending before 2050 so every validity date stays a UTCTime

cat > server.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
EXT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout ca.key -out ca.crt -subj "/CN=Valmorine Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"

openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -keyout server.key -out server.csr -subj "/CN=localhost"
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 \
  -days "$days" -extfile server.ext -out server.crt

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout untrusted.key -out untrusted.crt -subj "/CN=localhost" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "subjectAltName=DNS:localhost" \
  -addext "extendedKeyUsage=serverAuth"

rm -f server.csr server.ext ca.srl
