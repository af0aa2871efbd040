#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints each measured path as a ratio
# to its baseline from the same run (higher is better).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIBCERT_BUILD_TESTS=OFF \
  -DLIBCERT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target bench_catalogue bench_trust bench_install >/dev/null
out=$(mktemp)
trust=$(mktemp)
install=$(mktemp)
trap 'rm -f "$out" "$trust" "$install"' EXIT
build-bench/bench/bench_catalogue --benchmark_format=json --benchmark_min_time=0.2 >"$out"
build-bench/bench/bench_trust --benchmark_format=json --benchmark_min_time=0.2 >"$trust"
build-bench/bench/bench_install --benchmark_format=json --benchmark_min_time=0.2 >"$install"
python3 - "$out" "$trust" "$install" <<'PY'
import json, sys
runs = {b["name"]: b["cpu_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
pairs = [("BM_LookupByNameIndexed", "BM_LookupByNameScan"),
         ("BM_GetFeaturesCached", "BM_GetFeaturesProbing")]
for fast, base in pairs:
    print(f"{fast}: {runs[base] / runs[fast]:.1f}x faster than {base}")
# Trust stores: the store's operation against the raw OpenSSL loop over the
# same file in wall time, as the save waits for the disk (lower is better;
# 1.0 is the raw loop's cost). The ratio should stay about the same from 10
# to 10,000 certificates: the work is linear.
trust = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[2]))["benchmarks"]}
for op, base in [("BM_LoadTrustStore", "BM_RawPemRead"),
                 ("BM_VerifyTrustImportFile", "BM_RawPemRead"),
                 ("BM_SaveTrustStore", "BM_RawPemWrite")]:
    for n in (10, 100, 1000, 10000):
        print(f"{op}/{n}: {trust[f'{op}/{n}'] / trust[f'{base}/{n}']:.2f}x the time of {base}/{n}")
# Install on a complete instance writes nothing and generates no key: its
# time as a fraction of one raw RSA-2048 key generation (target: at most
# 0.02).
install = {b["name"].split("/min_time")[0].replace("/real_time", ""): b["real_time"]
           for b in json.load(open(sys.argv[3]))["benchmarks"]}
keygen = install["BM_RsaKeyGeneration"]
for name, what in [("BM_InstallComplete/kind:0", "store instance, encrypted key file"),
                   ("BM_InstallComplete/kind:1", "store instance, unencrypted key file"),
                   ("BM_InstallComplete/kind:2", "generic instance, key provider"),
                   ("BM_UAInstallComplete", "OPC UA instance")]:
    print(f"{name} ({what}): {install[name] / keygen:.4f} of one RSA-2048 key generation")
PY
