#include "ua/ua_reissue.h"

#include "instance/certificate_files_internal.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "store/replacement_internal.h"
#include "ua/ua_key_installer_internal.h"

namespace tovcert::ua {

UAReissueStatus ReissueUACertificate(const char* name, const UACertConfig& config,
                                     tovwin::CString* kept) {
  // Making the instance undoes (or finishes) a reissue that a crash
  // interrupted, unless one is running.
  CUACertInstance instance(name);
  if (instance.CheckDirectories(false).Refused()) return UAReissueStatus::kUntrustedDirectory;
  if (!CertificateFilePresent(instance.CertificateFileSpec)) return UAReissueStatus::kNoCertificate;
  libsecure::IKeyProvider* provider = libsecure::GetKeyProvider();
  if (provider->FindKey(instance.KeyName) != libsecure::KeyPresence::kPresent) {
    return UAReissueStatus::kNoPrivateKey;
  }

  // The new state is complete in memory before anything on disk moves,
  // and before the instance is locked for the replacement.
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  if (!instance._CreateSelfSigned(config, certificate, keyPair)) return UAReissueStatus::kFailed;

  store::Replacement replacement(instance.CertificateDirectory,
                                 store::StemOf(instance.CertificateFileSpec));
  if (!replacement.Ready()) {
    // An earlier reissue that could not be undone keeps its old files and
    // key aside; nothing starts over them.
    if (replacement.GetKeptBackup().IsEmpty()) return UAReissueStatus::kBackupFailed;
    if (kept != nullptr) *kept = replacement.GetKeptBackup();
    return UAReissueStatus::kRestoreFailed;
  }
  // Looked at again under the lock: another process may have changed the
  // instance meanwhile.
  if (!CertificateFilePresent(instance.CertificateFileSpec)) return UAReissueStatus::kNoCertificate;
  if (provider->FindKey(instance.KeyName) != libsecure::KeyPresence::kPresent) {
    return UAReissueStatus::kNoPrivateKey;
  }

  // The old certificate and CRL stay readable in place under a second
  // name each; the old key is stored durably under its side name.
  if (!replacement.Protect(instance.CertificateFileSpec) ||
      !replacement.Protect(instance.CrlFileSpec) || !replacement.ProtectKey(instance.KeyName) ||
      !replacement.Begin()) {
    return UAReissueStatus::kBackupFailed;
  }

  bool installed = false;
  try {
    // The key first, so that the certificate never names a key that is
    // not stored; the CRL belongs to the old certificate.
    installed = UAPrivateKeyInstaller(instance.KeyName).Install(keyPair) &&
                certificate.Export(instance.CertificateFileSpec) &&
                CertificateFilePresent(instance.CertificateFileSpec) &&
                (!tovplatform::FileExistsNoFollow(instance.CrlFileSpec) ||
                 tovplatform::FileDelete(instance.CrlFileSpec));
  } catch (...) {
    installed = false;
  }
  if (installed && replacement.Commit()) return UAReissueStatus::kReissued;
  if (replacement.Rollback()) return UAReissueStatus::kFailed;
  if (kept != nullptr) *kept = replacement.GetKeptBackup();
  return UAReissueStatus::kRestoreFailed;
}

}  // namespace tovcert::ua
