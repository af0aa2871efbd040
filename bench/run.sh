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
benches=(bench_catalogue bench_pem bench_trust bench_registry bench_install bench_install_fresh
  bench_create)
cmake --build build-bench --target "${benches[@]}" >/dev/null
results=build-bench/results
mkdir -p "$results"
for bench in "${benches[@]}"; do
  "build-bench/bench/$bench" --benchmark_format=json --benchmark_min_time=0.2 \
    >"$results/$bench.json"
done
# Context, not a baseline: python3's `cryptography` making an RSA-2048
# self-signed certificate, timed in a child process over N generations.
# Its wheel bundles its own OpenSSL, often newer than the system's, whose
# key generation is several times faster.
python=${LIBCERT_PYTHON:-python3}
if "$python" -c 'import cryptography' 2>/dev/null; then
  "$python" - 40 >"$results/python_cryptography.json" <<'PY'
import datetime, json, sys, time
import cryptography
from cryptography import x509
from cryptography.hazmat.backends.openssl import backend
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

def create():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Example Server/Bench Generic")])
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(seconds=315360000))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("bench-host")]), critical=False)
            .sign(key, hashes.SHA256()))

n = int(sys.argv[1])
create()
start = time.perf_counter()
for _ in range(n):
    create()
json.dump({"ms": (time.perf_counter() - start) / n * 1e3, "generations": n,
           "cryptography": cryptography.__version__, "openssl": backend.openssl_version_text()},
          sys.stdout)
PY
else
  rm -f "$results/python_cryptography.json"
fi
system_openssl=$(openssl version 2>/dev/null | cut -d' ' -f1-2 || true)

python3 - "$results" "$system_openssl" <<'PY'
import json, os, sys
runs = {}
for name in sorted(os.listdir(sys.argv[1])):
    if name.endswith(".json"):
        if name == "python_cryptography.json":
            continue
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

# Registry operations against their floors: the target is at most 3x at
# every size, and growing about as the floor does from 1,000 to 10,000
# keys (linear). A save is timed in wall time, since it waits for fsync. A
# read and its floor are timed in turns, the median rounds compared: a few
# microseconds each at 10 keys, they move with the machine's load by more
# than separate runs could tell apart.
in_turns = {"BM_LoadKeyFromRegistry": "BM_LoadKeyInTurns",
            "BM_IsPrivateKeyInstalled": "BM_IsInstalledInTurns"}
for op, floor in [("BM_SaveKeyToRegistry", "BM_RewriteFloor"),
                  ("BM_LoadKeyFromRegistry", "BM_ReadFloor"),
                  ("BM_IsPrivateKeyInstalled", "BM_ReadFloor")]:
    for n in (10, 100, 1000, 10000):
        if op in in_turns:
            r = runs[f"{in_turns[op]}/{n}/manual_time"]["ratio"]
            how = "(in turns)"
        else:
            r = wall(f"{op}/{n}/real_time") / wall(f"{floor}/{n}/real_time")
            how = "(wall time)"
        print(f"{op + '/' + str(n):32} {floor + '/' + str(n):34} {r:8.3f}  "
              f"<= 3.00 {'met' if r <= 3.0 else 'MISSED'} {how}")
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

# A fresh Install of the generic instance against raw OpenSSL doing the same
# durable work (sign, then the registry file and the PEM file each through
# a temporary file, fsync, rename, directory fsync), the same key given to
# both sides: medians of rounds taken in turns.
fresh = runs["BM_InstallFresh/min_time:3.000/manual_time"]
r = fresh["ratio"]
print(f"{'Install fresh, generic instance':32} {'raw OpenSSL, same durable work':34} {r:8.3f}  "
      f"<= 1.15 {'met' if r <= 1.15 else 'MISSED'} "
      f"({fresh['library_ms']:.2f} ms / {fresh['raw_ms']:.2f} ms, key generation excluded)")

# Creation: CreateSha256 against raw OpenSSL key generation + signing, in
# turns; means, so a run of a few dozen rounds moves by some per cent.
create = runs["BM_Create/min_time:10.000/manual_time"]
print(f"{'CreateSha256 (RSA-2048)':32} {'raw keygen + sign':34} {create['ratio']:8.3f}  "
      f"({create['library_ms']:.0f} ms / {create['raw_ms']:.0f} ms, {create['iterations']} rounds)")

# Context: python3 cryptography, with the OpenSSL its wheel brings.
path = os.path.join(sys.argv[1], "python_cryptography.json")
if os.path.exists(path):
    py = json.load(open(path))
    print(f"{'context: python3 cryptography':32} {'CreateSha256 (library)':34} "
          f"{py['ms'] / create['library_ms']:8.3f}  ({py['ms']:.0f} ms with {py['openssl']}, "
          f"cryptography {py['cryptography']}; library {create['library_ms']:.0f} ms with "
          f"{sys.argv[2]})")
else:
    print("context: python3 cryptography   not available")
PY
