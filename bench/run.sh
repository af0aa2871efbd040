#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints each measured path as a ratio
# to its baseline from the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIBCERT_BUILD_TESTS=OFF \
  -DLIBCERT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target bench_catalogue bench_registry >/dev/null
catalogue=$(mktemp)
registry=$(mktemp)
trap 'rm -f "$catalogue" "$registry"' EXIT
build-bench/bench/bench_catalogue --benchmark_format=json --benchmark_min_time=0.2 >"$catalogue"
build-bench/bench/bench_registry --benchmark_format=json --benchmark_min_time=0.2 >"$registry"
python3 - "$catalogue" "$registry" <<'PY'
import json, sys

def load(path, key):
    return {b["name"]: b[key] for b in json.load(open(path))["benchmarks"]}

# Lookups: higher is better.
runs = load(sys.argv[1], "cpu_time")
pairs = [("BM_LookupByNameIndexed", "BM_LookupByNameScan"),
         ("BM_GetFeaturesCached", "BM_GetFeaturesProbing")]
for fast, base in pairs:
    print(f"{fast}: {runs[base] / runs[fast]:.1f}x faster than {base}")

# Registry operations against their floors (wall time: a save waits for
# fsync): lower is better, the target is at most 3x at every size, and
# growing about 10x from 1,000 to 10,000 keys (linear).
runs = load(sys.argv[2], "real_time")
floors = [("BM_SaveKeyToRegistry", "BM_RewriteFloor"),
          ("BM_LoadKeyFromRegistry", "BM_ReadFloor"),
          ("BM_IsPrivateKeyInstalled", "BM_ReadFloor")]
sizes = [10, 100, 1000, 10000]
for op, floor in floors:
    ratios = " ".join(f"{n}: {runs[f'{op}/{n}/real_time'] / runs[f'{floor}/{n}/real_time']:.2f}x"
                      for n in sizes)
    growth = runs[f"{op}/10000/real_time"] / runs[f"{op}/1000/real_time"]
    floor_growth = runs[f"{floor}/10000/real_time"] / runs[f"{floor}/1000/real_time"]
    print(f"{op}: {ratios} the time of {floor}; from 1000 to 10000 keys {growth:.1f}x "
          f"({floor} {floor_growth:.1f}x)")
PY
