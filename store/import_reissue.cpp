#include "store/import_reissue.h"

#include <utility>

#include "instance/cert_instance.h"
#include "platform/exception.h"
#include "platform/ssl/key_pair.h"
#include "store/file_backup.h"
#include "store/generation_internal.h"
#include "store/verification.h"
#include "store/verification_internal.h"

namespace tovcert::store {

namespace {

using CertificateHolder = std::unique_ptr<tovssl::CCertificate>;

// Replace runs `install` (which fills the held certificate and installs it
// with its key, true on success) with the store's certificate, key and CRL
// files moved aside, and returns the certificate on success. The three
// backups end in reverse order on every path (CRL, key, certificate):
// released ones delete the old files, the others put them back.
//
// The CRL is moved aside as well: installing into a store whose key is
// gone clears the instance's leftovers, the CRL among them, so without its
// own backup a failed replacement would lose it. It takes the name after
// the key's, so that certificate and key keep the first two free names.
template <typename Install>
CertificateHolder Replace(const ContextHandle& context, Install install) {
  if (!context || !context->GetSupportsInstanceCertificate()) return nullptr;
  CertificateHolder certificate = std::make_unique<tovssl::CCertificate>();
  const tovwin::CString storageDirectory = context->GetCertificateStorageDirectory();
  FileBackup certificateBackup(context->GetInstanceCertificateFileSpec(), storageDirectory);
  FileBackup keyBackup(context->GetInstanceCertificatePrivateKeyFileSpec(), storageDirectory);
  FileBackup crlBackup(context->GetCrlFileSpec(), storageDirectory);
  try {
    if (!certificateBackup.IsValid() || !keyBackup.IsValid() || !crlBackup.IsValid()) {
      return nullptr;
    }
    if (!install(certificate)) return nullptr;
    certificateBackup.Release();
    keyBackup.Release();
    crlBackup.Release();
    return certificate;
  } catch (...) {
    // Whatever failed (a write, the password callback, memory), the
    // backups put the old files back on the way out.
    return nullptr;
  }
}

}  // namespace

std::uint32_t VerifyInstanceImportFile(const tovwin::CString& path) {
  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  if (!certificate.ImportPEM(path, keyPair)) return kVerifyNothingToTest;
  return _VerifyCertificate(certificate);
}

CertificateHolder ImportInstanceCertificate(const ContextHandle& context,
                                            const tovwin::CString& path,
                                            RetrieveInstancePasswordCb callback) {
  return Replace(context, [&](const CertificateHolder& certificate) {
    tovssl::CKeyPair keyPair;
    if (!certificate->ImportPEM(path, keyPair)) return false;
    CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
    return instance.Install(*certificate, keyPair);
  });
}

CertificateHolder ReissueInstanceCertificate(const ContextHandle& context,
                                             std::uint32_t lifespanSeconds,
                                             RetrieveInstancePasswordCb callback) {
  return Replace(context, [&](const CertificateHolder& certificate) {
    CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
    const tovssl::CKeyPair::seed_security_t seedSecurity = context->GetKeySeedSecurity();
    if (!instance.Install(lifespanSeconds, certificate, seedSecurity)) {
      tovplatform::CException::Throw(-1);
    }
    return true;
  });
}

}  // namespace tovcert::store
