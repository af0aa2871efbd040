/*
 * Both entry points take the instance's certificates from one file-reading helper and differ in
 * where they send them: ExportUACertificateBytes encodes them into a string, ExportUACertificate
 * passes them to the store's writer. The private key is loaded from the key provider for kPkcs12
 * alone, as the last step before writing, once password, target and certificate have passed their
 * checks.
 */
#include "ua/ua_export.h"

#include <utility>
#include <vector>

#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_file.h"
#include "store/certificate_export_internal.h"
#include "ua/ua_key_installer_internal.h"

namespace tovcert::ua {

using store::ExportFormat;
using store::ExportStatus;

namespace {

// InstanceCertificate reads the instance's certificate file: its first
// certificate, and with `chain` the issuers' certificates that follow it.
bool InstanceCertificate(const CUACertInstance& instance, bool chain, std::vector<tovssl::CCertificate>& out) {
  std::vector<tovssl::CCertificate> certificates;
  if (tovssl::ReadCertificateFile(instance.CertificateFileSpec, certificates) !=
          tovssl::CertificateFileStatus::kRead ||
      certificates.empty()) {
    return false;
  }
  // The emptiness test above makes this a cut, never a growth: a file of three certificates yields
  // the first.
  if (!chain) certificates.resize(1);
  out = std::move(certificates);
  return true;
}

}  // namespace

ExportStatus ExportUACertificateBytes(const CUACertInstance& instance, const store::export_request_t& request,
                                      std::string& out) {
  // Cleared first, so that a refused request leaves no bytes of an earlier export behind.
  out.clear();
  if (request.format == ExportFormat::kPkcs12) return ExportStatus::kNotSupported;
  std::vector<tovssl::CCertificate> certificates;
  if (!InstanceCertificate(instance, request.chain, certificates)) return ExportStatus::kNoCertificate;
  if (!tovssl::EncodeCertificateFile(certificates, request.format == ExportFormat::kPem, out)) {
    return ExportStatus::kWriteFailed;
  }
  return ExportStatus::kOk;
}

ExportStatus ExportUACertificate(const CUACertInstance& instance, const tovwin::CString& path,
                                 const store::export_request_t& request, const tovplatform::SecretText& password) {
  const bool pkcs12 = request.format == ExportFormat::kPkcs12;
  if (pkcs12 && password.empty()) return ExportStatus::kNoPassword;
  // Judged before the certificate is read, so a refused target is answered as such even when the
  // instance has no certificate.
  const ExportStatus target = store::_JudgeTarget(path.str(), request, {CUACertInstance::GetProfileDir()});
  if (target != ExportStatus::kOk) return target;
  std::vector<tovssl::CCertificate> certificates;
  if (!InstanceCertificate(instance, request.chain, certificates)) return ExportStatus::kNoCertificate;
  if (!pkcs12) return store::_WriteExport(path, certificates, nullptr, request, password);

  // The provider's bytes are wiped by the buffer that reads them; the
  // decoded key goes with keyPair at the end of this call.
  tovssl::CKeyPair keyPair;
  UAPrivateKeyInstaller installer(instance.KeyName.c_str());
  // A present key may still fail to decode, which HasPrivateKey catches. With a chain, too,
  // front() is the instance's own certificate, as the issuers' follow it.
  if (installer.LoadPrivateKey(keyPair) != libsecure::KeyPresence::kPresent || !keyPair.HasPrivateKey() ||
      !tovssl::IsCertificateForKey(certificates.front(), keyPair)) {
    return ExportStatus::kNoPrivateKey;
  }
  return store::_WriteExport(path, certificates, &keyPair, request, password);
}

}  // namespace tovcert::ua
