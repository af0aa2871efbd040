// PKCS#12 files (.p12, .pfx): a certificate, its private key and the
// certificates of its chain under one password, as certification
// authorities, Windows and Java hand them out and take them in.
#pragma once

#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"

namespace tovssl {

// What ReadPkcs12File found, in the order it is decided.
enum class Pkcs12FileStatus {
  kRead,            // the certificate, its key and the rest as the chain
  kUnreadable,      // missing, not a regular file, larger than kMaxInputSize, or a read failed
  kNotPkcs12,       // the file does not decode as PKCS#12
  kWrongPassword,   // the integrity check (or, without one, the decryption) fails with this password
  kUnsupported,     // the password is right, but a cipher, digest or work factor is refused
  kNoCertificate,   // no certificate in the file
  kNoPrivateKey,    // certificates, but no private key
  kKeyMismatch,     // a private key, but no certificate of the file is its certificate
};

// ReadPkcs12File reads the PKCS#12 file at `path` with `password` (UTF-8;
// an empty password also opens a file made without one). The file's
// integrity check is verified before anything is decrypted; key
// derivations asking for more than the toolkit's work bound are refused
// unopened. Today's files (PBES2 with AES, SHA-2 MAC) and those of older
// tools (RC2 and 3DES, SHA-1 MAC) are read; the older ciphers come from
// the toolkit's legacy library context only. The certificate is the first
// one whose public key is the first private key's (for kKeyMismatch and
// kNoPrivateKey, the file's first certificate); `chain` receives the
// others in file order. `certificate` and `chain` are set for kRead,
// kNoPrivateKey and kKeyMismatch, `keyPair` for kRead only; whatever is
// not set is left as it was. Never throws, prompts or writes.
[[nodiscard]] TOV_EXPORT Pkcs12FileStatus ReadPkcs12File(const char* path, const std::string& password,
                                                         CCertificate& certificate, CKeyPair& keyPair,
                                                         std::vector<CCertificate>& chain);

// How WritePkcs12File protects what it writes.
enum class Pkcs12Protection {
  kModern,  // PBES2 with PBKDF2 and AES-256-CBC for key and certificates, SHA-256 MAC
  kLegacy,  // 3DES for the key, RC2-40 for the certificates, SHA-1 MAC: for peers that read nothing newer
};

// WritePkcs12File writes `certificate` with `keyPair`'s private key and
// the `chain` certificates as a PKCS#12 file under `password` (UTF-8, not
// empty), with OpenSSL's default iteration counts. The file is created
// with mode 0600 from its first byte through a temporary file and a
// rename: a new file only, unless `replace`, when an existing `path` is
// replaced. False, with `path` as it was, when the password is empty, the
// key is not the certificate's, the protection's ciphers are missing (the
// legacy ones need OpenSSL's legacy module), or the write fails.
[[nodiscard]] TOV_EXPORT bool WritePkcs12File(const char* path, const std::string& password,
                                              const CCertificate& certificate, const CKeyPair& keyPair,
                                              const std::vector<CCertificate>& chain,
                                              Pkcs12Protection protection, bool replace);

}  // namespace tovssl
