// Questions about a feature store's instance certificate (is it usable,
// what is it called, what kind of key has it) and its removal.
//
// Verification status, also used by the import check and the trust store:
//   0  passed: not expired, and either not self-signed or self-signed with
//      a signature that verifies with its own public key
//   1  nothing to test: no instance certificate, or the key or the
//      certificate is missing or unreadable
//   2  expired (decided first, whatever the signature)
//   3  self-signed with a signature its own public key does not verify
//   4  key mismatch: both open and the certificate is neither expired nor
//      badly signed, but the first private key of the key file is not the
//      one whose public key the certificate holds; the pair is of no use
//
// VerifyStatus names these and says why there was nothing to test;
// CheckInstanceCertificate and GetInstanceKeyType answer with names, and
// VerifyInstance and GetPrivateKeyType give the same answers as numbers.
//
// Every operation that takes a context handle answers an empty handle
// (what CreateContext gives for a feature that is not installed) with its
// neutral value (status 1, key type 0, false): it touches no file and
// invokes no callback. None of them but RemoveInstanceCertificate changes
// anything on disk.
#pragma once

#include <cstdint>

#include "instance/password_callback.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "store/context.h"

namespace tovcert::store {

// Verification status codes.
inline constexpr std::uint32_t kVerifyPassed = 0;
inline constexpr std::uint32_t kVerifyNothingToTest = 1;
inline constexpr std::uint32_t kVerifyExpired = 2;
inline constexpr std::uint32_t kVerifyBadSignature = 3;
inline constexpr std::uint32_t kVerifyKeyMismatch = 4;

// What a verification found, with the reason where the status codes only
// say "nothing to test"; the failures in the order they are decided. As a
// status code:
// kPassed and kNotYetValid are 0, kNotSupported, kNoPrivateKey and
// kNoCertificate are 1, kExpired is 2, kBadSignature is 3 and kKeyMismatch
// is 4. The certificate's own faults that have a number of their own
// (expired, bad signature) are decided before the key is compared, so
// they keep their number whatever key lies beside them.
enum class VerifyStatus : std::uint32_t {
  kPassed = 0,         // not expired, valid already, and not self-signed or its signature verifies
  kNotSupported = 1,   // empty handle, or a store without instance certificates
  kNoPrivateKey = 2,   // no private key opens from the store's key file
  kNoCertificate = 3,  // the store's certificate file is missing, unreadable or holds no certificate
  kExpired = 4,        // the certificate has expired (whatever its signature)
  kBadSignature = 5,   // self-signed, and its own public key does not verify its signature
  kNotYetValid = 6,    // the certificate's validity has not begun
  kKeyMismatch = 7,    // the store's first private key is not the first certificate's
};

// VerifyInstance checks that a private key opens from the store's key file
// with the callback's password (the callback is invoked for every store
// with instance certificates, encrypted or not, even when the key file is
// missing) and that the certificate file holds a certificate. It returns
// the status of the first certificate of the file: 2 or 3 when it has
// expired or is badly signed, else 4 when the first private key of the key
// file is not the certificate's, else 0. It sets `text` to the first
// certificate's Netscape comment, or to its display name when it has none.
// `text` is left untouched exactly when the result is 1. The password's plain-text copy is wiped as soon as the
// key file is read. std::bad_function_call from an empty callback and the
// callback's own exceptions reach the caller.
[[nodiscard]] TOV_EXPORT std::uint32_t VerifyInstance(const ContextHandle& context, tovwin::CString& text,
                                        RetrieveInstancePasswordCb callback);

// CheckInstanceCertificate is VerifyInstance with the named status: it
// reads the same files in the same way, invokes the callback and sets
// `text` exactly as VerifyInstance does (`text` is left untouched on
// kNotSupported, kNoPrivateKey and kNoCertificate), and judges the first
// certificate as CheckCertificate (store/certificate_check.h) does; a
// certificate that CheckCertificate passes or finds not valid yet is
// kKeyMismatch when the first private key of the key file is not its key.
[[nodiscard]] TOV_EXPORT VerifyStatus CheckInstanceCertificate(const ContextHandle& context,
                                                              tovwin::CString& text,
                                                              RetrieveInstancePasswordCb callback);

// The kind of a store's private key; the values are GetPrivateKeyType's.
enum class KeyType : std::uint32_t {
  kNone = 0,   // no key opens, or the handle is empty or the store has no instance certificates
  kRsa = 1,
  kEc = 2,
  kOther = 3,  // any other kind (Ed25519, DSA, ...)
};

// GetInstanceKeyType is the kind of the first private key that opens from
// the store's key file with the callback's password; later keys of the
// file are not looked at. The callback is invoked as for VerifyInstance.
[[nodiscard]] TOV_EXPORT KeyType GetInstanceKeyType(const ContextHandle& context,
                                                    RetrieveInstancePasswordCb callback);

// GetPrivateKeyType is GetInstanceKeyType as its number: 1 RSA, 2 EC, 3
// any other kind; 0 when no key opens or the store has no instance
// certificates.
[[nodiscard]] TOV_EXPORT std::uint32_t GetPrivateKeyType(const ContextHandle& context,
                                           RetrieveInstancePasswordCb callback);

// RemoveInstanceCertificate deletes the store's instance certificate, its
// copies named by its thumbprint below the store directory, the CRL file
// and the private key file; the directories stay. The callback is never
// invoked (removal needs no password) and may be empty. True once removal
// has run, also for a store with nothing to remove; false for an empty
// handle or a store without instance certificates, and false, removing
// nothing, when another process holds the store directory's lock (a
// replacement running) for longer than the bounded wait
// (TOV_LOCK_WAIT_SECONDS, 60 seconds by default).
TOV_EXPORT bool RemoveInstanceCertificate(const ContextHandle& context,
                                          RetrieveInstancePasswordCb callback);

}  // namespace tovcert::store
