#!/usr/bin/env bash
# Builds and runs the benchmarks (Release), keeps their results as JSON in
# build-bench/results/, and prints every measured path as a ratio to its
# baseline from the same run: time (or memory) of the measured path divided
# by its baseline's, so below 1 is better; a target, where there is one,
# is marked met or MISSED.
#   bench/run.sh            all benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIBCERT_BUILD_TESTS=OFF \
  -DLIBCERT_BUILD_BENCH=ON >/dev/null
benches=(bench_catalogue bench_pem bench_trust bench_registry bench_install)
cmake --build build-bench --target "${benches[@]}" >/dev/null
results=build-bench/results
mkdir -p "$results"
for bench in "${benches[@]}"; do
  "build-bench/bench/$bench" --benchmark_format=json --benchmark_min_time=0.2 \
    >"$results/$bench.json"
done
python3 - "$results" <<'PY'
import json, os, sys
runs = {}
for name in sorted(os.listdir(sys.argv[1])):
    if name.endswith(".json"):
        for b in json.load(open(os.path.join(sys.argv[1], name)))["benchmarks"]:
            runs[b["name"]] = b

def cpu(name):
    return runs[name]["cpu_time"]

def wall(name):
    return runs[name]["real_time"]

# (measured, baseline, target for measured/baseline or None)
ratios = [
    ("BM_LookupByNameCatalogue", "BM_LookupByNameStdMap", 1.0),
    ("BM_LookupByNameCatalogue", "BM_LookupByNameUnorderedMap", None),
    ("BM_LookupByModuleCatalogue", "BM_LookupByModuleStdMap", 1.0),
    ("BM_LookupByModuleCatalogue", "BM_LookupByModuleUnorderedMap", None),
    ("BM_LookupByIdCatalogue", "BM_LookupByIdStdMap", 1.0),
    ("BM_LookupByIdCatalogue", "BM_LookupByIdUnorderedMap", None),
    ("BM_GetFeaturesCached", "BM_GetFeaturesProbing", None),
]
for n in (1, 100, 10000):
    ratios.append((f"BM_PemReadLibrary/{n}", f"BM_PemReadRaw/{n}", None))

print(f"{'measured':32} {'baseline':34} {'ratio':>8}  target")
for measured, baseline, target in ratios:
    r = cpu(measured) / cpu(baseline)
    verdict = "" if target is None else (f"<= {target:.2f} " + ("met" if r <= target else "MISSED"))
    print(f"{measured:32} {baseline:34} {r:8.3f}  {verdict}")

# Trust stores: the store's operation against the raw OpenSSL loop over the
# same file, in wall time since a save waits for the disk. The ratio should
# stay about the same from 10 to 10,000 certificates: the work is linear.
for op, base in [("BM_LoadTrustStore", "BM_RawPemRead"),
                 ("BM_VerifyTrustImportFile", "BM_RawPemRead"),
                 ("BM_SaveTrustStore", "BM_RawPemWrite")]:
    for n in (10, 100, 1000, 10000):
        r = wall(f"{op}/{n}") / wall(f"{base}/{n}")
        print(f"{op + '/' + str(n):32} {base + '/' + str(n):34} {r:8.3f}  (wall time)")

# Registry operations against their floors (wall time: a save waits for
# fsync): the target is at most 3x at every size, and growing about as the
# floor does from 1,000 to 10,000 keys (linear).
for op, floor in [("BM_SaveKeyToRegistry", "BM_RewriteFloor"),
                  ("BM_LoadKeyFromRegistry", "BM_ReadFloor"),
                  ("BM_IsPrivateKeyInstalled", "BM_ReadFloor")]:
    for n in (10, 100, 1000, 10000):
        r = wall(f"{op}/{n}/real_time") / wall(f"{floor}/{n}/real_time")
        print(f"{op + '/' + str(n):32} {floor + '/' + str(n):34} {r:8.3f}  "
              f"<= 3.00 {'met' if r <= 3.0 else 'MISSED'}")
    growth = wall(f"{op}/10000/real_time") / wall(f"{op}/1000/real_time")
    floor_growth = wall(f"{floor}/10000/real_time") / wall(f"{floor}/1000/real_time")
    print(f"{op + ' growth 1000->10000':32} {floor + ' growth':34} {growth / floor_growth:8.3f}")

# Install on a complete instance writes nothing and generates no key: its
# time as a fraction of one raw RSA-2048 key generation.
install = {name.split("/min_time")[0].replace("/real_time", ""): b["real_time"]
           for name, b in runs.items()}
keygen = install["BM_RsaKeyGeneration"]
for name, what in [("BM_InstallComplete/kind:0", "store, encrypted key file"),
                   ("BM_InstallComplete/kind:1", "store, unencrypted key file"),
                   ("BM_InstallComplete/kind:2", "generic instance, key provider"),
                   ("BM_UAInstallComplete", "OPC UA instance")]:
    r = install[name] / keygen
    print(f"{'Install complete, ' + what:32} {'one RSA-2048 key generation':34} {r:8.4f}  "
          f"<= 0.02 {'met' if r <= 0.02 else 'MISSED'}")

memory = runs["BM_PemPeakMemory10000/iterations:1"]
r = memory["ratio"]
print(f"{'PEM peak memory, 10,000 certs':32} {'raw PEM_read_bio_X509 loop':34} {r:8.3f}  "
      f"<= 1.10 {'met' if r <= 1.10 else 'MISSED'} "
      f"({memory['library_kib']:.0f} KiB / {memory['raw_kib']:.0f} KiB)")
PY
