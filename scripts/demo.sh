#!/usr/bin/env bash
# The demonstration of certstore: installs the Debian packages the build
# needs, builds the tool, and runs it on a sandbox root inside the
# checkout (demo-root/certstore-sandbox, ignored by git) whose application
# directory holds the module files of the five store features. Then it
# gives every store a certificate, creates the OPC UA certificate of
# "Main Site" and prints the status table. Run it again: every certificate
# is kept (same thumbprints), nothing is created anew.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target certstore >/dev/null

root="$PWD/demo-root/certstore-sandbox"
mkdir -p "$root/app/drivers" "$root/app/plugins"
# A feature counts as installed when its module file is in the
# application directory, its drivers/ or its plugins/ folder.
: > "$root/app/varnholtinterface.so"
: > "$root/app/drivers/telemetry_client.so"
: > "$root/app/plugins/unified_gateway.so"
: > "$root/app/controller_plus_ethernet.so"
: > "$root/app/substation_messaging_client.so"

# Each step is shown as it would be typed.
certstore() {
  echo "\$ certstore --root demo-root/certstore-sandbox $*" >&2
  build/tools/certstore/certstore --root "$root" "$@"
}
certstore install >/dev/null   # its progress lines (stderr) say which certificates are new or kept
certstore ua create "Main Site" >/dev/null
certstore status
