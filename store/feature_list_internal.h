// Internal to libcert: observes the installed feature cache of
// store/feature_list.h.
#pragma once

#include "platform/export.h"

namespace tovcert::store::internal {

// InstalledFeatureCacheBuildCount is how many builds of the installed
// feature cache have started in this process. For tests.
TOV_EXPORT unsigned InstalledFeatureCacheBuildCount();

}  // namespace tovcert::store::internal
