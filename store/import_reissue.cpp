#include "store/import_reissue.h"

#include <utility>

#include "instance/cert_instance.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/ssl/key_pair.h"
#include "store/file_backup.h"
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

// PutBack undoes `backup` now instead of in its destructor, and is true
// when the old state is back: the old file in its place, or no file there
// when there was none. A backup that could not move its file never moved
// it, so nothing needs to come back. Done once: the backup is released
// afterwards, so that its destructor neither restores again (which would
// delete the file just put back) nor deletes a temporary file that
// Restore had to keep.
bool PutBack(FileBackup& backup) {
  if (!backup.IsValid()) return true;
  const bool restored = backup.Restore();
  backup.Release();
  if (restored) return true;
  return backup.GetBackupFileSpec().IsEmpty() && !tovplatform::FileExists(backup.GetFileSpec());
}

// Replace runs `install` (true once the new certificate and key are in
// place) with the store's certificate, key and CRL files moved aside.
// Success releases the three backups, which delete the old files; on any
// failure they are put back in reverse order (CRL, key, certificate).
//
// The CRL is moved aside as well: installing into a store whose key is
// gone clears the instance's leftovers, the CRL among them, so without its
// own backup a failed replacement would lose it. It takes the name after
// the key's, so that certificate and key keep the first two free names.
template <typename Install>
Replaced Replace(const ContextHandle& context, Install install) {
  const tovwin::CString storageDirectory = context->GetCertificateStorageDirectory();
  FileBackup certificateBackup(context->GetInstanceCertificateFileSpec(), storageDirectory);
  FileBackup keyBackup(context->GetInstanceCertificatePrivateKeyFileSpec(), storageDirectory);
  FileBackup crlBackup(context->GetCrlFileSpec(), storageDirectory);
  Replaced failure = Replaced::kInstallFailed;
  try {
    if (!certificateBackup.IsValid() || !keyBackup.IsValid() || !crlBackup.IsValid()) {
      failure = Replaced::kBackupFailed;
    } else if (install()) {
      certificateBackup.Release();
      keyBackup.Release();
      crlBackup.Release();
      return Replaced::kDone;
    }
  } catch (...) {
    // Whatever failed (a write, the password callback, memory), the old
    // files go back below.
  }
  // Put back here rather than by the destructors, in their order, so that
  // the answer can say whether the old files are back. Each is tried
  // whatever the one before did.
  const bool crl = PutBack(crlBackup);
  const bool key = PutBack(keyBackup);
  const bool certificate = PutBack(certificateBackup);
  return crl && key && certificate ? failure : Replaced::kRestoreFailed;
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
                                    tovssl::CCertificate* imported) {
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
  switch (Replace(context, [&] {
    CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
    return instance.Install(candidate.certificate, candidate.keyPair);
  })) {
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
                              RetrieveInstancePasswordCb callback, tovssl::CCertificate* reissued) {
  if (!Supported(context)) return ReissueStatus::kNotSupported;
  const CertificateHolder certificate = std::make_unique<tovssl::CCertificate>();
  switch (Replace(context, [&] {
    CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
    const tovssl::CKeyPair::seed_security_t seedSecurity = context->GetKeySeedSecurity();
    if (!instance.Install(lifespanSeconds, certificate, seedSecurity)) {
      // The platform's failure signal, taken by Replace's own catch.
      tovplatform::CException::Throw(-1);
    }
    return true;
  })) {
    case Replaced::kDone: break;
    case Replaced::kBackupFailed: return ReissueStatus::kBackupFailed;
    case Replaced::kInstallFailed: return ReissueStatus::kWriteFailed;
    case Replaced::kRestoreFailed: return ReissueStatus::kRestoreFailed;
  }
  if (reissued != nullptr) *reissued = *certificate;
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
