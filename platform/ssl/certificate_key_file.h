// ReadCertificateKeyFile reads a PEM file that carries a certificate
// together with its private key, as a user hands one in to be imported,
// and says what it found when the pair is not there.
#pragma once

#include <vector>

#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"

namespace tovssl {

// What ReadCertificateKeyFile found, in the order it is decided.
enum class CertificateKeyFileStatus {
  kRead,            // the file's first certificate and its private key
  kUnreadable,      // missing, not a regular file, larger than 64 MiB, or a read failed
  kNoCertificate,   // no PEM certificate in the file, nor is the file a DER one
  kDerCertificate,  // the file is a DER certificate, which cannot carry a key
  kNoPrivateKey,    // a certificate, but no private key at all
  kEncryptedKey,    // a certificate, and no private key but encrypted ones, which are not opened
  kKeyMismatch,     // a certificate, but none of the file's unencrypted keys is its key
};

// ReadCertificateKeyFile reads the file at `path` once. Its first PEM
// certificate is the certificate; its key is the first unencrypted private
// key of the file (before or after the certificate, among others) whose
// public part is the certificate's public key. Encrypted keys are never
// opened. `certificate` receives the certificate whenever the file has one
// (kRead, kDerCertificate, kNoPrivateKey, kEncryptedKey, kKeyMismatch);
// `keyPair` receives the key on kRead only; `chain`, when not null, the
// file's other PEM certificates in file order (the chain handed over with
// the certificate) whenever `certificate` is a PEM one. Whatever is not
// received is left as it was. Never throws, prompts or writes.
[[nodiscard]] TOV_EXPORT CertificateKeyFileStatus ReadCertificateKeyFile(
    const char* path, CCertificate& certificate, CKeyPair& keyPair,
    std::vector<CCertificate>* chain = nullptr);

}  // namespace tovssl
