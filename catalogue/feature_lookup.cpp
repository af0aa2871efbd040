#include "catalogue/feature_lookup.h"

#include "catalogue/catalogue_index_internal.h"
#include "catalogue/feature_table_internal.h"

namespace tovfeatures {

namespace {

using internal::kDefaultFeatureEntry;

template <typename Map, typename Key>
const FEATUREID* Find(const Map& map, const Key& key) {
  auto found = map.find(key);
  return found == map.end() ? &kDefaultFeatureEntry : found->second;
}

std::uint32_t CopyOut(const FEATUREID* row, FEATUREID& entry) {
  entry = *row;
  return entry.Id != -1 ? kFeatureFound : kFeatureNotFound;
}

}  // namespace

std::uint32_t FeatureDataEntries() { return internal::kFeatureTableSize; }

const FEATUREID* GetFeatureEntry(std::uint32_t index) {
  return index < internal::kFeatureTableSize ? &internal::kFeatureTable[index]
                                             : &kDefaultFeatureEntry;
}

const FEATUREID* GetFeatureEntryByID(std::int32_t id) {
  return Find(internal::GetCatalogueIndex().byId, id);
}

const FEATUREID* GetFeatureEntryByName(const char* name) {
  return Find(internal::GetCatalogueIndex().byName, tovwin::CString(name));
}

const FEATUREID* GetFeatureEntryByModule(const char* moduleFileName) {
  return Find(internal::GetCatalogueIndex().byModule, tovwin::CString(moduleFileName));
}

std::uint32_t GetFeatureEntryByID(std::int32_t id, FEATUREID& entry) {
  return CopyOut(GetFeatureEntryByID(id), entry);
}

std::uint32_t GetFeatureEntryByName(const char* name, FEATUREID& entry) {
  return CopyOut(GetFeatureEntryByName(name), entry);
}

std::uint32_t GetFeatureEntryByModule(const char* moduleFileName, FEATUREID& entry) {
  return CopyOut(GetFeatureEntryByModule(moduleFileName), entry);
}

}  // namespace tovfeatures
