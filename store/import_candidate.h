// An import candidate: a file (a PEM file holding both, a PKCS#12 file, or
// a certificate file with a key file beside it) that is to become a
// store's instance certificate with its private key, read and judged once. The caller
// learns from it why the file cannot be imported, or what is wrong with a
// certificate that can (expired, badly signed, not valid yet), and decides;
// InstallImportCandidate (store/import_reissue.h) then installs it without
// reading the file again.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/secret_text.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"

namespace tovcert::store {

// What reading an import file found, and what installing it did. The
// file's reasons come in the order they are decided; every status from
// kNotSupported to kKeyMismatch, and from kWrongPassword on, leaves the
// store untouched.
enum class ImportStatus : std::uint32_t {
  kOk = 0,              // fit to import; after InstallImportCandidate: imported
  kNotSupported = 1,    // empty handle, or a store without instance certificates
  kUnreadable = 2,      // missing, not a regular file, larger than 64 MiB, or a read failed
  kNoCertificate = 3,   // the file holds no certificate
  kDerCertificate = 4,  // the file is a DER certificate, which cannot carry a key
  kNoPrivateKey = 5,    // a certificate without any private key (a key file: no key in it)
  kEncryptedKey = 6,    // a certificate with encrypted keys only, which import does not open
                        // (a key file: the password given, or none, did not open its key)
  kKeyMismatch = 7,     // none of the file's keys is the certificate's
  kExpired = 8,         // certificate and key, but the certificate has expired
  kBadSignature = 9,    // certificate and key, but the self-signed signature does not verify
  kNotYetValid = 10,    // certificate and key, but the certificate is not valid yet
  kBackupFailed = 11,   // a current file could not be moved aside, or another process held the
                        // store directory's lock past the wait; nothing was written
  kWriteFailed = 12,    // the key or certificate could not be written, or the callback
                        // threw; the old files are back
  kRestoreFailed = 13,  // the install failed and the old files could not all be put back
  kWrongPassword = 14,  // a PKCS#12 file that the password does not open
  kUnsupportedProtection = 15,  // a PKCS#12 file whose cipher, digest or work factor is refused
  kNotPkcs12 = 16,      // a file read as PKCS#12 that is not one
};

// import_candidate_t is an import file as ReadImportFile found it.
// Movable, not copyable: it holds a private key.
struct import_candidate_t {
  // kOk, or the first reason found against the file (kUnreadable to
  // kNotYetValid).
  ImportStatus status = ImportStatus::kUnreadable;
  // The file's first certificate, when it holds one (also a DER one).
  tovssl::CCertificate certificate;
  // The certificate's private key, when the file holds it.
  tovssl::CKeyPair keyPair;
  // The file's other certificates, in file order: the chain that a PEM,
  // PKCS#12 or certificate file carries. InstallImportCandidate puts them
  // after the certificate in the store's certificate file, as
  // AcceptInstanceCertificate (store/ca_issued.h) keeps a CA's chain; a
  // caller that wants the certificate alone empties the list. Nothing
  // checks that they are the certificate's issuers: trusting them is the
  // peers' business.
  std::vector<tovssl::CCertificate> chain;

  // CanInstall is true when the file gave a certificate with its key: for
  // kOk, and for a certificate that is expired, badly signed or not valid
  // yet, which InstallImportCandidate installs all the same.
  bool CanInstall() const { return keyPair.HasPrivateKey() && !certificate.IsEmpty(); }
};

// ReadImportFile reads the PEM file at `path` once and judges it, in this
// order: readable; its first certificate (a DER certificate is told apart,
// and refused: it holds no key); a private key for that certificate among
// the file's unencrypted keys (encrypted keys are not opened: kEncryptedKey
// when there is no other key, kKeyMismatch when there are unencrypted
// ones but none of them fits); then the certificate as CheckCertificate
// (store/certificate_check.h) judges it: kExpired, kBadSignature,
// kNotYetValid or kOk. The file's other certificates are `chain`.
// Nothing is written; no store is involved.
[[nodiscard]] TOV_EXPORT import_candidate_t ReadImportFile(const tovwin::CString& path);

// ReadPkcs12ImportFile reads the PKCS#12 file (.p12, .pfx) at `path` with
// `password` (UTF-8; empty for a file made without one) once and judges
// it, in this order: readable (kUnreadable); PKCS#12 (kNotPkcs12); opened
// by the password (kWrongPassword), with ciphers and work factors the
// toolkit takes (kUnsupportedProtection; the older ciphers of RC2 and 3DES
// files are taken); a certificate (kNoCertificate); a private key
// (kNoPrivateKey) whose certificate is in the file (kKeyMismatch); then
// the certificate as ReadImportFile judges it. The certificate is the one
// for the key, `chain` the file's other certificates. Nothing is written;
// no store is involved.
[[nodiscard]] TOV_EXPORT import_candidate_t ReadPkcs12ImportFile(const tovwin::CString& path,
                                                                 const tovplatform::SecretText& password);

// ReadCertificateAndKeyFiles reads a certificate file (PEM, DER or PKCS#7,
// its first certificate the one imported, the others its `chain`) and the
// private key file beside it (PEM or DER; PKCS#8, plain or encrypted, or
// the traditional forms, encrypted ones opened with `keyPassword`, empty
// for none) once each, and judges them, in this order: the certificate
// file readable (kUnreadable) with a certificate (kNoCertificate); the key
// file readable (kUnreadable) with a key (kNoPrivateKey) that opens
// (kEncryptedKey) and is the certificate's (kKeyMismatch); then the
// certificate as ReadImportFile judges it. Nothing is written; no store is
// involved.
[[nodiscard]] TOV_EXPORT import_candidate_t ReadCertificateAndKeyFiles(
    const tovwin::CString& certificatePath, const tovwin::CString& keyPath,
    const tovplatform::SecretText& keyPassword);

}  // namespace tovcert::store
