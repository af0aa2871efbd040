// Creation of the OPC UA server's self-signed application instance
// certificate: what the certificate says. The cryptography, the extensions
// and the key usages are the toolkit's.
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

bool CUACertInstance::Install(const UACertConfig& config) {
  if (CheckDirectories(false).Refused()) return false;
  const tovwin::CString computer = tovutil::GetComputerName();

  tovssl::certificateinfo_t general;
  // An OPC UA peer compares this URI with the application URI the
  // application announces.
  general.SetURI(_BuildUri());
  general.SetDNS(computer);

  general.SetNetscapeComment(GeneratedComment(computer));
  // Passed on as it is: the toolkit refuses a lifespan that is not positive.
  general.SetValidForSec(config.LifespanSeconds);

  tovssl::commoninfo_t subject;
  subject.SetCommonName(_BuildCommonName());
  subject.SetDomainName(computer);
  subject.SetOrganization(CCertInstance::GetOrganization());
  // Empty, so the subject has no country.
  subject.SetCountry("");

  // The installation rule is applied before anything is created: a
  // complete installation keeps what it has and would discard the new
  // certificate and key, so it is spared the key generation. What creation
  // would refuse is refused first, as when the certificate was made before
  // anything was looked at.
  if (!tovssl::CCertificate::CanCreateSha256(general, subject)) return false;
  const libsecure::KeyPresence presence = UAPrivateKeyInstaller(KeyName).FindPrivateKey();
  if (presence == libsecure::KeyPresence::kCheckFailed) return false;
  if (presence == libsecure::KeyPresence::kPresent && CertificateFilePresent(CertificateFileSpec)) {
    return true;
  }

  tovssl::CCertificate certificate;
  tovssl::CKeyPair keyPair;
  if (!certificate.CreateSha256(general, subject, keyPair, kKeyStrength)) return false;
  return _InstallFound(presence, certificate, keyPair);
}

}  // namespace tovcert::ua
