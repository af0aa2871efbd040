#include "platform/ssl/key_writer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>

#include "platform/fault_seam.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners.h"

namespace tovssl {

namespace {

using tovplatform::fault::Op;
using tovplatform::fault::ShouldFail;

constexpr mode_t kKeyFileMode = 0600;

// WriteKeyFile encodes the key as PKCS#8 PEM, encrypted under `password`
// with `cipher` when one is given, into memory, then replaces the file.
bool WriteKeyFile(const char* path, const EVP_PKEY* key, const EVP_CIPHER* cipher,
                  const char* password) {
  BioOwner bio(internal::NewSecretMemoryBio());
  if (!bio) return false;
  const int length = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
  // With the password passed directly OpenSSL never asks the callback; the
  // callback is there so that nothing can fall back to a terminal prompt.
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, password, length,
                                    internal::PasswordCallback, nullptr) != 1) {
    return false;
  }
  return internal::WriteBioToFile(path, bio.get(), kKeyFileMode);
}

}  // namespace

bool WritePrivateKeyPEM(const char* path, const char* password, const CKeyPair& keyPair) {
  if (ShouldFail(Op::kKeyWrite)) return false;
  if (!keyPair.HasPrivateKey() || password == nullptr || *password == '\0') return false;
  if (std::strlen(password) > static_cast<std::size_t>(INT_MAX)) return false;
  internal::ErrorScope errors;
  // PBES2 with AES-256-CBC; OpenSSL 3 derives the key with PBKDF2 over
  // HMAC-SHA256 and its default iteration count.
  EvpCipherOwner cipher(EVP_CIPHER_fetch(internal::LibraryContext(), "AES-256-CBC", nullptr));
  if (!cipher) return false;
  return WriteKeyFile(path, keyPair.GetKey(), cipher.get(), password);
}

bool WriteUnencryptedPrivateKeyPEM(const char* path, const CKeyPair& keyPair) {
  if (ShouldFail(Op::kKeyWrite)) return false;
  if (!keyPair.HasPrivateKey()) return false;
  internal::ErrorScope errors;
  return WriteKeyFile(path, keyPair.GetKey(), nullptr, nullptr);
}

tovwin::CString GetOpenSSLVersion() { return tovwin::CString(OpenSSL_version(OPENSSL_VERSION)); }

}  // namespace tovssl
