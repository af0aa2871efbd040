/*
 * Checks which store features are found from module files below the application directory, what
 * settings they carry, and how the result is cached. GetFeatures and GetInstalledFeatures both
 * replace the caller's list with shared pointers to one set of records, built by the first call.
 * Modules therefore have to be placed before that call, and each test relies on starting without a
 * cache. The last tests cover the catalogue of friendly names, the default lifespan and first
 * calls made at once from many threads.
 */
#include "store/feature_list.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "store/feature_list_internal.h"
#include "tests/support/sandbox.h"

namespace tovcert::store {
namespace {

using testing_support::Sandbox;

// PlaceModule puts an (empty) module file at `relative` below the
// application directory.
void PlaceModule(const Sandbox& sandbox, const std::string& relative) {
  const std::string path = sandbox.AppDir() + relative;
  // A failed ASSERT leaves only this helper. The calling test goes on and then fails on the
  // missing feature as well.
  ASSERT_TRUE(testing_support::WriteTextMakingDirectories(path, "")) << path;
}

// Keeps the order of the list, which is part of what the tests compare.
std::vector<std::string> Names(const FeatureList& features) {
  std::vector<std::string> names;
  for (const auto& feature : features) names.emplace_back(feature->Name.c_str());
  return names;
}

struct Installation {
  // Also used as the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* label;
  std::vector<std::string> modules;  // below the application directory
  std::vector<std::string> expected;
};

// The test framework finds this overload through the parameter's namespace and prints the label
// instead of the raw bytes of the struct.
void PrintTo(const Installation& installation, std::ostream* out) { *out << installation.label; }

class StoreFeaturesInstalled : public testing::TestWithParam<Installation> {};

// The result follows the feature list's order, whatever the modules'
// places; files that are not a module of a store feature in one of the
// three places count for nothing.
TEST_P(StoreFeaturesInstalled, ModulesInTheThreePlacesMakeExactlyTheirFeaturesAppear) {
  Sandbox sandbox;
  // All modules are placed before the single GetFeatures call, since later ones would not be seen.
  for (const std::string& module : GetParam().modules) PlaceModule(sandbox, module);
  FeatureList features;
  GetFeatures(features);
  EXPECT_EQ(Names(features), GetParam().expected);
}

// In DriversAndMixed the messaging client is placed first but expected last, as the order is that
// of the feature list. The decoys each miss in one way: no ".so", a directory that is not
// searched, a folder nested too deep, different letter case, or a name that belongs to no store
// feature.
INSTANTIATE_TEST_SUITE_P(
    Places, StoreFeaturesInstalled,
    testing::Values(
        Installation{"AppDirAndPlugins",
                     {"varnholtinterface.so", "plugins/controller_plus_ethernet.so"},
                     {"Varnholt", "Controller Plus Ethernet"}},
        Installation{"DriversAndMixed",
                     {"drivers/substation_messaging_client.so", "plugins/telemetry_client.so",
                      "unified_gateway.so"},
                     {"Telemetry Client", "Unified Gateway", "Substation Messaging Client"}},
        Installation{"AllFive",
                     {"drivers/varnholtinterface.so", "telemetry_client.so",
                      "plugins/unified_gateway.so", "drivers/controller_plus_ethernet.so",
                      "substation_messaging_client.so"},
                     {"Varnholt", "Telemetry Client", "Unified Gateway",
                      "Controller Plus Ethernet", "Substation Messaging Client"}},
        Installation{"Decoys",
                     {"varnholtinterface", "drivers/telemetry_client", "lib/unified_gateway.so",
                      "plugins/sub/controller_plus_ethernet.so", "Unified_Gateway.so",
                      "modbus_tcp_client.so", "varnholt.so"},
                     {}},
        Installation{"None", {}, {}}),
    [](const testing::TestParamInfo<Installation>& param) { return param.param.label; });

// One row per feature, in the order in which GetFeatures must return them. Name and friendlyName
// differ only for id 1009.
struct ExpectedFeature {
  const char* name;
  std::uint32_t id;
  const char* friendlyName;
  bool auxiliary;
  bool supportsInstanceCertificate;
  bool isPrivateKeyEncrypted;
  bool isLocal;
  std::vector<std::string> instanceNames;
};

TEST(StoreFeatures, EachFeatureCarriesItsSettings) {
  Sandbox sandbox;
  for (const char* module : {"varnholtinterface.so", "telemetry_client.so", "unified_gateway.so",
                             "controller_plus_ethernet.so", "substation_messaging_client.so"}) {
    PlaceModule(sandbox, module);
  }
  const ExpectedFeature expected[] = {
      {"Varnholt", 1009, "Varnholt Native Interface", false, true, true, false, {}},
      {"Telemetry Client", 186, "Telemetry Client", false, true, true, false, {}},
      {"Unified Gateway", 192, "Unified Gateway", true, true, false, true, {}},
      {"Controller Plus Ethernet", 191, "Controller Plus Ethernet", false, false, true, false, {}},
      {"Substation Messaging Client", 172, "Substation Messaging Client", false, true, true,
       false, {"MMS", "TLS"}},
  };
  FeatureList features;
  GetFeatures(features);
  // The sizes must match before the loop, which uses the same index for both lists and would
  // otherwise read past the end of the table.
  ASSERT_EQ(features.size(), std::size(expected));
  for (std::size_t i = 0; i < features.size(); ++i) {
    const Feature& feature = *features[i];
    const ExpectedFeature& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(feature.Name, want.name);
    EXPECT_TRUE(feature.Group.IsEmpty());
    EXPECT_EQ(feature.Id, want.id);
    EXPECT_STREQ(feature.FriendlyName, want.friendlyName);
    EXPECT_EQ(feature.AuxiliaryFlag, want.auxiliary);
    EXPECT_EQ(feature.SupportsInstanceCertificate, want.supportsInstanceCertificate);
    EXPECT_EQ(feature.IsPrivateKeyEncrypted, want.isPrivateKeyEncrypted);
    EXPECT_EQ(feature.IsLocal, want.isLocal);
    EXPECT_EQ(feature.KeySeedSecurity, 2048u);
    std::vector<std::string> instanceNames;
    for (const auto& name : feature.InstanceCertificateFriendlyNames) {
      instanceNames.emplace_back(name.c_str());
    }
    EXPECT_EQ(instanceNames, want.instanceNames);
  }
}

TEST(StoreFeatures, ReplacesTheCallersEntries) {
  Sandbox sandbox;
  auto stale = std::make_shared<const Feature>("G", "Stale", 1);
  // The list holds the same record twice, so its use count is 3 here. It must be back at 1 once
  // both entries are replaced.
  FeatureList features{stale, stale};
  GetFeatures(features);
  EXPECT_TRUE(features.empty());
  EXPECT_EQ(stale.use_count(), 1) << "the caller's old entries are released";

  PlaceModule(sandbox, "varnholtinterface.so");  // too late for this process
  // The old entry is put back so that an empty list afterwards proves the second function also
  // replaces rather than appends. It proves too that an empty result is cached and does not start
  // a new search.
  features.push_back(stale);
  GetInstalledFeatures(features);
  EXPECT_TRUE(features.empty());
}

// The file system is searched once per process: later calls share the
// same records and do not see modules added since.
TEST(StoreFeatures, SearchesOnceAndHandsOutTheSameRecords) {
  Sandbox sandbox;
  PlaceModule(sandbox, "varnholtinterface.so");
  FeatureList first;
  GetFeatures(first);
  ASSERT_EQ(Names(first), std::vector<std::string>{"Varnholt"});

  // One module is added and the found one removed, so a new search would return "Telemetry Client"
  // instead of "Varnholt".
  PlaceModule(sandbox, "drivers/telemetry_client.so");
  std::filesystem::remove(sandbox.AppDir() + "varnholtinterface.so");
  FeatureList second;
  FeatureList third;
  GetFeatures(second);
  GetInstalledFeatures(third);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(third.size(), 1u);
  // Pointers are compared rather than contents, since equal copies would not show that the records
  // are shared.
  EXPECT_EQ(second[0].get(), first[0].get());
  EXPECT_EQ(third[0].get(), first[0].get());
  EXPECT_EQ(internal::InstalledFeatureCacheBuildCount(), 1u);
}

TEST(StoreFeatures, FriendlyNamesComeFromTheCatalogue) {
  // No sandbox is needed: friendly names depend on the id alone and not on what is installed.
  EXPECT_STREQ(GetFriendlyName(1009), "Varnholt Native Interface");
  EXPECT_STREQ(GetFriendlyName(172), "Substation Messaging Client");
  for (std::uint32_t unknown : {0u, 4711u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(GetFriendlyName(unknown).IsEmpty()) << unknown;
  }
  // The constructor takes the friendly name from the id and ignores the given name. Null text is
  // accepted for group and name.
  EXPECT_STREQ(Feature("", "Anything", 186).FriendlyName, "Telemetry Client");
  EXPECT_TRUE(Feature(nullptr, nullptr, 4711).FriendlyName.IsEmpty());
}

TEST(StoreFeatures, DefaultLifespanIsTenYears) {
  // 3650 days of 86400 seconds give 315360000, which fits in 32 bits. Years count as 365 days,
  // without leap days.
  EXPECT_EQ(GetDefaultLifespanSeconds(), 315360000u);
  EXPECT_EQ(GetDefaultLifespanSeconds(), 3650u * 24 * 60 * 60);
}

// Many first calls at once build one cache and see the same records.
TEST(StoreConcurrency, FirstCallsFromManyThreadsBuildOneCache) {
  Sandbox sandbox;
  PlaceModule(sandbox, "varnholtinterface.so");
  PlaceModule(sandbox, "plugins/unified_gateway.so");
  constexpr int kThreads = 16;
  // The barrier holds each thread until all 16 have arrived, so that their first calls overlap.
  // Without it, an early thread could build the cache before the others start.
  std::barrier start(kThreads);
  // Sized in advance so that each thread writes only to its own element and the vector never
  // reallocates while they run.
  std::vector<FeatureList> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Even threads use one function and odd threads the other, which shows that both draw on the
      // same cache.
      if (t % 2 == 0) {
        GetFeatures(results[t]);
      } else {
        GetInstalledFeatures(results[t]);
      }
    });
  }
  // Joining before the first read makes the threads' writes to results visible here without a
  // lock.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(internal::InstalledFeatureCacheBuildCount(), 1u);
  ASSERT_EQ(Names(results[0]), (std::vector<std::string>{"Varnholt", "Unified Gateway"}));
  for (const FeatureList& result : results) {
    // The size is asserted before indexing. Comparing each record with thread 0's pointers rules
    // out a second set of records with equal contents.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].get(), results[0][0].get());
    EXPECT_EQ(result[1].get(), results[0][1].get());
  }
}

}  // namespace
}  // namespace tovcert::store
