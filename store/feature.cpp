#include "store/feature.h"

#include "catalogue/feature_lookup.h"

namespace tovcert::store {

Feature::Feature(const char* group, const char* name, std::uint32_t id)
    : Group(group), Name(name), Id(id), FriendlyName(GetFriendlyName(id)) {}

tovwin::CString GetFriendlyName(std::uint32_t id) {
  // Catalogue ids are signed; an id above INT32_MAX turns negative, and no
  // row carries a negative id.
  return tovplatform::CStringFromUtf8String(
      tovfeatures::GetFeatureEntryByID(static_cast<std::int32_t>(id))->Name);
}

std::uint32_t GetDefaultLifespanSeconds() { return 315360000u; }

}  // namespace tovcert::store
