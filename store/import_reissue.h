// Replacing a feature store's instance certificate: by importing a
// certificate with its private key from a PEM file, or by reissuing a new
// self-signed one. Both replace the store's certificate, key and CRL files
// as one unit: the current files are moved aside first (FileBackup, into
// the store's storage directory: the certificate's to the first free
// "TempFile%d.PEM" name, the key's to the next, the CRL's to the one after
// that), the new certificate and key are installed, and on any failure the
// old files come back byte for byte. On success the moved-aside files are
// deleted: the store then holds the new certificate and key and no CRL
// file (a CRL belongs to the certificate it was issued for). A store must
// not be worked on by two operations at the same time.
//
// Every operation that takes a context handle answers an empty handle
// (what CreateContext gives for a feature that is not installed) with an
// empty result: it touches no file and invokes no callback.
#pragma once

#include <cstdint>
#include <memory>

#include "instance/password_callback.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "store/context.h"

namespace tovcert::store {

// VerifyInstanceImportFile judges the PEM file at `path` as an import
// candidate: 1 when it does not hold a certificate with its (unencrypted)
// private key, else the certificate's verification status (see
// store/verification.h): 0 passed, 2 expired, 3 self-signed with a broken
// signature. Nothing is written.
[[nodiscard]] TOV_EXPORT std::uint32_t VerifyInstanceImportFile(const tovwin::CString& path);

// ImportInstanceCertificate replaces the store's instance certificate and
// key with the first certificate of the PEM file at `path` and its
// matching unencrypted private key; the key is stored as the context says
// (encrypted with the callback's password, or in the clear). Returns the
// certificate now in the store, owned by the caller. Empty result, with
// the store's files as they were, when the handle is empty or the store
// has no instance certificates (callback not invoked), when a current file
// cannot be moved aside, when the file cannot be imported, when the key or
// the certificate cannot be written, or when the callback throws (any
// exception from here on is caught and turned into an empty result).
[[nodiscard]] TOV_EXPORT std::unique_ptr<tovssl::CCertificate> ImportInstanceCertificate(
    const ContextHandle& context, const tovwin::CString& path, RetrieveInstancePasswordCb callback);

// ReissueInstanceCertificate replaces the store's instance certificate and
// key, even a complete and valid pair, with a new key pair of the
// context's key strength and a new self-signed certificate valid for
// `lifespanSeconds`, built from the context as a generated one is. Returns
// the certificate now in the store, owned by the caller. Failure as for
// ImportInstanceCertificate (the certificate that could not be created
// counting as a failed write).
[[nodiscard]] TOV_EXPORT std::unique_ptr<tovssl::CCertificate> ReissueInstanceCertificate(
    const ContextHandle& context, std::uint32_t lifespanSeconds,
    RetrieveInstancePasswordCb callback);

}  // namespace tovcert::store
