// Keyed catalogue lookups and the installed-feature cache, each measured
// against a baseline in the same run:
//   - lookups by display name, by module file name and by id through the
//     catalogue against the same lookups in a std::map with a case-ignoring
//     comparator (and std::map of ids) and in a std::unordered_map with a
//     case-ignoring hash, all three holding the same keys and rows. The
//     baselines get the kindest form: comparator and hash are inline and
//     transparent, so they search with the caller's text as it is and build
//     no key;
//   - GetFeatures from the cache against probing the three module places of
//     every store feature again.
// Every lookup loop goes through the same queries: each row's key in three
// spellings of case, and keys in no row. bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/feature_lookup.h"
#include "platform/cstring.h"
#include "platform/files.h"
#include "store/feature_list.h"
#include "bench/bench_root.h"

namespace {

using tovfeatures::FEATUREID;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// CaseLess orders texts as CString::CompareNoCase does.
struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(Lower(a[i]));
      const unsigned char y = static_cast<unsigned char>(Lower(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

struct CaseHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    std::size_t hash = 1469598103934665603ull;  // FNV-1a over the lower-cased bytes
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
    return hash;
  }
};

struct CaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
  }
};

using OrderedText = std::map<std::string, const FEATUREID*, CaseLess>;
using HashedText = std::unordered_map<std::string, const FEATUREID*, CaseHash, CaseEqual>;

// The baselines, filled as the catalogue fills its index: row by row, the
// last row of a shared key staying.
struct Baselines {
  OrderedText orderedByName, orderedByModule;
  HashedText hashedByName, hashedByModule;
  std::map<std::int32_t, const FEATUREID*> orderedById;
  std::unordered_map<std::int32_t, const FEATUREID*> hashedById;

  Baselines() {
    for (std::uint32_t i = 0; i < tovfeatures::FeatureDataEntries(); ++i) {
      const FEATUREID* row = tovfeatures::GetFeatureEntry(i);
      const std::string module = std::string(row->Module) + ".so";
      orderedByName.insert_or_assign(row->Name, row);
      hashedByName.insert_or_assign(row->Name, row);
      orderedByModule.insert_or_assign(module, row);
      hashedByModule.insert_or_assign(module, row);
      orderedById.insert_or_assign(row->Id, row);
      hashedById.insert_or_assign(row->Id, row);
    }
  }
};

const Baselines& GetBaselines() {
  static const Baselines baselines;
  return baselines;
}

// Queries: every row's key as written, lower-cased and upper-cased, then
// one key in no row for every ten.
std::vector<std::string> TextQueries(bool modules) {
  std::vector<std::string> queries;
  for (std::uint32_t i = 0; i < tovfeatures::FeatureDataEntries(); ++i) {
    const FEATUREID* row = tovfeatures::GetFeatureEntry(i);
    const std::string key = modules ? std::string(row->Module) + ".so" : std::string(row->Name);
    std::string lower = key, upper = key;
    for (char& c : lower) c = Lower(c);
    for (char& c : upper) c = Upper(c);
    queries.push_back(key);
    queries.push_back(lower);
    queries.push_back(upper);
    if (i % 10 == 0) queries.push_back(key + " (none)");
  }
  return queries;
}

std::vector<std::int32_t> IdQueries() {
  std::vector<std::int32_t> queries;
  for (std::uint32_t i = 0; i < tovfeatures::FeatureDataEntries(); ++i) {
    queries.push_back(tovfeatures::GetFeatureEntry(i)->Id);
    if (i % 10 == 0) queries.push_back(-1000 - static_cast<std::int32_t>(i));
  }
  return queries;
}

template <typename Map, typename Key>
const FEATUREID* Find(const Map& map, const Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? tovfeatures::GetFeatureEntry(~0u) : found->second;
}

// Each benchmark below runs through all its queries per iteration; the
// figures compare per run of the same queries.
enum class Key { kName, kModule };

template <typename Lookup>
void RunTextLookups(benchmark::State& state, Key kind, Lookup lookup) {
  const std::vector<std::string> queries = TextQueries(kind == Key::kModule);
  tovfeatures::GetFeatureEntryByName("warm up");
  GetBaselines();
  for (auto _ : state) {
    for (const std::string& query : queries) benchmark::DoNotOptimize(lookup(query.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}

void BM_LookupByNameCatalogue(benchmark::State& state) {
  RunTextLookups(state, Key::kName, [](const char* q) { return tovfeatures::GetFeatureEntryByName(q); });
}
void BM_LookupByNameStdMap(benchmark::State& state) {
  RunTextLookups(state, Key::kName, [](const char* q) { return Find(GetBaselines().orderedByName, std::string_view(q)); });
}
void BM_LookupByNameUnorderedMap(benchmark::State& state) {
  RunTextLookups(state, Key::kName, [](const char* q) { return Find(GetBaselines().hashedByName, std::string_view(q)); });
}
void BM_LookupByModuleCatalogue(benchmark::State& state) {
  RunTextLookups(state, Key::kModule, [](const char* q) { return tovfeatures::GetFeatureEntryByModule(q); });
}
void BM_LookupByModuleStdMap(benchmark::State& state) {
  RunTextLookups(state, Key::kModule, [](const char* q) { return Find(GetBaselines().orderedByModule, std::string_view(q)); });
}
void BM_LookupByModuleUnorderedMap(benchmark::State& state) {
  RunTextLookups(state, Key::kModule, [](const char* q) { return Find(GetBaselines().hashedByModule, std::string_view(q)); });
}
BENCHMARK(BM_LookupByNameCatalogue);
BENCHMARK(BM_LookupByNameStdMap);
BENCHMARK(BM_LookupByNameUnorderedMap);
BENCHMARK(BM_LookupByModuleCatalogue);
BENCHMARK(BM_LookupByModuleStdMap);
BENCHMARK(BM_LookupByModuleUnorderedMap);

template <typename Lookup>
void RunIdLookups(benchmark::State& state, Lookup lookup) {
  const std::vector<std::int32_t> queries = IdQueries();
  tovfeatures::GetFeatureEntryByID(0);
  GetBaselines();
  for (auto _ : state) {
    for (std::int32_t query : queries) benchmark::DoNotOptimize(lookup(query));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}

void BM_LookupByIdCatalogue(benchmark::State& state) {
  RunIdLookups(state, [](std::int32_t q) { return tovfeatures::GetFeatureEntryByID(q); });
}
void BM_LookupByIdStdMap(benchmark::State& state) {
  RunIdLookups(state, [](std::int32_t q) { return Find(GetBaselines().orderedById, q); });
}
void BM_LookupByIdUnorderedMap(benchmark::State& state) {
  RunIdLookups(state, [](std::int32_t q) { return Find(GetBaselines().hashedById, q); });
}
BENCHMARK(BM_LookupByIdCatalogue);
BENCHMARK(BM_LookupByIdStdMap);
BENCHMARK(BM_LookupByIdUnorderedMap);

// Guards the baselines: they answer as the catalogue does, or the
// comparison says nothing.
bool BaselinesAgree() {
  for (bool modules : {false, true}) {
    for (const std::string& q : TextQueries(modules)) {
      const FEATUREID* expected = modules ? tovfeatures::GetFeatureEntryByModule(q.c_str())
                                          : tovfeatures::GetFeatureEntryByName(q.c_str());
      const Baselines& b = GetBaselines();
      if (Find(modules ? b.orderedByModule : b.orderedByName, std::string_view(q)) != expected ||
          Find(modules ? b.hashedByModule : b.hashedByName, std::string_view(q)) != expected) {
        std::fprintf(stderr, "baselines disagree on \"%s\"\n", q.c_str());
        return false;
      }
    }
  }
  for (std::int32_t q : IdQueries()) {
    const FEATUREID* expected = tovfeatures::GetFeatureEntryByID(q);
    if (Find(GetBaselines().orderedById, q) != expected ||
        Find(GetBaselines().hashedById, q) != expected) {
      std::fprintf(stderr, "baselines disagree on id %d\n", q);
      return false;
    }
  }
  return true;
}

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
  const bench_support::BenchRoot root;
  root.PointSettingsHere();
  for (const char* module : {"app/varnholtinterface.so", "app/plugins/telemetry_client.so"}) {
    if (!root.Touch(module)) return 1;
  }

  if (!BaselinesAgree()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
