// FEATUREID is one row of the product's feature catalogue: a driver,
// plug-in or interface of the data server, with the module file that
// carries it. Rows are constant data that live for the whole process.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace tovfeatures {

struct TOV_EXPORT FEATUREID {
  // kNoRemoteConfigFlag is the bit of Flags that marks a feature which
  // cannot be configured remotely.
  static constexpr std::uint64_t kNoRemoteConfigFlag = 0x20000;

  // SupportsRemoteConfig is true when kNoRemoteConfigFlag is clear.
  constexpr bool SupportsRemoteConfig() const { return (Flags & kNoRemoteConfigFlag) == 0; }

  // Display name, UTF-8; never null.
  const char* Name;
  // Base name of the module file (no directory, no extension), UTF-8;
  // never null, may be empty.
  const char* Module;
  // Feature id. Several rows may carry one id: alternative names of one
  // feature.
  std::int32_t Id;
  // Groups related rows; 0 for many. Carried, not interpreted.
  std::uint32_t Family;
  // 0 or 1. Carried, not interpreted.
  std::uint64_t Auxiliary;
  // Feature flags; see kNoRemoteConfigFlag.
  std::uint64_t Flags;
};

}  // namespace tovfeatures
