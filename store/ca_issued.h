// Instance certificates issued by a certification authority (CA) instead of
// self-signed ones: a site whose IT department runs its own CA asks it for
// a certificate for the store's key, and installs what comes back.
//
//   1. CreateInstanceCertificateRequest makes a PKCS#10 request for the
//      store's current private key, naming the instance as its self-signed
//      certificates do. The key is read, never written, copied or handed
//      out: the request carries the public key only.
//   2. The CA signs the request; AcceptInstanceCertificate installs the
//      certificate it issued (with its chain, if given) as the store's
//      instance certificate, keeping the store's key.
//   3. Afterwards the store's certificate is CA-issued.
//      GetInstanceCertificateOrigin tells CA-issued from self-signed: a
//      certificate is self-signed when its subject and issuer names are equal
//      (tovssl::CCertificate::IsSelfSigned), CA-issued otherwise; its
//      issuer is tovssl::CCertificate::GetIssuerRaw(). Generation leaves a
//      complete CA-issued store alone, as any complete store; reissuing
//      replaces it with a self-signed one.
//
// The key is read with the feature's password as the store's key installer
// reads it: an encrypted key file with the password the callback gives for
// the context's feature id (the callback is invoked only when the key file
// exists), an unencrypted one without a password (the callback is not
// invoked). The password's plain-text copy is wiped as soon as the file is
// read. The callback's own exceptions, and std::bad_function_call from an
// empty callback, reach the caller before any file is touched.
//
// The operations produce no message: they answer with a status code that
// the caller turns into its own text. A store must not be worked on by two
// operations at the same time.
#pragma once

#include <cstdint>

#include "instance/password_callback.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_request.h"
#include "store/context.h"

namespace tovcert::store {

// What CreateInstanceCertificateRequest did.
enum class RequestStatus : std::uint32_t {
  kCreated = 0,       // `request` holds the new request
  kNotSupported = 1,  // empty handle, or a store without instance certificates
  kNoPrivateKey = 2,  // no private key opens from the store's key file
  kFailed = 3,        // the toolkit could not make the request (a name it cannot encode)
};

// CreateInstanceCertificateRequest makes a certification request for the
// first private key of the store's key file, signed with it (SHA-256),
// into `request`. Subject and subjectAltName are those the store's
// generated certificate carries (CCertInstance::_GetCertificateNames):
// common name "{product}/{group} {name}", the computer name as domain
// component, the organisation, country "US"; DNS names the computer name,
// and for a local store also "localhost" and "localhost.localdomain" with
// the loopback addresses 127.0.0.1 and ::1 as iPAddress entries. It asks
// for the usages of the store's certificates (see
// tovssl::CCertificateRequest). Nothing on disk changes; to write the
// request, call request.ExportPEM(path) (0644) or request.ToPEM(text).
// On any status but kCreated `request` is left as it was. kNotSupported
// invokes no callback.
[[nodiscard]] TOV_EXPORT RequestStatus CreateInstanceCertificateRequest(const ContextHandle& context,
                                                          tovssl::CCertificateRequest& request,
                                                          RetrieveInstancePasswordCb callback);

// What AcceptInstanceCertificate did; every status but kAccepted and
// kRestoreFailed leaves the store's files byte for byte as they were.
enum class AcceptStatus : std::uint32_t {
  kAccepted = 0,       // the certificate is the store's instance certificate now
  kNotSupported = 1,   // empty handle, or a store without instance certificates
  kUnreadable = 2,     // the file is missing or cannot be read
  kNoCertificate = 3,  // nothing in the file is a certificate
  kDamaged = 4,        // part of the file is a certificate, part of it does not decode
  kNoPrivateKey = 5,   // no private key opens from the store's key file
  kKeyMismatch = 6,    // no certificate of the file is for the store's key
  kExpired = 7,        // the certificate for the key has expired
  kNotYetValid = 8,    // the certificate for the key is not valid yet
  kBackupFailed = 9,   // a current file could not be kept aside, or another process held the
                       // store directory's lock past the wait; nothing was written
  kWriteFailed = 10,   // the certificate could not be written; the old files are back
  kRestoreFailed = 11, // as kWriteFailed (or an earlier replacement that a crash interrupted
                       // could not be undone), but an old file could not be put back: it stays
                       // under its temporary name, named in `kept`, for the next operation
  kTooLarge = 12,      // the store's certificate file would be larger than its readers take
                       // (tovssl::kMaxInputSize): the certificates grow when written as PEM
};

// AcceptInstanceCertificate installs the certificate a CA issued for the
// store's key, read from the certificate-only file at `path` (PEM or DER,
// see tovssl::ReadCertificateFile). The file's certificate whose public key
// is the store's current private key becomes the instance certificate;
// the file's other certificates, taken as its chain, follow it in the
// store's certificate file in file order (readers of the store take the
// first certificate). The file is checked in this order before anything is
// touched: readable, made of certificates only (a private key in it is
// ignored and never copied), a certificate for the store's key, not
// expired, already valid, and the store's certificate file that would hold
// them as PEM no larger than the store's readers take (written as PEM, DER
// grows by more than a third, so a DER or PKCS#7 file within that limit
// can make a certificate file beyond it). The certificate's
// issuer and signature are not checked here: trusting the CA is the
// peers' business.
//
// Installing keeps the store's certificate file and CRL file aside, each
// under a second name in the storage directory (the certificate's the
// first free "TempFile%d.PEM" name, the CRL's the next) while both stay
// readable in place, records that (see store/replacement_internal.h),
// replaces the certificate file in one rename of a complete temporary
// file (PEM, 0644), deletes the CRL and, on success, the kept copies: the
// store then has the new certificate, its unchanged key and no CRL (a CRL
// belongs to the certificate it was issued for). On any failure the old
// certificate and CRL files come back byte for byte, and a crash at any
// point is undone (or finished) by the next operation on the store; the
// key file is never written. When `accepted` is not null,
// it receives the installed certificate on kAccepted and is left as it was
// otherwise. kNotSupported, kUnreadable, kNoCertificate and kDamaged
// invoke no callback.
[[nodiscard]] TOV_EXPORT AcceptStatus AcceptInstanceCertificate(const ContextHandle& context,
                                                  const tovwin::CString& path,
                                                  RetrieveInstancePasswordCb callback,
                                                  tovssl::CCertificate* accepted = nullptr,
                                                  tovwin::CString* kept = nullptr);

// CheckAcceptInstanceCertificate makes the checks AcceptInstanceCertificate
// makes before it touches anything, in the same order, and answers as it
// would: kAccepted when the file's certificate for the store's key would
// be installed (`accepted`, when not null, receives it), otherwise the
// refusal. Nothing on disk is written, renamed or deleted; the callback is
// invoked as AcceptInstanceCertificate invokes it. A backup or write that
// would then fail cannot be foreseen.
[[nodiscard]] TOV_EXPORT AcceptStatus CheckAcceptInstanceCertificate(const ContextHandle& context,
                                                                   const tovwin::CString& path,
                                                                   RetrieveInstancePasswordCb callback,
                                                                   tovssl::CCertificate* accepted = nullptr);

// Where the store's instance certificate comes from.
enum class CertificateOrigin : std::uint32_t {
  kNone = 0,        // empty handle, no instance certificates, or no readable certificate file
  kSelfSigned = 1,  // subject and issuer names are equal
  kCaIssued = 2,    // issued by someone else; GetIssuerRaw() names the issuer
};

// GetInstanceCertificateOrigin judges the first certificate of the store's
// certificate file and, when `certificate` is not null and the answer is
// not kNone, hands that certificate out. No password is needed and nothing
// on disk changes. Whether the certificate is expired or verifies is
// VerifyInstance's question, not this one's.
TOV_EXPORT CertificateOrigin GetInstanceCertificateOrigin(const ContextHandle& context,
                                                          tovssl::CCertificate* certificate = nullptr);

}  // namespace tovcert::store
