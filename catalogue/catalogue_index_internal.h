// CatalogueIndex maps the keys of the feature catalogue to its rows. One
// index per process, built on first use; internal to libcert.
#pragma once

#include <cstdint>
#include <map>

#include "catalogue/feature_id.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/util.h"

namespace tovfeatures::internal {

struct CatalogueIndex {
  // Row by id.
  std::map<std::int32_t, const FEATUREID*> byId;
  // Row by display name, ignoring case.
  std::map<tovwin::CString, const FEATUREID*, tovutil::compare_no_case_t> byName;
  // Row by module file name (module, ".so", lower-cased), ignoring case.
  std::map<tovwin::CString, const FEATUREID*, tovutil::compare_no_case_t> byModule;
};

// GetCatalogueIndex returns the process's index, building it on the first
// call. Concurrent first callers wait for one build. When the build throws
// (memory exhausted), the exception reaches the caller, nothing is kept and
// the next call builds again. The index never changes once built.
const CatalogueIndex& GetCatalogueIndex();

// CatalogueIndexBuildCount is how many index builds have started in this
// process. For tests.
TOV_EXPORT unsigned CatalogueIndexBuildCount();

}  // namespace tovfeatures::internal
