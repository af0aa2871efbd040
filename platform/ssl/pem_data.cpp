#include "platform/ssl/pem_data.h"

#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

pem_data_t::pem_data_t(const char* path) : pem_data_t(path, nullptr) {}

pem_data_t::pem_data_t(const char* path, const char* password) {
  internal::ErrorScope errors;
  internal::SecretText content;
  if (!internal::ReadWholeFile(path, content)) return;
  internal::PemReader reader(content.str(), password);
  X509Owner certificate;
  EvpKeyOwner key;
  while (reader.Next(certificate, key)) {
    // Owned by its wrapper before the list grows, so a failed allocation
    // cannot leak it.
    if (certificate) {
      CCertificate item(certificate.release());
      certificates.push_back(std::move(item));
    } else {
      CScopedEvpKey item(key.release());
      privateKeys.push_back(std::move(item));
    }
  }
}

}  // namespace tovssl
