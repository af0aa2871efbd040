// pem_data_t reads every PEM block of a file.
#pragma once

#include <vector>

#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"

namespace tovssl {

struct TOV_EXPORT pem_data_t {
  // Reads `path` with no password: encrypted keys stay closed.
  explicit pem_data_t(const char* path);
  // Reads `path`, offering `password` to encrypted keys only. An empty
  // password means none.
  pem_data_t(const char* path, const char* password);

  // Certificates ("CERTIFICATE", "X509 CERTIFICATE", "TRUSTED
  // CERTIFICATE") and private keys (PKCS#8 plain or encrypted, traditional
  // RSA, EC and DSA keys, legacy-encrypted ones), each in file order. A
  // UTF-8 byte-order mark before the first line is ignored. A block that
  // does not decode is skipped; so is an encrypted PKCS#8 key whose key
  // derivation asks for more than 10,000,000 iterations, whatever the
  // password: it is refused before any derivation. A missing or unreadable
  // file (not a regular file, larger than kMaxInputSize, a read error) gives
  // two empty lists.
  std::vector<CCertificate> certificates;
  std::vector<CScopedEvpKey> privateKeys;
};

}  // namespace tovssl
