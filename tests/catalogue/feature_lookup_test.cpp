/*
 * Tests the feature table and its lookups by index, id, name and module file name. Lookups return
 * pointers into the table, so most tests compare a row fetched by key with the row fetched by
 * index; a failed lookup is recognised by the default entry's field values. Lookup by index reads
 * the table alone, while the first lookup by key builds an index that later ones share. The two
 * tests that read the build count therefore depend on which lookups ran earlier in the same
 * process.
 */
#include "catalogue/feature_lookup.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue_index_internal.h"

namespace tovfeatures {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The texts of the default entry are empty strings, not null, so callers can read them without a
// check; its id is -1.
void ExpectDefaultEntry(const FEATUREID& entry) {
  EXPECT_STREQ(entry.Name, "");
  EXPECT_STREQ(entry.Module, "");
  EXPECT_EQ(entry.Id, -1);
  EXPECT_EQ(entry.Family, 0u);
  EXPECT_EQ(entry.Auxiliary, 0u);
  EXPECT_EQ(entry.Flags, 0u);
}

struct StoreRow {
  std::uint32_t index;
  std::int32_t id;
  const char* name;
  const char* module;
};

// Modules stand here without the extension, as in the table; a lookup by module must add ".so".
const StoreRow kStoreRows[] = {
    {236, 172, "Substation Messaging Client", "substation_messaging_client"},
    {252, 186, "Telemetry Client", "telemetry_client"},
    {257, 191, "Controller Plus Ethernet", "controller_plus_ethernet"},
    {258, 192, "Unified Gateway", "unified_gateway"},
    {267, 1009, "Varnholt Native Interface", "varnholtinterface"},
};

TEST(CatalogueTable, StoreRowsSitAtTheirIndexesAndAreFoundByEveryKey) {
  ASSERT_EQ(FeatureDataEntries(), 268u);
  for (const StoreRow& expected : kStoreRows) {
    SCOPED_TRACE(expected.name);
    const FEATUREID* row = GetFeatureEntry(expected.index);
    EXPECT_STREQ(row->Name, expected.name);
    EXPECT_STREQ(row->Module, expected.module);
    EXPECT_EQ(row->Id, expected.id);
    EXPECT_TRUE(row->SupportsRemoteConfig());
    // These compare addresses: each lookup must return the very row in the table, not an equal
    // copy.
    EXPECT_EQ(GetFeatureEntryByID(expected.id), row);
    EXPECT_EQ(GetFeatureEntryByName(expected.name), row);
    EXPECT_EQ(GetFeatureEntryByModule((std::string(expected.module) + ".so").c_str()), row);
  }
}

TEST(CatalogueTable, NoOtherRowSharesAKeyOfAStoreRow) {
  for (std::uint32_t i = 0; i < FeatureDataEntries(); ++i) {
    const FEATUREID* row = GetFeatureEntry(i);
    // A null text must stop the test here, since Lower would build a std::string from it below.
    ASSERT_NE(row->Name, nullptr);
    ASSERT_NE(row->Module, nullptr);
    EXPECT_LE(row->Auxiliary, 1u) << i;
    for (const StoreRow& store : kStoreRows) {
      // A store row matches its own keys, so it is skipped. With no other row sharing them, the
      // rule that the last row wins cannot redirect a store lookup.
      if (store.index == i) continue;
      EXPECT_NE(row->Id, store.id) << i;
      EXPECT_NE(Lower(row->Name), Lower(store.name)) << i;
      EXPECT_NE(Lower(row->Module), Lower(store.module)) << i;
    }
  }
}

TEST(CatalogueTable, IndexesPastTheLastRowGiveTheDefaultEntryWithoutBuildingTheIndex) {
  // With 268 rows the last index is 267, so 268 is the first one past the end. The two large
  // values would turn negative if the index were handled as a signed 32-bit number.
  for (std::uint32_t index : {268u, 269u, 0x80000000u, 4294967295u}) {
    SCOPED_TRACE(index);
    ExpectDefaultEntry(*GetFeatureEntry(index));
  }
  EXPECT_NE(GetFeatureEntry(0)->Id, -1);
  // Holds only while no lookup by key has run in this process; the lookups by index above must not
  // have triggered a build.
  EXPECT_EQ(internal::CatalogueIndexBuildCount(), 0u);
}

TEST(CatalogueLookup, NameAndModuleIgnoreCaseAndModuleNeedsItsExtension) {
  for (const char* name : {"Telemetry Client", "telemetry client", "TELEMETRY CLIENT",
                           "tElEmEtRy ClIeNt"}) {
    EXPECT_EQ(GetFeatureEntryByName(name)->Id, 186) << name;
  }
  for (const char* module : {"telemetry_client.so", "TELEMETRY_CLIENT.SO", "Telemetry_Client.So"}) {
    EXPECT_EQ(GetFeatureEntryByModule(module)->Id, 186) << module;
  }
  // Near misses: no extension, a trailing space, a leading directory and a further suffix. The
  // whole file name has to match, apart from case.
  for (const char* near : {"telemetry_client", "telemetry_client.SO ",
                           "drivers/telemetry_client.so", "telemetry_client.so.1"}) {
    SCOPED_TRACE(near);
    ExpectDefaultEntry(*GetFeatureEntryByModule(near));
  }
  ExpectDefaultEntry(*GetFeatureEntryByName("Telemetry  Client"));
}

TEST(CatalogueLookup, UnknownKeysAndNullTextsGiveTheDefaultEntry) {
  // -1 is the default entry's own id and must still count as unknown. The smallest value is
  // written as a subtraction because 2147483648 does not fit an int.
  for (std::int32_t id : {-1, 0, 100000, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(id);
    ExpectDefaultEntry(*GetFeatureEntryByID(id));
  }
  ExpectDefaultEntry(*GetFeatureEntryByName("No Such Feature"));
  ExpectDefaultEntry(*GetFeatureEntryByName(nullptr));
  ExpectDefaultEntry(*GetFeatureEntryByName(""));
  ExpectDefaultEntry(*GetFeatureEntryByModule(nullptr));
  ExpectDefaultEntry(*GetFeatureEntryByModule(""));
}

TEST(CatalogueLookup, RowsWithoutModuleShareTheFileNameDotSo) {
  // Starts one past the last row and is overwritten at each match, so it ends as the highest index
  // without a module. The key is module plus ".so", which leaves just ".so" for these rows.
  std::uint32_t last = FeatureDataEntries();
  int count = 0;
  for (std::uint32_t i = 0; i < FeatureDataEntries(); ++i) {
    if (*GetFeatureEntry(i)->Module == '\0') {
      last = i;
      ++count;
    }
  }
  ASSERT_GT(count, 1) << "the table should hold several rows without a module";
  EXPECT_EQ(GetFeatureEntryByModule(".so"), GetFeatureEntry(last));
  EXPECT_EQ(GetFeatureEntryByModule(".SO"), GetFeatureEntry(last));
}

// Where rows share a key, the row with the highest index answers. The
// expected rows are worked out here from the table itself.
TEST(CatalogueLookup, LastRowWinsForSharedIdsNamesAndModules) {
  std::map<std::int32_t, std::uint32_t> lastById;
  std::map<std::string, std::uint32_t> lastByName;
  std::map<std::string, std::uint32_t> lastByModule;
  for (std::uint32_t i = 0; i < FeatureDataEntries(); ++i) {
    const FEATUREID* row = GetFeatureEntry(i);
    // Assigning through operator[] overwrites the earlier index, so each key keeps its highest
    // row. Names and modules are lowered first, so that rows differing only in case fall under one
    // key.
    lastById[row->Id] = i;
    lastByName[Lower(row->Name)] = i;
    lastByModule[Lower(std::string(row->Module) + ".so")] = i;
  }
  // The table must exercise the rule for every kind of key.
  ASSERT_LT(lastById.size(), FeatureDataEntries());
  // Fewer distinct keys than rows proves that at least two rows share one.
  ASSERT_LT(lastByName.size(), FeatureDataEntries());
  ASSERT_LT(lastByModule.size(), FeatureDataEntries());

  for (const auto& [id, index] : lastById) {
    EXPECT_EQ(GetFeatureEntryByID(id), GetFeatureEntry(index)) << id;
  }
  for (const auto& [name, index] : lastByName) {
    EXPECT_EQ(GetFeatureEntryByName(name.c_str()), GetFeatureEntry(index)) << name;
  }
  for (const auto& [module, index] : lastByModule) {
    EXPECT_EQ(GetFeatureEntryByModule(module.c_str()), GetFeatureEntry(index)) << module;
  }
  // Two rows that differ only in the case of their display names.
  EXPECT_STREQ(GetFeatureEntryByName("Data Logger")->Name, "DATA LOGGER");
}

TEST(CatalogueLookup, RecordFormsCopyTheRowAndReportStatus) {
  enum Kind { kId, kName, kModule };
  struct Case {
    Kind kind;
    std::int32_t id;
    const char* text;
    std::uint32_t status;
  };
  const Case cases[] = {
      {kId, 186, nullptr, kFeatureFound},
      {kId, 4711, nullptr, kFeatureNotFound},
      {kId, -1, nullptr, kFeatureNotFound},
      {kName, 0, "unified GATEWAY", kFeatureFound},
      {kName, 0, "Unified", kFeatureNotFound},
      {kName, 0, nullptr, kFeatureNotFound},
      {kModule, 0, "VarnholtInterface.so", kFeatureFound},
      {kModule, 0, "varnholtinterface", kFeatureNotFound},
      {kModule, 0, nullptr, kFeatureNotFound},
  };
  EXPECT_EQ(kFeatureNotFound, 0x80004005u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : std::to_string(c.id));
    // Filled with values unlike the default entry, so a failed lookup that left the record
    // untouched would be caught.
    FEATUREID entry{"stale", "stale", 77, 7, 1, 0xFFFF};
    std::uint32_t status = 0;
    const FEATUREID* row = nullptr;
    switch (c.kind) {
      case kId:
        status = GetFeatureEntryByID(c.id, entry);
        row = GetFeatureEntryByID(c.id);
        break;
      case kName:
        status = GetFeatureEntryByName(c.text, entry);
        row = GetFeatureEntryByName(c.text);
        break;
      case kModule:
        status = GetFeatureEntryByModule(c.text, entry);
        row = GetFeatureEntryByModule(c.text);
        break;
    }
    EXPECT_EQ(status, c.status);
    // EXPECT_EQ on these pointers compares addresses: the filled record refers to the same texts
    // as the row and does not duplicate them.
    EXPECT_EQ(entry.Name, row->Name);
    EXPECT_EQ(entry.Module, row->Module);
    EXPECT_EQ(entry.Id, row->Id);
    EXPECT_EQ(entry.Family, row->Family);
    EXPECT_EQ(entry.Auxiliary, row->Auxiliary);
    EXPECT_EQ(entry.Flags, row->Flags);
    if (c.status == kFeatureNotFound) ExpectDefaultEntry(entry);
  }
}

TEST(CatalogueLookup, RemoteConfigFollowsBit17) {
  // Index 268 is past the end, so this is the default entry; its flags are 0 and the bit is clear.
  EXPECT_TRUE(GetFeatureEntry(268)->SupportsRemoteConfig());
  int withoutRemote = 0;
  for (std::uint32_t i = 0; i < FeatureDataEntries(); ++i) {
    const FEATUREID* row = GetFeatureEntry(i);
    // The bit works in reverse: 0x20000 is 1 shifted left by 17, and a row that has it set does
    // not support remote configuration.
    if ((row->Flags & 0x20000u) == 0) continue;
    EXPECT_FALSE(row->SupportsRemoteConfig()) << i;
    ++withoutRemote;
  }
  EXPECT_GT(withoutRemote, 0) << "the table should hold rows with bit 17 set";
  // Every flag but bit 17 is set, then bit 17 alone, which shows that no other flag affects the
  // answer.
  FEATUREID other{"x", "x", 1, 0, 0, ~std::uint64_t{0x20000}};
  EXPECT_TRUE(other.SupportsRemoteConfig());
  other.Flags = 0x20000;
  EXPECT_FALSE(other.SupportsRemoteConfig());
}

// Many first lookups at once, of all three kinds, build one index.
TEST(CatalogueConcurrency, FirstLookupsFromManyThreadsBuildOneIndex) {
  constexpr int kThreads = 16;
  // Holds each thread until all 16 have arrived, so that their lookups start as close together as
  // possible.
  std::barrier start(kThreads);
  // Each thread writes only its own element, so no lock is needed; the values are read after the
  // joins.
  std::vector<int> ids(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Of the 16 threads, 6 look up by id, 5 by name and 5 by module.
      switch (t % 3) {
        case 0:
          ids[t] = GetFeatureEntryByID(186)->Id;
          break;
        case 1:
          ids[t] = GetFeatureEntryByName("telemetry client")->Id;
          break;
        default:
          ids[t] = GetFeatureEntryByModule("telemetry_client.so")->Id;
          break;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // An index built earlier in the process would also give 1, so the race is exercised only when
  // these are its first lookups by key.
  EXPECT_EQ(internal::CatalogueIndexBuildCount(), 1u);
  for (int id : ids) EXPECT_EQ(id, 186);
}

}  // namespace
}  // namespace tovfeatures
