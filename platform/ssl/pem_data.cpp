#include "platform/ssl/pem_data.h"

#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

pem_data_t::pem_data_t(const char* path) : pem_data_t(path, nullptr) {}

pem_data_t::pem_data_t(const char* path, const char* password) {
  internal::ErrorScope errors;
  internal::InputFile file;
  if (!file.Open(path)) return;
  // Read from the file a chunk at a time: a large bundle never has its
  // whole text in memory beside the certificates made from it.
  internal::PemReader reader(file.fd(), password);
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
  // A file that could not be read to its end is unreadable, not a part of
  // itself.
  if (reader.Failed()) {
    certificates.clear();
    privateKeys.clear();
  }
}

}  // namespace tovssl
