// An OPC UA application instance certificate issued by the site's own
// certification authority (CA) instead of a self-signed one:
//
//   1. CreateUACertificateRequest makes a PKCS#10 request for the key the
//      key provider keeps for the instance. The key is read, never written
//      or handed out: the request carries the public key only.
//   2. The CA signs it; AcceptUACertificate installs the certificate it
//      issued, with the issuers' certificates the CA handed over, as the
//      instance's certificate, keeping the stored key.
//   3. Afterwards the instance's certificate is CA-issued: its subject and
//      issuer names differ (tovssl::CCertificate::IsSelfSigned is false),
//      and GetIssuerRaw() names the CA. CUACertInstance::Install leaves
//      such a complete installation alone, as any complete one;
//      ReissueUACertificate would replace it with a self-signed one.
//
// Where the chain lives: the instance's certificate file
// (CUACertInstance::CertificateFileSpec) holds the issued certificate
// first and then, in the order the CA's file gave them, the issuers'
// certificates, DER written one after another: the form in which OPC UA
// sends a certificate chain, so the server hands the file's bytes on as
// they are. Every reader that takes one certificate from the file reads
// the first, the instance's own (tovssl::CCertificate::Import,
// tovssl::ReadCertificateFile gives them all).
//
// The operations produce no message: they answer with a status code that
// the caller turns into its own text. Calls for one instance wait for each
// other.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/secret_text.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_request.h"
#include "ua/ua_cert_instance.h"

namespace tovcert::ua {

// What CreateUACertificateRequest did.
enum class UARequestStatus : std::uint32_t {
  kCreated = 0,       // `request` holds the new request
  kNoPrivateKey = 1,  // no key is stored for the instance, or it does not open
  kFailed = 2,        // the toolkit could not make the request (a name it cannot encode)
  // The OPC UA root, the instance's folder or its certificate directory is
  // someone else's or writable by others (CUACertInstance::CheckDirectories):
  // nothing was read.
  kUntrustedDirectory = 3,
};

// CreateUACertificateRequest makes a certification request, signed with
// the instance's stored key (SHA-256), into `request`. It names the
// instance as its certificates do (CUACertInstance::_GetCertificateNames):
// subject CN _BuildCommonName(), DC the computer name, O the organisation;
// subjectAltName the application URI (_BuildUri) and the computer name as
// DNS name. It asks for the usages of an application instance certificate
// (see tovssl::CCertificateRequest). Nothing on disk or in the key storage
// changes; to write the request, call request.ExportPEM(path) (0644) or
// request.ToPEM(text). On any status but kCreated `request` is left as it
// was.
[[nodiscard]] TOV_EXPORT UARequestStatus CreateUACertificateRequest(const CUACertInstance& instance,
                                                                    tovssl::CCertificateRequest& request);

// What AcceptUACertificate did; every status but kAccepted and
// kRestoreFailed leaves the instance's certificate file, CRL file and
// stored key byte for byte as they were.
enum class UAAcceptStatus : std::uint32_t {
  kAccepted = 0,        // the certificate is the instance's certificate now
  kUnreadable = 1,      // the file is missing or cannot be read
  kNoCertificate = 2,   // nothing in the file is a certificate
  kDamaged = 3,         // part of the file is a certificate, part of it does not decode
  kNotPkcs12 = 4,       // a password was given, and the file is no PKCS#12 file
  kWrongPassword = 5,   // the password does not open the PKCS#12 file
  kUnsupported = 6,     // the PKCS#12 file's cipher, digest or work factor is refused
  kNoPrivateKey = 7,    // no key is stored for the instance, or it does not open
  kKeyMismatch = 8,     // no certificate of the file is for the stored key
  kUriMismatch = 9,     // the certificate for the key names another application URI, or none
  kExpired = 10,        // the certificate for the key has expired
  kNotYetValid = 11,    // the certificate for the key is not valid yet
  kBackupFailed = 12,   // a current file could not be kept aside, or another process held the
                        // certificate directory's lock past the wait; nothing was written
  kWriteFailed = 13,    // the certificate could not be written; the old files are back
  kRestoreFailed = 14,  // as kWriteFailed (or an earlier replacement that a crash interrupted
                        // could not be undone), but an old file could not be put back: it
                        // stays under its temporary name, named in `kept`
  kUntrustedDirectory = 15,  // as for UARequestStatus; nothing was read or written
};

// AcceptUACertificate installs the certificate a CA issued for the stored
// key of the OPC UA instance `name`. The file at `path` is a
// certificate-only file (PEM, DER or PKCS#7, see
// tovssl::ReadCertificateFile) when `pkcs12Password` is null, and a
// PKCS#12 file opened with that password otherwise (a private key in it
// is never stored, copied or kept: the instance keeps its own). The
// file's certificate whose public key is the stored key becomes the
// instance's certificate; the file's other certificates, taken as its
// chain, follow it in the certificate file (see above). Checked in this
// order before anything is touched: the file is readable and made of
// certificates, a certificate of it is for the stored key, its first
// subjectAltName URI is the instance's application URI (_BuildUri: OPC
// UA peers refuse a certificate whose URI differs from the one the
// application announces), it has not expired and is valid already. The
// issuer and the signature are not checked: trusting the CA is the
// peers' business.
//
// Installing keeps the old certificate file and CRL file aside, each under
// a second name in the instance's certificate directory, and records that
// (as ReissueUACertificate does), then replaces the certificate file in
// one rename of a complete temporary file (DER, 0644) and deletes the CRL,
// which belongs to the old certificate; on success the kept copies go.
// The stored key is never written. On any failure the old certificate and
// CRL come back byte for byte, and a crash at any point is undone (or,
// once the new file was complete, finished) by the next operation on the
// instance. When putting back fails, the answer is kRestoreFailed and
// `kept`, when not null, names the copy that still holds an old file.
// When `accepted` is not null it receives the installed certificate on
// kAccepted and is left as it was otherwise.
[[nodiscard]] TOV_EXPORT UAAcceptStatus AcceptUACertificate(const char* name, const tovwin::CString& path,
                                                            const tovplatform::SecretText* pkcs12Password = nullptr,
                                                            tovssl::CCertificate* accepted = nullptr,
                                                            tovwin::CString* kept = nullptr);

// CheckUAAcceptCertificate answers as AcceptUACertificate would for the
// file at `path` and the instance as it stands, running the same checks in
// the same order, and installs nothing: kAccepted when the certificate
// would be installed (into `accepted`, when not null), or the refusal.
// It reads the file and the stored key only: nothing on disk or in the
// key storage changes, no lock is taken and no interrupted replacement is
// undone. What only the installing can meet (a failed write or backup)
// it cannot foresee.
[[nodiscard]] TOV_EXPORT UAAcceptStatus CheckUAAcceptCertificate(const CUACertInstance& instance,
                                                                 const tovwin::CString& path,
                                                                 const tovplatform::SecretText* pkcs12Password = nullptr,
                                                                 tovssl::CCertificate* accepted = nullptr);

}  // namespace tovcert::ua
