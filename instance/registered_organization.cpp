// Reading and writing the registered organisation in the registry.
#include "instance/registered_organization.h"

#include "platform/registry.h"

namespace tovcert {

namespace {

bool Acceptable(const tovwin::CString& name) {
  if (name.IsEmpty() || name.GetLength() > kRegisteredOrganizationMaxLength) return false;
  for (char c : name.view()) {
    // Compared as unsigned, since where char is signed a UTF-8 byte such as 0xC3 would be -61,
    // below 0x20, and every accented name would be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool ReadRegisteredOrganization(tovwin::CString& name) {
  name.Empty();
  tovwin::CRegKey key;
  if (key.Open(tovwin::kRegistryRootFile, kRegisteredOrganizationKey, tovwin::kRegOpenToRead) !=
      tovwin::kRegSuccess)
    return false;
  if (key.QueryStringValue(kRegisteredOrganizationValue, name) != tovwin::kRegSuccess) {
    // Cleared again so that false comes with an empty `name`, whatever the failed query left
    // there.
    name.Empty();
    return false;
  }
  // A value that is stored but empty counts as none registered.
  return !name.IsEmpty();
}

OrganizationResult PredictRegisteredOrganization(const char* name) {
  const tovwin::CString wanted(name);
  if (!Acceptable(wanted)) return OrganizationResult::kRefused;
  tovwin::CString current;
  // A failed read counts as a difference, so a registry that cannot be read gives kChanged and the
  // setter still tries its write.
  if (ReadRegisteredOrganization(current) && current == wanted) return OrganizationResult::kUnchanged;
  return OrganizationResult::kChanged;
}

OrganizationResult SetRegisteredOrganization(const char* name) {
  const OrganizationResult predicted = PredictRegisteredOrganization(name);
  // Refused and unchanged names leave here, before Create can touch the registry.
  if (predicted != OrganizationResult::kChanged) return predicted;
  const tovwin::CString wanted(name);
  tovwin::CRegKey key;
  if (key.Create(tovwin::kRegistryRootFile, kRegisteredOrganizationKey) != tovwin::kRegSuccess)
    return OrganizationResult::kFailed;
  if (key.SetStringValue(kRegisteredOrganizationValue, wanted) != tovwin::kRegSuccess)
    return OrganizationResult::kFailed;
  return OrganizationResult::kChanged;
}

}  // namespace tovcert
