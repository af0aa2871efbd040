/*
 * Loads one private key from a file into the caller's CKeyPair. The first byte picks the route:
 * 0x30 sends the bytes to DecodeDerKey, anything else goes through PemReader. Both routes hand the
 * key over by releasing its owner into SetPrivateKey, and the failing returns leave keyPair
 * untouched.
 */
#include "platform/ssl/private_key_file.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/secret_text.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/ssl/pem_reader_internal.h"

namespace tovssl {

namespace {

// DecodeDerKey tries the DER forms one after another; each must span the
// whole file. `encrypted` is set when the file is an encrypted PKCS#8 key.
EvpKeyOwner DecodeDerKey(const std::string& bytes, const std::string& password, bool& encrypted) {
  const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
  const long size = static_cast<long>(bytes.size());
  const unsigned char* cursor = der;
  // The encrypted form goes first because a match settles the answer: no other form is tried, and
  // a failed decryption is reported as kEncryptedKey instead of kNoKey. d2i moves cursor past what
  // it parsed, so one trailing byte already rules a form out.
  X509SigOwner sealed(d2i_X509_SIG(nullptr, &cursor, size));
  if (sealed && cursor == der + size) {
    encrypted = true;
    if (password.empty()) return {};
    return internal::DecryptPkcs8(sealed.get(), password.c_str(), static_cast<int>(password.size()),
                                  internal::LibraryContext());
  }
  cursor = der;
  Pkcs8InfoOwner info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size));
  if (info && cursor == der + size) return internal::DecodePkcs8(der, size);
  // Traditional DER does not name its algorithm, so each type is tried from the start of the file.
  for (const int type : {EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_DSA}) {
    cursor = der;
    EvpKeyOwner key(d2i_PrivateKey_ex(type, nullptr, &cursor, size, internal::LibraryContext(), nullptr));
    if (key && cursor == der + size) return key;
  }
  return {};
}

}  // namespace

PrivateKeyFileStatus ReadPrivateKeyFile(const char* path, const std::string& password, CKeyPair& keyPair) {
  if (path == nullptr) return PrivateKeyFileStatus::kUnreadable;
  internal::ErrorScope errors;
  tovplatform::SecretText content;
  if (!internal::ReadWholeFile(path, content)) return PrivateKeyFileStatus::kUnreadable;
  const std::string& bytes = content.str();
  // DER opens with a SEQUENCE tag; PEM with text.
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x30) {
    bool encrypted = false;
    EvpKeyOwner key = DecodeDerKey(bytes, password, encrypted);
    if (!key) return encrypted ? PrivateKeyFileStatus::kEncryptedKey : PrivateKeyFileStatus::kNoKey;
    keyPair.SetPrivateKey(CScopedEvpKey(key.release()));
    return PrivateKeyFileStatus::kRead;
  }
  internal::PemReader reader(bytes, password.c_str());
  X509Owner certificate;
  EvpKeyOwner key;
  while (reader.Next(certificate, key)) {
    if (key) {
      keyPair.SetPrivateKey(CScopedEvpKey(key.release()));
      return PrivateKeyFileStatus::kRead;
    }
  }
  // Reached only when no key opened, so a closed key followed by a readable one still gives kRead.
  return reader.ClosedKeys() > 0 ? PrivateKeyFileStatus::kEncryptedKey : PrivateKeyFileStatus::kNoKey;
}

}  // namespace tovssl
