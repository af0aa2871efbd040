// The exported face of the store's one certificate test.
#include "store/certificate_check.h"

#include "store/verification_internal.h"

namespace tovcert::store {

std::uint32_t VerifyCertificate(const tovssl::CCertificate& certificate) {
  return _VerifyCertificate(certificate);
}

}  // namespace tovcert::store
