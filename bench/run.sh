#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints each measured path as a ratio
# to its baseline from the same run (higher is better).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIBCERT_BUILD_TESTS=OFF \
  -DLIBCERT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target bench_catalogue bench_trust >/dev/null
out=$(mktemp)
trust=$(mktemp)
trap 'rm -f "$out" "$trust"' EXIT
build-bench/bench/bench_catalogue --benchmark_format=json --benchmark_min_time=0.2 >"$out"
build-bench/bench/bench_trust --benchmark_format=json --benchmark_min_time=0.2 >"$trust"
python3 - "$out" "$trust" <<'PY'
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
PY
