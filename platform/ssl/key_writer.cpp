#include "platform/ssl/key_writer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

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
  if (cipher == nullptr) {
    // The toolkit's callback refuses, so OpenSSL never falls back to a
    // prompt on a terminal.
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                      internal::PasswordCallback, nullptr) != 1) {
      return false;
    }
  } else {
    // Sealed here rather than by PEM_write_bio_PKCS8PrivateKey, whose
    // encoder cuts a password after 1,024 bytes (its PEM_BUFSIZE buffer):
    // the reader takes a password whole, so such a key would not open
    // with the password it was written with. PBES2 with `cipher`; OpenSSL
    // 3 derives the key with PBKDF2 over HMAC-SHA256 and its default
    // iteration count and salt length.
    const std::size_t length = std::strlen(password);
    if (length > static_cast<std::size_t>(INT_MAX)) return false;
    Pkcs8InfoOwner info(EVP_PKEY2PKCS8(key));
    if (!info) return false;
    X509SigOwner sealed(PKCS8_encrypt_ex(-1, cipher, password, static_cast<int>(length), nullptr,
                                         0, 0, info.get(), internal::LibraryContext(), nullptr));
    if (!sealed || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) return false;
  }
  return internal::WriteBioToFile(path, bio.get(), internal::kKeyFileMode);
}

}  // namespace

bool WritePrivateKeyPEM(const char* path, const char* password, const CKeyPair& keyPair) {
  if (!keyPair.HasPrivateKey() || password == nullptr || *password == '\0') return false;
  if (ShouldFail(Op::kKeyWrite)) return false;
  internal::ErrorScope errors;
  // PBES2 with AES-256-CBC (WriteKeyFile).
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
