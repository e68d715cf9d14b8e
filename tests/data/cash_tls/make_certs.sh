#!/usr/bin/env bash
# Makes the test authority and the fake cash-machine middleware's certificate
# for 127.0.0.1 (valid 20 years). Run here; commit the PEM files it writes.
set -euo pipefail
cd "$(dirname "$0")"
openssl req -x509 -newkey rsa:2048 -nodes -days 7300 -subj "/CN=Orvanta Test Cash Authority" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7300 -out server.pem -extfile server.ext
rm -f server.csr server.ext ca.srl ca.key
