#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs the
# example program against the installed library with pkg-config alone, and
# a CMake project with find_package(libcert).
set -euo pipefail
build_dir=$1 source_dir=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

# Exactly the headers of the checked-in list are published.
(cd "$work/prefix/include/libcert" && find . -name '*.h' | sed 's#^\./##' | LC_ALL=C sort) >"$work/headers.txt"
if ! diff -u "$source_dir/tests/install/public_headers.txt" "$work/headers.txt"; then
  echo "installed headers differ from tests/install/public_headers.txt" >&2
  exit 1
fi

# Linked as Ubuntu's compilers link by default (--as-needed).
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
"$cxx" -std=c++20 -Wl,--as-needed -o "$work/self_signed" "$source_dir/examples/self_signed.cpp" \
  $(pkg-config --cflags --libs libcert)
out=$(TOV_ROOT="$work/sandbox" "$work/self_signed" "Demo" "Main Site")
echo "$out"
grep -q '^name: *Example Server/Demo Main Site$' <<<"$out"
test -f "$work/sandbox/profile/Main Site/cert/example_server_demo_main_site.pem"

# A program that names libcert's own symbols only: with --as-needed the
# linker drops libtovplatform.so from it, and libcert.so must find it
# through its own run path.
cat >"$work/catalogue_only.cpp" <<'CPP'
#include <libcert/libcert.h>
#include <cstdio>
int main() {
  std::printf("%u %u\n", tovfeatures::FeatureDataEntries(), tovcert::store::GetDefaultLifespanSeconds());
  return tovfeatures::FeatureDataEntries() > 0 ? 0 : 1;
}
CPP
"$cxx" -std=c++20 -Wl,--as-needed -o "$work/catalogue_only" "$work/catalogue_only.cpp" \
  $(pkg-config --cflags --libs libcert)
TOV_ROOT="$work/sandbox3" "$work/catalogue_only" | grep -q '^268 315360000$'

# certstore's manual page is installed where man looks for it, and names
# the subcommands.
page="$work/prefix/share/man/man1/certstore.1"
test -f "$page" || { echo "certstore.1 is not installed in share/man/man1" >&2; exit 1; }
if command -v man >/dev/null; then
  shown=$(MANWIDTH=200 man -P cat -M "$work/prefix/share/man" certstore)
  grep -q '^ *certstore trust add \[OPTIONS\]' <<<"$shown"
  grep -q '^ *certstore completion \[OPTIONS\]' <<<"$shown"
fi

mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(libcert REQUIRED)
add_executable(self_signed self_signed.cpp)
target_link_libraries(self_signed PRIVATE libcert::cert)
CMAKE
cp "$source_dir/examples/self_signed.cpp" "$work/consumer/"
# Configured with the generator and build tool of the build under test
# (Ninja, as the README configures it), not CMake's default, whose make the
# machine need not have.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
cmake -S "$work/consumer" -B "$work/consumer/build" -G "$(cached CMAKE_GENERATOR)" \
  -DCMAKE_MAKE_PROGRAM="$(cached CMAKE_MAKE_PROGRAM)" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--as-needed" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
TOV_ROOT="$work/sandbox2" "$work/consumer/build/self_signed" >/dev/null
echo "installed library usable through pkg-config and find_package"
