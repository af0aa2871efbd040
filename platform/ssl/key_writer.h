// Writers of private key files, and the toolkit's version text.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/key_pair.h"

namespace tovssl {

// WritePrivateKeyPEM writes the key as an encrypted PKCS#8 PEM block
// (PBES2, AES-256-CBC, PBKDF2-HMAC-SHA256). The file is 0600 from its first
// byte and replaced through a temporary file, so a failure leaves the old
// file whole. False for an empty key pair or an empty password. A password
// of any length is taken whole (also 1,024 bytes and more), as the reader
// of encrypted PKCS#8 keys takes it.
[[nodiscard]] TOV_EXPORT bool WritePrivateKeyPEM(const char* path, const char* password, const CKeyPair& keyPair);
// WriteUnencryptedPrivateKeyPEM writes the key as a plain PKCS#8 PEM block,
// with the same file rules.
[[nodiscard]] TOV_EXPORT bool WriteUnencryptedPrivateKeyPEM(const char* path, const CKeyPair& keyPair);
// GetOpenSSLVersion is OpenSSL's own version text, e.g.
// "OpenSSL 3.0.19 27 Jan 2026".
TOV_EXPORT tovwin::CString GetOpenSSLVersion();

}  // namespace tovssl
