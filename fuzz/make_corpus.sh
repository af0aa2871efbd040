#!/usr/bin/env bash
# Makes the seed corpus of fuzz_pem in fuzz/corpus/ with the openssl
# command: small certificates (PEM and DER), keys in the PKCS#8 and the
# traditional form, plain and encrypted with "password" (the password the
# fuzzer tries), a certificate followed by its key, and a bundle of a leaf,
# its encrypted key and its issuer, that bundle as a PKCS#7 chain (PEM and
# DER), and PKCS#12 files of today's form and the legacy one, with
# "password", with their DER keys beside them. The keys are throw-away keys made for
# the corpus; they protect nothing. PBKDF2 runs one iteration, so that each
# fuzz input stays cheap.
set -euo pipefail
out=${1:-"$(dirname "$0")/corpus"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$work/ec.key"
openssl pkcs8 -topk8 -nocrypt -in "$work/ec.key" -out "$out/ec_key.pem"
openssl pkcs8 -topk8 -in "$work/ec.key" -passout pass:password -v2 aes-128-cbc -iter 1 \
  -out "$out/ec_key_encrypted.pem"
openssl ec -in "$work/ec.key" -aes128 -passout pass:password \
  -out "$out/ec_key_traditional_encrypted.pem" 2>/dev/null
openssl req -x509 -new -key "$out/ec_key.pem" -subj "/O=Example Company/CN=Varnholt" -days 3650 \
  -sha256 -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out "$out/ec_cert.pem"
openssl x509 -in "$out/ec_cert.pem" -outform DER -out "$out/ec_cert.der"
cat "$out/ec_cert.pem" "$out/ec_key.pem" >"$out/cert_and_key.pem"

openssl req -x509 -new -key "$out/ec_key.pem" -subj "/CN=Example CA" -days 3650 -sha256 \
  -out "$work/ca.pem"
openssl req -new -key "$out/ec_key.pem" -subj "/CN=Substation Messaging Client" -out "$work/leaf.csr"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$out/ec_key.pem" -set_serial 2 \
  -days 3650 -sha256 -out "$work/leaf.pem" 2>/dev/null
cat "$work/leaf.pem" "$out/ec_key_encrypted.pem" "$work/ca.pem" >"$out/bundle.pem"
openssl crl2pkcs7 -nocrl -certfile "$work/leaf.pem" -certfile "$work/ca.pem" -out "$out/chain.p7b"
openssl crl2pkcs7 -nocrl -certfile "$work/leaf.pem" -certfile "$work/ca.pem" -outform DER \
  -out "$out/chain.p7b.der"
openssl pkcs12 -export -in "$work/leaf.pem" -inkey "$out/ec_key.pem" -certfile "$work/ca.pem" \
  -passout pass:password -iter 1 -out "$out/leaf.p12"
openssl pkcs12 -export -legacy -in "$work/leaf.pem" -inkey "$out/ec_key.pem" -certfile "$work/ca.pem" \
  -passout pass:password -iter 1 -out "$out/leaf_legacy.p12"
openssl pkcs8 -topk8 -in "$work/ec.key" -passout pass:password -v2 aes-128-cbc -iter 1 -outform DER \
  -out "$out/ec_key_encrypted.der"

openssl genrsa -out "$work/rsa.key" 1024 2>/dev/null
openssl rsa -in "$work/rsa.key" -traditional -out "$out/rsa_key_traditional.pem" 2>/dev/null
openssl req -x509 -new -key "$work/rsa.key" -subj "/CN=Telemetry Client" -days 3650 -sha256 \
  -out "$out/rsa_cert.pem"
