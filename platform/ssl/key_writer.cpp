#include "platform/ssl/key_writer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>


#include "platform/fault_seam_internal.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"

namespace tovssl {

namespace {

using tovplatform::fault::Op;
using tovplatform::fault::ShouldFail;

// WriteKeyFile encodes the key as PKCS#8 PEM, encrypted under `password`
// with `cipher` when one is given, into memory, then replaces the file.
bool WriteKeyFile(const char* path, const EVP_PKEY* key, const EVP_CIPHER* cipher,
                  const char* password) {
  BioOwner bio(internal::NewSecretMemoryBio());
  if (!bio) return false;
  // The password goes through the toolkit's callback, which supplies it or
  // refuses; OpenSSL never falls back to a prompt on a terminal.
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, nullptr, 0, internal::PasswordCallback,
                                    const_cast<char*>(password)) != 1) {
    return false;
  }
  return internal::WriteBioToFile(path, bio.get(), internal::kKeyFileMode);
}

}  // namespace

bool WritePrivateKeyPEM(const char* path, const char* password, const CKeyPair& keyPair) {
  if (!keyPair.HasPrivateKey() || password == nullptr || *password == '\0') return false;
  if (ShouldFail(Op::kKeyWrite)) return false;
  internal::ErrorScope errors;
  // PBES2 with AES-256-CBC; OpenSSL 3 derives the key with PBKDF2 over
  // HMAC-SHA256 and its default iteration count.
  EvpCipherOwner cipher(EVP_CIPHER_fetch(internal::LibraryContext(), "AES-256-CBC", nullptr));
  if (!cipher) return false;
  return WriteKeyFile(path, keyPair.GetKey(), cipher.get(), password);
}

bool WriteUnencryptedPrivateKeyPEM(const char* path, const CKeyPair& keyPair) {
  if (!keyPair.HasPrivateKey()) return false;
  if (ShouldFail(Op::kKeyWrite)) return false;
  internal::ErrorScope errors;
  return WriteKeyFile(path, keyPair.GetKey(), nullptr, nullptr);
}

tovwin::CString GetOpenSSLVersion() { return tovwin::CString(OpenSSL_version(OPENSSL_VERSION)); }

}  // namespace tovssl
