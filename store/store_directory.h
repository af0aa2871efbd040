// Where the feature certificate stores live, and whether their directories
// may be trusted with a private key.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovcert::store {

// GetCertStoreName is "CertificateStore", the name of the directory that
// holds every feature store.
TOV_EXPORT tovwin::CString GetCertStoreName();

// GetBaseCertDirectory is the base directory of all feature stores: the
// shared application profile directory, then "CertificateStore", then
// '/'. It creates nothing; creating a store context creates it.
TOV_EXPORT tovwin::CString GetBaseCertDirectory();

// What a check of the directories a store's files lie in found. Whoever
// may write such a directory can swap the key and certificate in it for
// their own, so a store is used only when each of its directories is the
// effective user's and nobody else may write it (the rule the registry
// directory follows; the sticky bit makes no difference, since a file the
// other user plants there stays theirs).
enum class DirectoryTrust : std::uint32_t {
  kTrusted = 0,           // every directory checked is trusted (or, unasked to create, missing)
  kForeignOwner = 1,      // a directory belongs to another user
  kWritableByOthers = 2,  // group or others may write a directory
  // Not a directory, cannot be examined, or could not be created: nothing
  // can be planted below it, and whatever uses a file there meets the
  // failure itself.
  kUnusable = 3,
};

// DirectoryCheck is the answer of CheckDirectories: what was found, and the
// directory it was found at (empty when kTrusted).
struct TOV_EXPORT DirectoryCheck {
  DirectoryTrust trust = DirectoryTrust::kTrusted;
  tovwin::CString path;
  bool Trusted() const { return trust == DirectoryTrust::kTrusted; }
  // Refused is true when a directory is someone else's or writable by
  // others: the store's files must then be neither read nor written.
  bool Refused() const {
    return trust == DirectoryTrust::kForeignOwner || trust == DirectoryTrust::kWritableByOthers;
  }
};

// CheckDirectories checks `dirs` in order, each ending with '/' and each
// below the one before it (a symbolic link to a directory is followed, as
// a path through it would be). The first directory that is not trusted
// ends the check and is named in the answer, so nothing is created below
// it. A missing directory is created 0755 (never writable by group or
// others, whatever the umask) when `create` is true, and its own missing
// parents with it; without `create` a missing directory ends the check as
// kTrusted (nothing is there to be swapped). Parents of the first
// directory are neither checked nor, beyond creating them, changed.
TOV_EXPORT DirectoryCheck CheckDirectories(const std::vector<tovwin::CString>& dirs, bool create);

// DirectoryTrustText is a short English reason for `trust`: "is owned by
// another user", "is writable by group or others", "is not a usable
// directory", or "" for kTrusted.
TOV_EXPORT const char* DirectoryTrustText(DirectoryTrust trust);

}  // namespace tovcert::store
