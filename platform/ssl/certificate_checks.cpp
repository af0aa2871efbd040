#include "platform/ssl/certificate_checks.h"

#include <openssl/evp.h>

#include <ctime>

#include "platform/ssl/openssl_internal.h"

namespace tovssl {

bool IsCertificateForKey(const CCertificate& certificate, const CKeyPair& keyPair) {
  if (certificate.IsEmpty() || !keyPair.HasPrivateKey()) return false;
  const CScopedEvpKey publicKey = certificate.GetPublicKey();
  if (!publicKey) return false;
  internal::ErrorScope errors;
  // EVP_PKEY_eq compares the public components and parameters only; it
  // answers 1 for a match, 0 for another key, and less for keys of
  // different kinds, which do not match either.
  return EVP_PKEY_eq(publicKey.get(), keyPair.GetKey()) == 1;
}

bool IsNotYetValid(const CCertificate& certificate) {
  const _SYSTEMTIME start = certificate.GetStart();
  // GetStart gives all zeros when notBefore cannot be read.
  if (start.wYear == 0) return true;
  std::tm parts{};
  parts.tm_year = start.wYear - 1900;
  parts.tm_mon = start.wMonth - 1;
  parts.tm_mday = start.wDay;
  parts.tm_hour = start.wHour;
  parts.tm_min = start.wMinute;
  parts.tm_sec = start.wSecond;
  const std::time_t notBefore = ::timegm(&parts);
  const std::time_t now = std::time(nullptr);
  if (notBefore == static_cast<std::time_t>(-1) || now == static_cast<std::time_t>(-1)) return true;
  return notBefore > now;
}

}  // namespace tovssl
