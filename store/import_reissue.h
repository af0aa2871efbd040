// Replacing a feature store's instance certificate: by importing a
// certificate with its private key from a PEM file, or by reissuing a new
// self-signed one. Both replace the store's certificate, key and CRL files
// as one unit, and survive a crash at any point (see
// store/replacement_internal.h): the new certificate and key are complete
// in memory first; the current files stay readable in place, each also
// kept under a second name in the store's storage directory (the
// certificate's the first free "TempFile%d.PEM" name, the key's the next,
// the CRL's the one after that); a record of the replacement is written
// ("{stem}_replacement.rec"); the key file and then the certificate file
// are each replaced in one rename of a complete temporary file, and the
// CRL is deleted. So a reader always finds a certificate and a key; only
// between the two renames does the new key stand beside the old
// certificate. On any failure the old files come back byte for byte; a
// crash is undone (or, once the new state was complete, finished) by the
// next operation on the store. On success the kept copies are deleted:
// the store then holds the new certificate and key and no CRL file (a CRL
// belongs to the certificate it was issued for). Replacements of one
// store (and of the stores sharing its storage directory) wait for each
// other.
//
// Import and reissue each have a named form that says why a replacement
// failed (InstallImportCandidate with ReadImportFile, ReissueInstance), and
// the numbered or empty-pointer form that gives the same answer without
// the reason (VerifyInstanceImportFile, ImportInstanceCertificate,
// ReissueInstanceCertificate).
//
// Every operation that takes a context handle answers an empty handle
// (what CreateContext gives for a feature that is not installed) with an
// empty result, or kNotSupported: it touches no file and invokes no
// callback.
#pragma once

#include <cstdint>
#include <memory>

#include "instance/password_callback.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "store/context.h"
#include "store/import_candidate.h"

namespace tovcert::store {

// VerifyInstanceImportFile judges the PEM file at `path` as an import
// candidate: 1 when it does not hold a certificate with its (unencrypted)
// private key, else the certificate's verification status (see
// store/verification.h): 0 passed, 2 expired, 3 self-signed with a broken
// signature. Nothing is written. It is ReadImportFile's status as a
// number (kNotYetValid is 0).
[[nodiscard]] TOV_EXPORT std::uint32_t VerifyInstanceImportFile(const tovwin::CString& path);

// ImportInstanceCertificate replaces the store's instance certificate and
// key with the first certificate of the PEM file at `path` and its
// matching unencrypted private key (the file's other certificates are not
// kept); the key is stored as the context says
// (encrypted with the callback's password, or in the clear). Returns the
// certificate now in the store, owned by the caller. Empty result, with
// the store's files as they were, when the handle is empty or the store
// has no instance certificates (callback not invoked), when a current file
// cannot be moved aside, when the file cannot be imported, when the key or
// the certificate cannot be written, or when the callback throws (any
// exception from here on is caught and turned into an empty result). A
// certificate that is expired, badly signed or not valid yet is imported
// all the same. It is ReadImportFile followed by InstallImportCandidate:
// the file is read once, before anything in the store is touched.
[[nodiscard]] TOV_EXPORT std::unique_ptr<tovssl::CCertificate> ImportInstanceCertificate(
    const ContextHandle& context, const tovwin::CString& path, RetrieveInstancePasswordCb callback);

// InstallImportCandidate replaces the store's instance certificate and key
// with those of `candidate`, as ReadImportFile made it, the way
// ImportInstanceCertificate does with a file, and reads no file. The
// candidate's `chain` follows its certificate in the store's certificate
// file, in list order, as AcceptInstanceCertificate keeps a CA's chain
// (export_request_t::chain reads it back); the file is written whole in
// one rename, so it never holds the certificate without its chain. The key
// is stored as the context says (encrypted with the callback's password,
// or in the clear). Answers:
//   kOk            the certificate, its chain and the key are the store's
//                  now; `imported`, when not null, receives the
//                  certificate (on every other answer it is left as it was)
//   kNotSupported  empty handle, or a store without instance certificates
//   the candidate's own status, when it cannot be installed
//                  (CanInstall false); a certificate that is expired,
//                  badly signed or not valid yet is installed, as
//                  ImportInstanceCertificate installs it: refusing it is
//                  the caller's choice, made from candidate.status
//   kBackupFailed  a current file could not be moved aside, or another
//                  process held the store directory's lock for longer
//                  than the wait (TOV_LOCK_WAIT_SECONDS, 60 seconds by
//                  default); nothing was written and what was moved is
//                  back
//   kWriteFailed   the directory, the key or the certificate could not be
//                  written, or the callback threw (any exception from the
//                  backups on is caught); the old files are back
//   kRestoreFailed as the two before (or an earlier replacement that a
//                  crash interrupted could not be undone), but the old
//                  state could not all be brought back: an old file that
//                  cannot be put back stays under its temporary name in
//                  the storage directory, its only copy, named in `kept`
//                  when it is not null, and the record stays, so that the
//                  next operation on the store tries again
// Up to the candidate's status nothing is touched and the callback is not
// invoked.
[[nodiscard]] TOV_EXPORT ImportStatus InstallImportCandidate(const ContextHandle& context,
                                                             const import_candidate_t& candidate,
                                                             RetrieveInstancePasswordCb callback,
                                                             tovssl::CCertificate* imported = nullptr,
                                                             tovwin::CString* kept = nullptr);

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

// What ReissueInstance did.
enum class ReissueStatus : std::uint32_t {
  kReissued = 0,       // the new certificate and key are the store's now
  kNotSupported = 1,   // empty handle, or a store without instance certificates
  kBackupFailed = 2,   // a current file could not be kept aside, or another process held the
                       // store directory's lock past the wait; nothing was written
  kWriteFailed = 3,    // the new key or certificate could not be made or written, or the
                       // callback threw; the old files are back
  kRestoreFailed = 4,  // as kBackupFailed or kWriteFailed, but the old state could not all be
                       // brought back (as for InstallImportCandidate's kRestoreFailed)
};

// ReissueInstance is ReissueInstanceCertificate with the named status.
// When `reissued` is not null it receives the new certificate on
// kReissued and is left as it was otherwise; on kRestoreFailed `kept`,
// when not null, names the backup that still holds an old file.
[[nodiscard]] TOV_EXPORT ReissueStatus ReissueInstance(const ContextHandle& context,
                                                       std::uint32_t lifespanSeconds,
                                                       RetrieveInstancePasswordCb callback,
                                                       tovssl::CCertificate* reissued = nullptr,
                                                       tovwin::CString* kept = nullptr);

}  // namespace tovcert::store
