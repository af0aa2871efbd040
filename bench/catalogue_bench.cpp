// Keyed catalogue lookups and the installed-feature cache, each measured
// against the work it saves, in the same run:
//   - a lookup by name through the index against a scan of every row with
//     the same case-insensitive comparison;
//   - GetFeatures from the cache against probing the three module places of
//     every store feature again.
// bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "catalogue/feature_lookup.h"
#include "platform/cstring.h"
#include "platform/files.h"
#include "store/feature_list.h"

namespace {

const char* const kNames[] = {"Varnholt Native Interface", "telemetry client", "MODBUS TCP CLIENT",
                              "No Such Feature"};

void BM_LookupByNameIndexed(benchmark::State& state) {
  tovfeatures::GetFeatureEntryByName("warm up");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tovfeatures::GetFeatureEntryByName(kNames[i++ % 4]));
  }
}
BENCHMARK(BM_LookupByNameIndexed);

// The baseline: what a lookup would cost without the index.
void BM_LookupByNameScan(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    tovwin::CString key(kNames[i++ % 4]);
    const tovfeatures::FEATUREID* found = tovfeatures::GetFeatureEntry(~0u);
    for (std::uint32_t row = 0; row < tovfeatures::FeatureDataEntries(); ++row) {
      const tovfeatures::FEATUREID* entry = tovfeatures::GetFeatureEntry(row);
      if (key.CompareNoCase(entry->Name) == 0) found = entry;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupByNameScan);

void BM_GetFeaturesCached(benchmark::State& state) {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  for (auto _ : state) {
    tovcert::store::GetFeatures(features);
    benchmark::DoNotOptimize(features.data());
  }
}
BENCHMARK(BM_GetFeaturesCached);

// The baseline: the existence tests the cache saves on every call.
void BM_GetFeaturesProbing(benchmark::State& state) {
  const char* const kModules[] = {"varnholtinterface.so", "telemetry_client.so",
                                  "unified_gateway.so", "controller_plus_ethernet.so",
                                  "substation_messaging_client.so"};
  tovwin::CString app = tovplatform::GetAppDir();
  for (auto _ : state) {
    int installed = 0;
    for (const char* module : kModules) {
      tovwin::CString paths[3];
      paths[0].Format("%s%s", app.c_str(), module);
      paths[1].Format("%sdrivers%c%s", app.c_str(), '/', module);
      paths[2].Format("%splugins%c%s", app.c_str(), '/', module);
      for (const tovwin::CString& path : paths) {
        if (tovplatform::FileExists(path)) {
          ++installed;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(installed);
  }
}
BENCHMARK(BM_GetFeaturesProbing);

}  // namespace

int main(int argc, char** argv) {
  // A sandbox with two of the five modules installed.
  std::string root = (std::filesystem::temp_directory_path() / "libcert-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  setenv("TOV_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/app/plugins");
  for (const char* module : {"/app/varnholtinterface.so", "/app/plugins/telemetry_client.so"}) {
    std::FILE* file = std::fopen((root + module).c_str(), "w");
    if (file == nullptr) {
      std::filesystem::remove_all(root);
      return 1;
    }
    std::fclose(file);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
