#include "instance/install_rules_internal.h"

#include "instance/certificate_files_internal.h"
#include "platform/files.h"

namespace tovcert {

bool ApplyInstallRules(libsecure::KeyPresence presence, const tovwin::CString& certificateFileSpec,
                       store::IPrivateKeyInstaller* keyInstaller, const tovssl::CKeyPair& keyPair,
                       const std::function<void()>& removeInstallation,
                       const std::function<bool()>& writeCertificate,
                       const std::function<bool()>& forInstalledKey) {
  bool keyInPlace = false;
  switch (presence) {
    case libsecure::KeyPresence::kPresent:
      keyInPlace = keyInstaller != nullptr;
      break;
    case libsecure::KeyPresence::kAbsent:
      // A certificate file that could not be deleted is still one without
      // its key, not a complete installation to keep.
      removeInstallation();
      if (tovplatform::FileExists(certificateFileSpec)) return false;
      break;
    case libsecure::KeyPresence::kCheckFailed:
      // Not knowing whether the key is there is no reason to delete a
      // certificate that may be working.
      return false;
  }
  if (CertificateFilePresent(certificateFileSpec)) return true;
  // Something else in the certificate file's place (a directory) would
  // take neither the certificate nor count as one: nothing is written.
  if (tovplatform::FileExists(certificateFileSpec)) return false;

  // An installed key without its certificate stays: only a certificate
  // made for it may join it.
  if (keyInPlace && !forInstalledKey()) return false;

  const int slash = certificateFileSpec.ReverseFind('/');
  if (slash > 0 && !tovplatform::CreatePath(certificateFileSpec.Left(slash))) return false;
  // The certificate is written only once its key is stored: a certificate
  // beside a missing or older key would later pass for a complete
  // installation.
  if (keyInstaller != nullptr && !keyInPlace && !keyInstaller->Install(keyPair)) return false;
  // A write that failed is not reported as an installation, whatever is
  // at the path then.
  if (!writeCertificate()) return false;
  return CertificateFilePresent(certificateFileSpec);
}

}  // namespace tovcert
