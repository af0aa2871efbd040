// Creation of the OPC UA server's self-signed application instance
// certificate: what the certificate says. The cryptography, the extensions
// and the key usages are the toolkit's.
#include <utility>

#include "instance/cert_instance.h"
#include "instance/certificate_files_internal.h"
#include "instance/generated_comment_internal.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_info.h"
#include "platform/util.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_key_installer_internal.h"

namespace tovcert::ua {

namespace {

// RSA-2048: within the key sizes (2048 to 4096 bits) that the
// Basic256Sha256 and Aes128_Sha256_RsaOaep security policies allow.
constexpr tovssl::CKeyPair::seed_security_t kKeyStrength = 2048;

}  // namespace

void CUACertInstance::_GetCertificateNames(tovssl::certificateinfo_t& general,
                                           tovssl::commoninfo_t& subject) const {
  const tovwin::CString computer = tovutil::GetComputerName();
  general = tovssl::certificateinfo_t();
  // An OPC UA peer compares this URI with the application URI the
  // application announces.
  general.SetURI(_BuildUri());
  general.SetDNS(computer);

  subject = tovssl::commoninfo_t();
  subject.SetCommonName(_BuildCommonName());
  subject.SetDomainName(computer);
  subject.SetOrganization(CCertInstance::GetOrganization());
  // Empty, so the subject has no country.
  subject.SetCountry("");
}

bool CUACertInstance::_Names(const UACertConfig& config, tovssl::certificateinfo_t& general,
                             tovssl::commoninfo_t& subject) const {
  _GetCertificateNames(general, subject);
  general.SetNetscapeComment(GeneratedComment(tovutil::GetComputerName()));
  // Passed on as it is: the toolkit refuses a lifespan that is not positive.
  general.SetValidForSec(config.LifespanSeconds);
  return tovssl::CCertificate::CanCreateSha256(general, subject);
}

bool CUACertInstance::_CreateSelfSigned(const UACertConfig& config,
                                        tovssl::CCertificate& certificate,
                                        tovssl::CKeyPair& keyPair) const {
  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  if (!_Names(config, general, subject)) return false;
  tovssl::CCertificate made;
  tovssl::CKeyPair madeKey;
  if (!made.CreateSha256(general, subject, madeKey, kKeyStrength)) return false;
  certificate = std::move(made);
  keyPair = std::move(madeKey);
  return true;
}

bool CUACertInstance::Install(const UACertConfig& config) {
  if (CheckDirectories(false).Refused()) return false;
  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  // The installation rule is applied before anything is created: a
  // complete installation keeps what it has and would discard the new
  // certificate and key, so it is spared the key generation. What creation
  // would refuse is refused first, as when the certificate was made before
  // anything was looked at.
  if (!_Names(config, general, subject)) return false;
  tovssl::CKeyPair installed;
  const libsecure::KeyPresence presence = UAPrivateKeyInstaller(KeyName).LoadPrivateKey(installed);
  if (presence == libsecure::KeyPresence::kCheckFailed) return false;
  const bool certificatePresent = CertificateFilePresent(CertificateFileSpec);
  if (presence == libsecure::KeyPresence::kPresent && certificatePresent) return true;

  tovssl::CCertificate certificate;
  if (presence == libsecure::KeyPresence::kPresent) {
    // A stored key without its certificate is kept: the new certificate
    // is made for it.
    if (!certificate.CreateSha256ForKey(general, subject, installed)) return false;
    return _InstallFound(presence, certificate, installed, [] { return true; });
  }
  tovssl::CKeyPair keyPair;
  if (!certificate.CreateSha256(general, subject, keyPair, kKeyStrength)) return false;
  return _InstallFound(presence, certificate, keyPair, [] { return true; });
}

}  // namespace tovcert::ua
