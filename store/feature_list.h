// The store features installed on this machine.
//
// The five store features, in this order: "Varnholt" (1009), "Telemetry
// Client" (186), "Unified Gateway" (192: local, unencrypted private key),
// "Controller Plus Ethernet" (191: no instance certificate) and
// "Substation Messaging Client" (172: instance certificates "MMS" and
// "TLS"). Each has an empty group. A feature is installed when its module
// file (the catalogue's module name followed by ".so") is in the
// application directory itself, in its "drivers" directory or in its
// "plugins" directory.
//
// The installed features are found once per process, on the first call;
// concurrent first callers wait for that one search, and a module added or
// removed afterwards is not noticed until the process restarts. When the
// search fails (memory exhausted) the exception reaches the caller and the
// next call searches again.
#pragma once

#include <memory>
#include <vector>

#include "platform/export.h"
#include "store/feature.h"

namespace tovcert::store {

// FeatureList holds shared references to constant store features.
using FeatureList = std::vector<std::shared_ptr<const Feature>>;

// GetFeatures replaces `features` with the installed store features, in the
// order above. Every call hands out references to the same records. When
// it throws, `features` is unchanged.
TOV_EXPORT void GetFeatures(FeatureList& features);

// GetInstalledFeatures is GetFeatures.
TOV_EXPORT void GetInstalledFeatures(FeatureList& features);

}  // namespace tovcert::store
