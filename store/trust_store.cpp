#include "store/trust_store.h"

#include <cstddef>
#include <utility>

#include "platform/exception.h"
#include "platform/ssl/pem_data.h"
#include "store/file_backup.h"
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
  const tovwin::CString storageDirectory = context->GetCertificateStorageDirectory();
  FileBackup backup(context->GetTrustFileSpec(), storageDirectory);
  if (!backup.IsValid()) return false;
  try {
    // One write of all blocks: appending certificate by certificate would
    // rewrite the whole file for each of them. An empty list writes
    // nothing, so the released backup leaves no trust file.
    if (!certificates.empty() &&
        !tovssl::CCertificate::ExportPEMList(context->GetTrustFileSpec(), certificates)) {
      tovplatform::CException::Throw(-1);
    }
  } catch (...) {
    return false;
  }
  backup.Release();
  return true;
}

}  // namespace tovcert::store
