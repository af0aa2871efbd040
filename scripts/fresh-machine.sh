#!/usr/bin/env bash
# The README's commands as a new user meets them, on a brand-new Debian 12
# root file system:
#   1. as root: the demonstration, then the test command;
#   2. in a second new root, as a user who has sudo: the test command, then
#      the pkg-config build.
# The commands are the README's first three ```sh blocks, run as they are
# written there, in a checkout of the commit under test. A command that
# fails fails the check, and so does a failed, skipped or not run test;
# the user may only skip the tests that say they need root.
#
#   scripts/fresh-machine.sh [COMMIT]     (default HEAD; needs root)
#
# Each root is made by mmdebstrap (variant apt, plus git, ca-certificates
# and sudo) from this host's apt sources and fetch settings, and gets this
# host's CA bundle (and the CA variables that point at it), so that apt, npm
# and git reach the registries as they do here. Commands run in a chroot
# with /proc, /sys and /dev bound, unbound again however the script ends.
# The root as mmdebstrap left it is kept as build/fresh-machine/base.tar
# for up to 7 days, until its recipe changes; what the commands install is
# fetched afresh every time. Logs: build/fresh-machine/*.log.
#
# Settings: LIBCERT_CI_JOBS=N runs each root on N of this host's processors
# (nproc in it says N); LIBCERT_FRESH_PASSES picks the passes ("root user");
# LIBCERT_FRESH_TIMEOUT bounds each command (seconds, default 3600);
# LIBCERT_FRESH_KEEP=1 keeps the roots for a look inside.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
work=$repo/build/fresh-machine
timeout_s=${LIBCERT_FRESH_TIMEOUT:-3600}
say() { echo "fresh-machine: $*"; }
fail() { echo "fresh-machine: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "needs root (mmdebstrap, mount, chroot)"
if ! command -v mmdebstrap >/dev/null; then
  say "installing with apt-get: mmdebstrap (makes the Debian 12 roots)"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi
mkdir -p "$work"

# --- processors ---------------------------------------------------------------
cpus=()
if [ -n "${LIBCERT_CI_JOBS:-}" ]; then
  allowed=()
  IFS=, read -ra ranges <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  for r in "${ranges[@]}"; do
    for ((c = ${r%-*}; c <= ${r#*-}; c++)); do allowed+=("$c"); done
  done
  picked=("${allowed[@]:0:$LIBCERT_CI_JOBS}")
  cpus=(taskset -c "$(IFS=,; echo "${picked[*]}")")
fi

# --- the base root ------------------------------------------------------------
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -qE '^[[:space:]]*(deb|Types:)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || fail "no apt sources on this host"
# How this host's apt fetches (a proxy, dates of a frozen mirror), for the
# bootstrap and for every apt-get in the root.
apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::|ftp::|Retries)' \
  >"$work/apt.conf" || true
mm=(mmdebstrap --quiet --variant=apt --include=git,ca-certificates,sudo
    --aptopt="$work/apt.conf" bookworm)
recipe=$( { printf '%s\n' "${mm[*]}"; cat "$work/apt.conf" "${sources[@]}"; } | sha256sum | cut -d' ' -f1)
base=$work/base.tar
started=$SECONDS
if [ -f "$base" ] && [ "$(cat "$base.recipe" 2>/dev/null)" = "$recipe" ] &&
   [ -n "$(find "$base" -mtime -7)" ]; then
  base_how="cached"
else
  rm -f "$base" "$base.recipe"
  "${mm[@]}" "$work/base.new.tar" "${sources[@]}"
  mv "$work/base.new.tar" "$base"
  echo "$recipe" >"$base.recipe"
  base_how="made"
fi
base_s=$((SECONDS - started))
say "base root $base_how ($base_s s)"

# --- roots, mounts and their cleaning -----------------------------------------
roots=()

mounted_below() { grep -qF " $1/" /proc/self/mountinfo; }

# stop_root ROOT ends the processes still running in ROOT (started by these
# commands) and unbinds what was bound there.
stop_root() {
  local root=$1 pid link
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}; pid=${pid%/root}
    if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  for d in dev sys proc; do
    if mountpoint -q "$root/$d"; then
      umount -R "$root/$d" 2>/dev/null || umount -R -l "$root/$d" || true
    fi
  done
}

remove_root() {
  local root=$1
  [ -e "$root" ] || return 0
  if mounted_below "$root"; then
    echo "fresh-machine: $root still has file systems mounted below it; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

cleanup() {
  local status=$? root
  for root in "${roots[@]}"; do
    stop_root "$root"
    if [ "${LIBCERT_FRESH_KEEP:-0}" = 1 ]; then
      say "kept $root"
    else
      remove_root "$root" || status=1
    fi
  done
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# new_root NAME makes build/fresh-machine/NAME from the base, with this
# host's CA bundle and a host name, binds /proc, /sys and /dev, and sets
# `root` to its path.
new_root() {
  local f
  root=$work/$1
  stop_root "$root"
  remove_root "$root"
  mkdir -p "$root"
  roots+=("$root")
  tar -C "$root" -xf "$base"
  # This host's CA bundle, and the local CAs it is made from, so that a
  # rebuild of the bundle in the root keeps them.
  cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  fi
  for f in "${ca_files[@]}"; do
    [ -e "$root$f" ] || { mkdir -p "$root$(dirname "$f")"; cp "$f" "$root$f"; }
  done
  # What a Debian installation has and mmdebstrap leaves out.
  [ -f "$root/etc/hosts" ] || printf '%s\n' "127.0.0.1	localhost" "127.0.1.1	$(hostname)" \
    "::1	localhost ip6-localhost ip6-loopback" >"$root/etc/hosts"
  mount --bind /proc "$root/proc"
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
}

# The variables by which clients find the CA bundle or a proxy here.
pass_env=()
ca_files=()
for v in SSL_CERT_FILE SSL_CERT_DIR NODE_EXTRA_CA_CERTS CURL_CA_BUNDLE REQUESTS_CA_BUNDLE \
         GIT_SSL_CAINFO http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -n "${!v:-}" ] || continue
  pass_env+=("$v=${!v}")
  [ -f "${!v}" ] && ca_files+=("${!v}")
done

# readme_block N prints the README's Nth ```sh block.
readme_block() {
  awk -v n="$2" '/^```sh[[:space:]]*$/ { i++; on = 1; next } /^```/ { on = 0 } on && i == n' "$1"
}

# run_in ROOT USER DIR NAME COMMAND runs COMMAND with bash in DIR of ROOT as
# USER, with a fresh login's environment; its output goes to the terminal
# and to build/fresh-machine/NAME.log; sets `took` to its seconds.
run_in() {
  local root=$1 user=$2 dir=$3 name=$4 command=$5 home path status
  home=$(chroot "$root" getent passwd "$user" | cut -d: -f6)
  path=/usr/local/bin:/usr/bin:/bin
  [ "$user" = root ] && path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  local as=()
  [ "$user" = root ] || as=(setpriv --reuid="$user" --regid="$user" --init-groups)
  say "$name: as $user in $dir: $command"
  started=$SECONDS
  # In the background, so that a signal to this script runs its trap at
  # once rather than after the command.
  "${cpus[@]}" timeout --kill-after=60 "$timeout_s" chroot "$root" "${as[@]}" \
    env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash PATH="$path" LANG=C.UTF-8 \
      TERM=dumb "${pass_env[@]}" bash -c "cd \"\$1\" && eval \"\$2\"" bash "$dir" "$command" \
    > >(tee "$work/$name.log") 2>&1 &
  status=0
  wait $! || status=$?
  wait  # for tee
  took=$((SECONDS - started))
  [ "$status" = 0 ] || fail "$name failed (exit status $status, $took s; log: $work/$name.log)"
  say "$name: passed in $took s"
}

# check_tests NAME LASTTEST [REASON] fails unless ctest's output in
# NAME.log says that every test passed and none was skipped or not run,
# except for skipped tests whose own output (in ctest's LASTTEST log) gives
# a reason that matches the extended regular expression REASON.
check_tests() {
  local log=$work/$1.log last=$2 reason=${3:-} test why bad=0
  grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$log" ||
    fail "$1: ctest did not report every test passed"
  grep -E 'Not Run|tests? skipped' "$log" && fail "$1: tests were not run (above)"
  while read -r test; do
    # The skip message gtest printed: the line after "Skipped" in the
    # test's output.
    why=$(awk -v t="$test" '$0 ~ "Test: " t "$" { on = 1 } on && /<end of output>/ { exit }
                            on && seen && NF { print; exit } on && /: Skipped$/ { seen = 1 }' "$last")
    if [ -n "$reason" ] && grep -qE "$reason" <<<"$why"; then
      say "$1: $test skipped, as it must here: $why"
    else
      echo "fresh-machine: $1: $test skipped: ${why:-(no reason given)}" >&2
      bad=1
    fi
  done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Not Run|Disabled)\)$/\1/p' "$log")
  [ "$bad" = 0 ] || fail "$1: tests were skipped (above)"
}

# clone ROOT DIR OWNER puts the commit under test into DIR of ROOT, owned
# by OWNER. --no-local copies the objects instead of linking them to this
# checkout's.
clone() {
  git clone --quiet --no-local --no-checkout "$repo" "$1$2"
  git -C "$1$2" checkout --quiet --detach "$commit"
  git -C "$1$2" remote remove origin
  [ "$3" = root ] || chown -R "$(chroot "$1" id -u "$3"):$(chroot "$1" id -g "$3")" "$1$2"
}

say "commit $commit"
timings=("base root $base_how: $base_s s")
passes=${LIBCERT_FRESH_PASSES:-root user}

# The README's commands: the first three sh blocks.
readme=$(mktemp)
git -C "$repo" show "$commit:README.md" >"$readme"
demo=$(readme_block "$readme" 1)
tests=$(readme_block "$readme" 2)
consumer=$(readme_block "$readme" 3)
rm -f "$readme"
grep -q 'scripts/demo.sh' <<<"$demo" || fail "the README's first sh block is not the demonstration: $demo"
grep -q 'ctest' <<<"$tests" || fail "the README's second sh block is not the test command: $tests"
grep -q 'pkg-config' <<<"$consumer" || fail "the README's third sh block is not the pkg-config build: $consumer"
build_dir=$(sed -nE 's/.*ctest --test-dir ([^ ]+).*/\1/p' <<<"$tests")
[ -n "$build_dir" ] || fail "no ctest --test-dir in the README's test command"

# --- 1. as root: the demonstration, then the test command ----------------------
if [[ " $passes " == *" root "* ]]; then
  new_root root
  dir=/srv/libcert
  clone "$root" "$dir" root
  run_in "$root" root "$dir" root-demonstration "$demo"
  grep -qE '^FEATURE +INDEX' "$work/root-demonstration.log" ||
    fail "root-demonstration: no status table"
  timings+=("root, demonstration: $took s")
  run_in "$root" root "$dir" root-tests "$tests"
  check_tests root-tests "$root$dir/$build_dir/Testing/Temporary/LastTest.log"
  timings+=("root, test command: $took s")
  stop_root "$root"
  [ "${LIBCERT_FRESH_KEEP:-0}" = 1 ] || remove_root "$root"
fi

# --- 2. a user with sudo: the test command, then the pkg-config build ---------
# Tests that run a program as another user need root; they alone may skip.
if [[ " $passes " == *" user "* ]]; then
  new_root user
  chroot "$root" useradd --create-home --shell /bin/bash --groups sudo dev
  echo 'dev ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/dev"
  chmod 0440 "$root/etc/sudoers.d/dev"
  dir=/home/dev/libcert
  clone "$root" "$dir" dev
  run_in "$root" dev "$dir" user-tests "$tests"
  check_tests user-tests "$root$dir/$build_dir/Testing/Temporary/LastTest.log" 'needs root'
  timings+=("user with sudo, test command: $took s")
  run_in "$root" dev "$dir" user-pkg-config "$consumer"
  timings+=("user with sudo, pkg-config build after it: $took s")
fi

say "all passed on a fresh Debian 12 root (commit $commit)"
printf 'fresh-machine:   %s\n' "${timings[@]}"
