/*
 * Sorts a file's PEM blocks into certificates and unencrypted keys in one pass, and pairs them
 * only afterwards, so their order in the file does not matter. Results gather in local owners and
 * reach the caller's objects at the end. When the pass yields no certificate, the same bytes are
 * tried as DER.
 */
#include "platform/ssl/certificate_key_file.h"

#include <openssl/x509.h>

#include <utility>
#include <vector>

#include "platform/secret_text.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

CertificateKeyFileStatus ReadCertificateKeyFile(const char* path, CCertificate& certificate,
                                                CKeyPair& keyPair, std::vector<CCertificate>* chain) {
  if (path == nullptr) return CertificateKeyFileStatus::kUnreadable;
  internal::ErrorScope errors;
  tovplatform::SecretText content;
  if (!internal::ReadWholeFile(path, content)) return CertificateKeyFileStatus::kUnreadable;
  internal::PemReader reader(content.str(), nullptr);
  X509Owner first;
  std::vector<CCertificate> others;
  std::vector<EvpKeyOwner> keys;
  X509Owner block;
  EvpKeyOwner key;
  while (reader.Next(block, key)) {
    if (block) {
      if (!first) {
        first = std::move(block);
      } else if (chain != nullptr) {
        // Owned by its wrapper before the list grows.
        CCertificate other(block.release());
        others.push_back(std::move(other));
      }
    } else {
      keys.push_back(std::move(key));
    }
  }
  if (!first) {
    // A DER certificate opens with a SEQUENCE tag, as CCertificate::Import
    // tells it from PEM.
    const std::string& bytes = content.str();
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0x30) {
      return CertificateKeyFileStatus::kNoCertificate;
    }
    X509Owner der = internal::DecodeCertificate(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                static_cast<long>(bytes.size()), false);
    if (!der) return CertificateKeyFileStatus::kNoCertificate;
    certificate = CCertificate(der.release());
    return CertificateKeyFileStatus::kDerCertificate;
  }
  EvpKeyOwner matching;
  // With keys K1 and K2 where only K2 fits, K2 is moved out and the loop stops. The list still has
  // two entries, so keys.empty() below keeps telling whether any key was read.
  for (EvpKeyOwner& candidate : keys) {
    if (X509_check_private_key(first.get(), candidate.get()) == 1) {
      matching = std::move(candidate);
      break;
    }
  }
  CertificateKeyFileStatus status = CertificateKeyFileStatus::kRead;
  if (!matching) {
    // A readable key that does not fit outranks encrypted ones: one foreign plain key beside one
    // encrypted key gives kKeyMismatch, not kEncryptedKey.
    if (!keys.empty()) status = CertificateKeyFileStatus::kKeyMismatch;
    else if (reader.ClosedKeys() > 0) status = CertificateKeyFileStatus::kEncryptedKey;
    else status = CertificateKeyFileStatus::kNoPrivateKey;
  }
  // Ownership is given up only here because the key comparison above still needs the certificate.
  certificate = CCertificate(first.release());
  if (chain != nullptr) *chain = std::move(others);
  if (matching) keyPair.SetPrivateKey(CScopedEvpKey(matching.release()));
  return status;
}

}  // namespace tovssl
