#include "catalogue/catalogue_index_internal.h"

#include <atomic>

#include "catalogue/feature_table_internal.h"

namespace tovfeatures::internal {

namespace {

std::atomic<unsigned> g_index_builds{0};

// BuildIndex walks the table in row order and assigns each key its row,
// so that of the rows sharing a key the last one stays.
CatalogueIndex BuildIndex() {
  g_index_builds.fetch_add(1, std::memory_order_relaxed);
  CatalogueIndex index;
  for (const FEATUREID& row : kFeatureTable) {
    index.byId[row.Id] = &row;
    index.byName[tovwin::CString(row.Name)] = &row;
    tovwin::CString module(row.Module);
    module += ".so";
    index.byModule[module.MakeLower()] = &row;
  }
  return index;
}

}  // namespace

const CatalogueIndex& GetCatalogueIndex() {
  // A function-local static: C++ runs its initialiser once, makes
  // concurrent first callers wait for it, and runs it again on the next
  // call when it threw. It is destroyed at exit or unload.
  static const CatalogueIndex index = BuildIndex();
  return index;
}

unsigned CatalogueIndexBuildCount() { return g_index_builds.load(std::memory_order_relaxed); }

}  // namespace tovfeatures::internal
