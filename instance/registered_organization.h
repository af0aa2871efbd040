// The machine's registered organisation: the name that created instance
// certificates carry as their organisation (CCertInstance::GetOrganization
// reads it once per process; "Unknown" while none is registered). Kept as
// the value "RegisteredOrganization" of the registry key
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion" in "hklm.ini".
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovcert {

inline constexpr char kRegisteredOrganizationKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr char kRegisteredOrganizationValue[] = "RegisteredOrganization";
// The longest organisation GetOrganization takes, in bytes.
inline constexpr int kRegisteredOrganizationMaxLength = 64;

enum class OrganizationResult {
  kUnchanged,  // the value was already `name`; nothing written
  kChanged,    // the value is now `name`
  kRefused,    // `name` is empty, longer than 64 bytes or holds a control character; nothing written
  kFailed,     // the registry could not be written; the old value stays
};

// SetRegisteredOrganization registers `name` (null is the empty text) as
// the machine's organisation. Certificates created by processes that start
// afterwards carry it.
[[nodiscard]] TOV_EXPORT OrganizationResult SetRegisteredOrganization(const char* name);

// PredictRegisteredOrganization is what SetRegisteredOrganization(name)
// would answer now, found without writing anything: kRefused, kUnchanged,
// or kChanged (a write that would then fail cannot be foreseen).
[[nodiscard]] TOV_EXPORT OrganizationResult PredictRegisteredOrganization(const char* name);

// ReadRegisteredOrganization sets `name` to the registered organisation as
// the registry holds it now, and is false (`name` empty) when none is
// registered. Unlike CCertInstance::GetOrganization it reads the registry
// on every call and has no "Unknown".
[[nodiscard]] TOV_EXPORT bool ReadRegisteredOrganization(tovwin::CString& name);

}  // namespace tovcert
