// The catalogue's constant data: the table of feature rows and the entry
// that stands for "no such feature". Internal to libcert; callers reach
// the rows through the lookups of catalogue/feature_lookup.h.
#pragma once

#include <cstdint>

#include "catalogue/feature_id.h"

namespace tovfeatures::internal {

// kFeatureTableSize is the number of rows of kFeatureTable.
inline constexpr std::uint32_t kFeatureTableSize = 268;

// kFeatureTable is the product's feature list. Row order matters: where
// rows share an id, a name or a module, the keyed lookups answer with the
// last of them.
extern const FEATUREID kFeatureTable[kFeatureTableSize];

// kDefaultFeatureEntry is returned whenever a lookup finds nothing: empty
// name and module, id -1. It is in no index.
extern const FEATUREID kDefaultFeatureEntry;

}  // namespace tovfeatures::internal
