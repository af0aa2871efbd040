// ReadPrivateKeyFile reads a file that holds a private key on its own, as
// a certification authority's tools leave one beside the certificate.
#pragma once

#include <string>

#include "platform/export.h"
#include "platform/ssl/key_pair.h"

namespace tovssl {

// What ReadPrivateKeyFile found.
enum class PrivateKeyFileStatus {
  kRead,         // the file's first private key
  kUnreadable,   // missing, not a regular file, larger than kMaxInputSize, or a read failed
  kNoKey,        // nothing in the file is a private key
  kEncryptedKey, // only encrypted keys, which this password (or none) did not open
};

// ReadPrivateKeyFile reads the first private key of the file at `path`:
// PEM (PKCS#8, plain or encrypted, or the traditional RSA, EC and DSA
// forms, plain or encrypted with Proc-Type headers) or DER (PKCS#8, plain
// or encrypted, or traditional). `password` (empty for none) opens
// encrypted keys; ciphers outside OpenSSL's default provider and key
// derivations beyond the toolkit's work bound stay closed. `keyPair`
// receives the key on kRead only. Never throws, prompts or writes.
[[nodiscard]] TOV_EXPORT PrivateKeyFileStatus ReadPrivateKeyFile(const char* path, const std::string& password,
                                                                 CKeyPair& keyPair);

}  // namespace tovssl
