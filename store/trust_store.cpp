#include "store/trust_store.h"

#include <cstddef>
#include <utility>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/ssl/pem_data.h"
#include "store/replacement_internal.h"
#include "store/verification.h"
#include "store/verification_internal.h"

namespace tovcert::store {

bool VerifyTrustImportFile(const tovwin::CString& path, std::int32_t& expiredCount,
                           std::int32_t& badSignatureCount) {
  const tovssl::pem_data_t file(path, "");
  if (file.certificates.empty()) return false;
  std::int32_t expired = 0;
  std::int32_t badSignature = 0;
  for (const tovssl::CCertificate& certificate : file.certificates) {
    switch (_VerifyCertificate(certificate)) {
      case kVerifyExpired: ++expired; break;
      case kVerifyBadSignature: ++badSignature; break;
      default: break;
    }
  }
  expiredCount = expired;
  badSignatureCount = badSignature;
  return true;
}

bool LoadTrustStore(const ContextHandle& context, TrustCertificateCb callback) {
  if (!context) return false;
  try {
    tovssl::pem_data_t file(context->GetTrustFileSpec(), "");
    if (file.certificates.empty()) {
      // A file of keys only is a trust store without certificates; a file
      // that yields nothing is no trust store.
      if (file.privateKeys.empty()) tovplatform::CException::Throw(-1);
      return true;
    }
    for (tovssl::CCertificate& certificate : file.certificates) callback(std::move(certificate));
    return true;
  } catch (...) {
    return false;
  }
}

bool SaveTrustStore(const ContextHandle& context,
                    const std::vector<tovssl::CCertificate>& certificates) {
  if (!context) return false;
  // A trust file larger than the reader takes could never be loaded
  // again: such a list is refused before the old file is moved aside.
  std::size_t size = 0;
  if (!tovssl::CCertificate::PEMListSize(certificates, size) || size > tovssl::kMaxInputSize) {
    return false;
  }
  // The old file stays readable in place, also kept under a second name,
  // until the new one has replaced it in one rename: a reader finds the
  // old list or the new one, and a crash leaves the one or the other.
  const tovwin::CString trustFileSpec = context->GetTrustFileSpec();
  Replacement replacement(context->GetCertificateStorageDirectory(),
                          StemOf(context->GetInstanceCertificateFileSpec()));
  if (!replacement.Ready() || !replacement.Protect(trustFileSpec) || !replacement.Begin()) {
    return false;
  }
  bool written = false;
  try {
    // One write of all blocks: appending certificate by certificate would
    // rewrite the whole file for each of them. An empty list is no file.
    written = certificates.empty()
                  ? !tovplatform::FileExistsNoFollow(trustFileSpec) ||
                        tovplatform::FileDelete(trustFileSpec)
                  : tovssl::CCertificate::ExportPEMList(trustFileSpec, certificates);
  } catch (...) {
    written = false;
  }
  if (written && replacement.Commit()) return true;
  (void)replacement.Rollback();
  return false;
}

}  // namespace tovcert::store
