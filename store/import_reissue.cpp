#include "store/import_reissue.h"

#include <utility>
#include <vector>

#include "instance/cert_instance.h"
#include "platform/files.h"
#include "platform/ssl/key_pair.h"
#include "store/replacement_internal.h"
#include "store/generation_internal.h"
#include "store/verification.h"

namespace tovcert::store {

namespace {

using CertificateHolder = std::unique_ptr<tovssl::CCertificate>;

bool Supported(const ContextHandle& context) {
  return context && context->GetSupportsInstanceCertificate();
}

// How a replacement ended.
enum class Replaced { kDone, kBackupFailed, kInstallFailed, kRestoreFailed };

// Replace puts `certificate` (with `chain` after it in the certificate
// file) and `keyPair` in place of the store's certificate and key and
// deletes its CRL, crash-safely (Replacement):
// the old certificate, key and CRL files stay readable in place, each
// also kept under the next free "TempFile%d.PEM" name (certificate, key,
// CRL), the record is written, then the key and the certificate file are
// each replaced in one rename, the CRL is deleted and the record
// committed. On any failure the old files are put back; when that fails
// too, `kept` names the first backup that still holds an old file.
Replaced Replace(const ContextHandle& context, const tovssl::CCertificate& certificate,
                 const std::vector<tovssl::CCertificate>& chain, const tovssl::CKeyPair& keyPair,
                 RetrieveInstancePasswordCb callback, tovwin::CString* kept) {
  const tovwin::CString storageDirectory = context->GetCertificateStorageDirectory();
  const tovwin::CString crlFileSpec = context->GetCrlFileSpec();
  Replacement replacement(storageDirectory, StemOf(context->GetInstanceCertificateFileSpec()));
  if (!replacement.Ready()) {
    if (replacement.GetKeptBackup().IsEmpty()) return Replaced::kBackupFailed;
    if (kept != nullptr) *kept = replacement.GetKeptBackup();
    return Replaced::kRestoreFailed;
  }
  if (!replacement.Protect(context->GetInstanceCertificateFileSpec()) ||
      !replacement.Protect(context->GetInstanceCertificatePrivateKeyFileSpec()) ||
      !replacement.Protect(crlFileSpec) || !replacement.Begin()) {
    return Replaced::kBackupFailed;  // the copies made go with the replacement
  }
  bool written = false;
  try {
    CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
    written = instance._Replace(certificate, keyPair, chain) &&
              (!tovplatform::FileExistsNoFollow(crlFileSpec) || tovplatform::FileDelete(crlFileSpec));
  } catch (...) {
    // Whatever failed (a write, the password callback, memory), the old
    // files go back below.
  }
  if (written && replacement.Commit()) return Replaced::kDone;
  if (replacement.Rollback()) return Replaced::kInstallFailed;
  if (kept != nullptr) *kept = replacement.GetKeptBackup();
  return Replaced::kRestoreFailed;
}

}  // namespace

std::uint32_t VerifyInstanceImportFile(const tovwin::CString& path) {
  switch (ReadImportFile(path).status) {
    case ImportStatus::kOk:
    case ImportStatus::kNotYetValid:  // the codes do not look at the beginning of validity
      return kVerifyPassed;
    case ImportStatus::kExpired: return kVerifyExpired;
    case ImportStatus::kBadSignature: return kVerifyBadSignature;
    default: return kVerifyNothingToTest;
  }
}

ImportStatus InstallImportCandidate(const ContextHandle& context,
                                    const import_candidate_t& candidate,
                                    RetrieveInstancePasswordCb callback,
                                    tovssl::CCertificate* imported, tovwin::CString* kept) {
  if (!Supported(context)) return ImportStatus::kNotSupported;
  if (!candidate.CanInstall()) {
    switch (candidate.status) {
      case ImportStatus::kOk:
      case ImportStatus::kExpired:
      case ImportStatus::kBadSignature:
      case ImportStatus::kNotYetValid:
        // A candidate put together by hand, claiming a pair it lacks.
        return candidate.certificate.IsEmpty() ? ImportStatus::kNoCertificate
                                               : ImportStatus::kNoPrivateKey;
      default:
        return candidate.status;
    }
  }
  switch (Replace(context, candidate.certificate, candidate.chain, candidate.keyPair,
                  std::move(callback), kept)) {
    case Replaced::kDone: break;
    case Replaced::kBackupFailed: return ImportStatus::kBackupFailed;
    case Replaced::kInstallFailed: return ImportStatus::kWriteFailed;
    case Replaced::kRestoreFailed: return ImportStatus::kRestoreFailed;
  }
  if (imported != nullptr) *imported = candidate.certificate;
  return ImportStatus::kOk;
}

CertificateHolder ImportInstanceCertificate(const ContextHandle& context,
                                            const tovwin::CString& path,
                                            RetrieveInstancePasswordCb callback) {
  if (!Supported(context)) return nullptr;
  CertificateHolder certificate = std::make_unique<tovssl::CCertificate>();
  import_candidate_t candidate;
  try {
    candidate = ReadImportFile(path);
    // This form imports the file's first certificate and its key, as it
    // always has; the named form keeps the chain too.
    candidate.chain.clear();
  } catch (...) {
    // A file that cannot be read for want of memory is one that cannot be
    // imported.
    return nullptr;
  }
  if (InstallImportCandidate(context, candidate, std::move(callback), certificate.get()) !=
      ImportStatus::kOk) {
    return nullptr;
  }
  return certificate;
}

ReissueStatus ReissueInstance(const ContextHandle& context, std::uint32_t lifespanSeconds,
                              RetrieveInstancePasswordCb callback, tovssl::CCertificate* reissued,
                              tovwin::CString* kept) {
  if (!Supported(context)) return ReissueStatus::kNotSupported;
  // The new key and certificate are made before anything is touched.
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  try {
    const CCertInstance instance(_CreateCertInstanceInfo(context, nullptr));
    if (!instance._CreateSelfSigned(lifespanSeconds, certificate, keyPair,
                                    context->GetKeySeedSecurity())) {
      return ReissueStatus::kWriteFailed;
    }
  } catch (...) {
    return ReissueStatus::kWriteFailed;
  }
  switch (Replace(context, certificate, {}, keyPair, std::move(callback), kept)) {
    case Replaced::kDone: break;
    case Replaced::kBackupFailed: return ReissueStatus::kBackupFailed;
    case Replaced::kInstallFailed: return ReissueStatus::kWriteFailed;
    case Replaced::kRestoreFailed: return ReissueStatus::kRestoreFailed;
  }
  if (reissued != nullptr) *reissued = certificate;
  return ReissueStatus::kReissued;
}

CertificateHolder ReissueInstanceCertificate(const ContextHandle& context,
                                             std::uint32_t lifespanSeconds,
                                             RetrieveInstancePasswordCb callback) {
  CertificateHolder certificate = std::make_unique<tovssl::CCertificate>();
  if (ReissueInstance(context, lifespanSeconds, std::move(callback), certificate.get()) !=
      ReissueStatus::kReissued) {
    return nullptr;
  }
  return certificate;
}

}  // namespace tovcert::store
