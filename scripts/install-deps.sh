#!/usr/bin/env bash
# Installs the Debian packages that building, testing and demonstrating
# libcert need and that this machine lacks; installs nothing when all are
# present. Where a version matters (node, python3's cryptography) it checks
# the version, before and after installing. Used by the README's commands
# and by .ci/run. Says in one line what it installs and why.
set -euo pipefail

need=()   # packages to install
why=()    # "package (reason)", for the one line that says so

want() { need+=("$1"); why+=("$1 ($2)"); }

# major VERSION prints the leading number of a version ("v18.20.4" -> 18).
major() { local v=${1#v}; printf '%s\n' "${v%%.*}"; }

# --- build and test ---------------------------------------------------------
command -v cmake >/dev/null || want cmake "no cmake"
command -v g++ >/dev/null || want g++ "no g++"
command -v clang++ >/dev/null || want clang "no clang++, for the sanitizer builds"
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a >/dev/null 2>&1 ||
  want libclang-rt-14-dev "no sanitizer runtimes for clang"
command -v ninja >/dev/null || want ninja-build "no ninja"
command -v openssl >/dev/null || want openssl "no openssl command, a peer of the tests"
command -v pkg-config >/dev/null || want pkg-config "no pkg-config"
[ -f /usr/include/openssl/ssl.h ] || want libssl-dev "no OpenSSL headers"
[ -f /usr/include/gtest/gtest.h ] || want libgtest-dev "no GoogleTest"
[ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev "no Google Benchmark"

# The tests' python judges need cryptography 38 or later (Debian 12 ships
# 38). The tests use the python3 on PATH unless configured with
# LIBCERT_PYTHON; when that one lacks the module, Debian's python3 gets it
# (.ci/run then uses /usr/bin/python3).
crypto_ok() {
  "$1" -c 'import sys, cryptography
sys.exit(int(cryptography.__version__.split(".")[0]) < 38)' 2>/dev/null
}
if ! { command -v python3 >/dev/null && crypto_ok python3; }; then
  if crypto_ok /usr/bin/python3; then
    echo "install-deps: $(command -v python3 || echo python3) lacks cryptography 38 or later;" \
      "configure with -DLIBCERT_PYTHON=/usr/bin/python3" >&2
  else
    want python3-cryptography "no python3 with cryptography 38 or later"
    command -v python3 >/dev/null || want python3 "no python3"
  fi
fi

# --- the command-line tool certstore ------------------------------------------
[ -f /usr/include/CLI/CLI.hpp ] || want libcli11-dev "no CLI11, for certstore"
[ -f /usr/include/nlohmann/json.hpp ] || want nlohmann-json3-dev "no nlohmann-json, for certstore"
command -v strace >/dev/null || want strace "no strace, which stalls a check's read to test its time bound"
# The completion scripts certstore prints are loaded and driven in each shell.
command -v zsh >/dev/null || want zsh "no zsh, which loads certstore's zsh completion in its test"
command -v fish >/dev/null || want fish "no fish, which loads certstore's fish completion in its test"
# certstore's manual page is rendered by man and checked by groff in its test.
command -v man >/dev/null || want man-db "no man, which renders certstore's manual page in its test"
command -v groff >/dev/null || want groff-base "no groff, which checks certstore's manual page in its test"

# --- PKCS#12 interop tests ---------------------------------------------------
# The JDK's keytool reads what export writes and writes what import reads.
# default-jre-headless is Debian's headless Java runtime (on Debian 12 it
# depends on openjdk-17-jre-headless, which puts keytool on PATH through
# the alternatives); without it the keytool checks skip.
command -v keytool >/dev/null || want default-jre-headless "no keytool, a PKCS#12 peer of the tests"

# --- the Ansible module (contrib/ansible) ---------------------------------------
# Its test drives ansible-playbook against localhost; Debian's ansible-core
# is enough (the module needs nothing beyond it).
command -v ansible-playbook >/dev/null || want ansible-core "no ansible-playbook, for the Ansible module's test"

# --- OPC UA interop test ------------------------------------------------------
# node 18 or later runs the test's peer, node-opcua, which the build
# installs with npm ci (npm 7 or later reads its lock file).
node_version() { node --version 2>/dev/null || echo none; }
npm_version() { npm --version 2>/dev/null || echo none; }
if ! command -v node >/dev/null; then
  want nodejs "no node, for the OPC UA interop test"
elif [ "$(major "$(node_version)")" -lt 18 ] 2>/dev/null; then
  want nodejs "node $(node_version) is older than 18"
fi
if ! command -v npm >/dev/null; then
  want npm "no npm, which installs node-opcua"
elif [ "$(major "$(npm_version)")" -lt 7 ] 2>/dev/null; then
  want npm "npm $(npm_version) is older than 7"
fi

if [ ${#need[@]} -gt 0 ]; then
  ( IFS=,; echo "install-deps: installing with apt-get:${why[*]/#/ }" )
  sudo=()
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${need[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# --- what the versions must be, whatever was installed ----------------------
failed=0
if ! { command -v python3 >/dev/null && crypto_ok python3; } && ! crypto_ok /usr/bin/python3; then
  echo "install-deps: neither python3 on PATH nor /usr/bin/python3 has cryptography 38 or later" >&2
  failed=1
fi
if ! [ "$(major "$(node_version)")" -ge 18 ] 2>/dev/null; then
  echo "install-deps: node on PATH is $(node_version); the OPC UA interop test needs 18 or later" >&2
  failed=1
fi
if ! [ "$(major "$(npm_version)")" -ge 7 ] 2>/dev/null; then
  echo "install-deps: npm on PATH is $(npm_version); node-opcua's lock file needs npm 7 or later" >&2
  failed=1
fi
exit $failed
