#!/usr/bin/env bash
# Makes a private certificate authority and a "localhost" server certificate signed by it, for the
# stand-in service and the tests. Usage: make-dev-certs.sh DIR. Files: ca.pem, ca.key, server.pem,
# server.key. Existing files that are still valid for a week and name every host below are kept.
# Never commit them. The certificate also names karvo.localhost and its subdomains, for a service
# whose cookies cover a parent domain: names under "localhost" reach loopback without any set-up.
set -euo pipefail
dir=${1:?usage: make-dev-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
if [ -s ca.pem ] && [ -s server.pem ] && [ -s server.key ] \
   && openssl x509 -checkend 604800 -noout -in server.pem >/dev/null 2>&1 \
   && openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 \
   && openssl x509 -noout -ext subjectAltName -in server.pem 2>/dev/null | grep -qF 'DNS:*.karvo.localhost'; then
  exit 0
fi
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 \
  -subj "/CN=Karvo development CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
  -keyout server.key -out server.csr 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:karvo.localhost,DNS:*.karvo.localhost,IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 -sha256 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
