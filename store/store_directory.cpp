/*
 * Builds the base path of the certificate stores and turns the platform's verdict on each
 * directory of a chain into the store's own trust value. The check runs from the outermost
 * directory inward and stops at the first one that is not trusted, or is missing with creation
 * off, so the later ones are not looked at.
 */
#include "store/store_directory.h"

#include "platform/files.h"
#include "platform/util.h"

namespace tovcert::store {

tovwin::CString GetCertStoreName() { return tovwin::CString("CertificateStore"); }

tovwin::CString GetBaseCertDirectory() {
  // The profile directory ends with the separator already.
  tovwin::CString dir = tovutil::GetSharedAppProfileDir(true);
  dir += GetCertStoreName();
  dir += '/';
  return dir;
}

DirectoryCheck CheckDirectories(const std::vector<tovwin::CString>& dirs, bool create) {
  using tovplatform::OwnDirectory;
  for (const tovwin::CString& dir : dirs) {
    OwnDirectory found = tovplatform::CheckOwnDirectory(dir);
    if (found == OwnDirectory::kMissing) {
      if (!create) return {};
      // A directory just made is examined like one found; failed creation, or a directory still
      // missing afterwards, ends as kUnusable.
      found = tovplatform::CreatePath(dir) ? tovplatform::CheckOwnDirectory(dir) : OwnDirectory::kUnusable;
    }
    switch (found) {
      case OwnDirectory::kTrusted: continue;
      case OwnDirectory::kForeignOwner: return {DirectoryTrust::kForeignOwner, dir};
      case OwnDirectory::kWritableByOthers: return {DirectoryTrust::kWritableByOthers, dir};
      case OwnDirectory::kMissing:
      case OwnDirectory::kUnusable: return {DirectoryTrust::kUnusable, dir};
    }
  }
  return {};
}

const char* DirectoryTrustText(DirectoryTrust trust) {
  switch (trust) {
    case DirectoryTrust::kTrusted: return "";
    case DirectoryTrust::kForeignOwner: return "is owned by another user";
    case DirectoryTrust::kWritableByOthers: return "is writable by group or others";
    case DirectoryTrust::kUnusable: return "is not a usable directory";
  }
  return "";
}

}  // namespace tovcert::store
