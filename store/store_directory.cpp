#include "store/store_directory.h"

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

}  // namespace tovcert::store
