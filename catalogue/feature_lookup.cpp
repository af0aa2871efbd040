/*
 * Answers catalogue lookups from the constant row table, by position directly or by key through
 * the shared index built on first use. The pointer forms turn a miss into the default entry. The
 * record forms call them and copy the result, so a miss reaches CopyOut as a real row and can be
 * told only by its id.
 */
#include "catalogue/feature_lookup.h"

#include "catalogue/catalogue_index_internal.h"
#include "catalogue/feature_table_internal.h"

namespace tovfeatures {

namespace {

using internal::kDefaultFeatureEntry;

const FEATUREID* OrDefault(const FEATUREID* row) {
  return row != nullptr ? row : &kDefaultFeatureEntry;
}

std::uint32_t CopyOut(const FEATUREID* row, FEATUREID& entry) {
  entry = *row;
  // The status rests on the copied id, not on whether the key matched: a row carrying -1 would be
  // copied in full and still reported as not found.
  return entry.Id != -1 ? kFeatureFound : kFeatureNotFound;
}

}  // namespace

std::uint32_t FeatureDataEntries() { return internal::kFeatureTableSize; }

const FEATUREID* GetFeatureEntry(std::uint32_t index) {
  return index < internal::kFeatureTableSize ? &internal::kFeatureTable[index]
                                             : &kDefaultFeatureEntry;
}

const FEATUREID* GetFeatureEntryByID(std::int32_t id) {
  return OrDefault(internal::GetCatalogueIndex().byId.Find(id));
}

const FEATUREID* GetFeatureEntryByName(const char* name) {
  return OrDefault(internal::GetCatalogueIndex().byName.Find(name));
}

const FEATUREID* GetFeatureEntryByModule(const char* moduleFileName) {
  return OrDefault(internal::GetCatalogueIndex().byModule.Find(moduleFileName));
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
