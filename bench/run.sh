#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints each measured path as a ratio
# to its baseline from the same run (higher is better).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIBCERT_BUILD_TESTS=OFF \
  -DLIBCERT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target bench_catalogue >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build-bench/bench/bench_catalogue --benchmark_format=json --benchmark_min_time=0.2 >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b["cpu_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
pairs = [("BM_LookupByNameIndexed", "BM_LookupByNameScan"),
         ("BM_GetFeaturesCached", "BM_GetFeaturesProbing")]
for fast, base in pairs:
    print(f"{fast}: {runs[base] / runs[fast]:.1f}x faster than {base}")
PY
