#!/usr/bin/env bash
# Installs the Debian packages that building, testing and demonstrating
# libcert need and that this machine lacks; installs nothing when all are
# present. Used by the README's commands and by .ci/run.
set -euo pipefail

need=()

# --- build and test ---------------------------------------------------------
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v ninja >/dev/null || need+=(ninja-build)
command -v openssl >/dev/null || need+=(openssl)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/openssl/ssl.h ] || need+=(libssl-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The interop tests need a python3 with the cryptography module; when the
# python3 on PATH lacks it, Debian's python3 gets it (.ci/run then uses
# /usr/bin/python3).
if ! { command -v python3 >/dev/null && python3 -c 'import cryptography' 2>/dev/null; }; then
  need+=(python3 python3-cryptography)
fi

# --- the command-line tool certstore ------------------------------------------
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v strace >/dev/null || need+=(strace)  # stalls a check's read to test its time bound

# --- OPC UA interop test ------------------------------------------------------
# node and npm run the OPC UA interop test's peer (node-opcua).
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${need[*]}"
sudo=()
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${need[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
