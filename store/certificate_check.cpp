// The store's one certificate test, and its exported face as a number.
#include "store/certificate_check.h"

#include "platform/ssl/certificate_checks.h"
#include "store/verification_internal.h"

namespace tovcert::store {

VerifyStatus CheckCertificate(const tovssl::CCertificate& certificate) {
  if (certificate.IsExpired()) return VerifyStatus::kExpired;
  if (certificate.IsSelfSigned() && !certificate.IsSignatureValid(certificate.GetPublicKey())) {
    return VerifyStatus::kBadSignature;
  }
  if (tovssl::IsNotYetValid(certificate)) return VerifyStatus::kNotYetValid;
  return VerifyStatus::kPassed;
}

std::uint32_t VerifyCertificate(const tovssl::CCertificate& certificate) {
  return _VerifyCertificate(certificate);
}

}  // namespace tovcert::store
