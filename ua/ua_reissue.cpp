#include "ua/ua_reissue.h"

#include "instance/certificate_files_internal.h"
#include "platform/files.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "store/file_backup.h"

namespace tovcert::ua {

UAReissueStatus ReissueUACertificate(const char* name, const UACertConfig& config) {
  CUACertInstance instance(name);
  if (instance.CheckDirectories(false).Refused()) return UAReissueStatus::kUntrustedDirectory;
  if (!CertificateFilePresent(instance.CertificateFileSpec)) return UAReissueStatus::kNoCertificate;

  // The old key, to store again when anything below fails. Without it the
  // old certificate could not be put back whole, so nothing starts.
  libsecure::IKeyProvider* provider = libsecure::GetKeyProvider();
  CGrowableBuffer oldKey(16);
  if (!provider->LoadKey(instance.KeyName, oldKey)) return UAReissueStatus::kNoPrivateKey;

  // Moved aside, the certificate file no longer marks the installation as
  // complete, so Install stores the new key and writes the new certificate.
  store::FileBackup certificate(instance.CertificateFileSpec, instance.CertificateDirectory);
  if (!certificate.IsValid()) return UAReissueStatus::kBackupFailed;
  store::FileBackup crl(instance.CrlFileSpec, instance.CertificateDirectory);
  if (!crl.IsValid()) return UAReissueStatus::kBackupFailed;  // the certificate's backup puts it back

  bool installed = false;
  try {
    installed = instance.Install(config) && CertificateFilePresent(instance.CertificateFileSpec);
  } catch (...) {
    installed = false;
  }
  if (installed) {
    certificate.Release();
    crl.Release();
    return UAReissueStatus::kReissued;
  }
  // The new key may have been stored before the certificate failed; the
  // old one goes back before the backups return the old files, so the old
  // certificate never stands beside the new key for longer than this call.
  // Nothing better can be done when that fails too: the result says the
  // reissue failed, and the old certificate comes back either way.
  (void)provider->SaveKey(oldKey, instance.KeyName);
  return UAReissueStatus::kFailed;
}

}  // namespace tovcert::ua
