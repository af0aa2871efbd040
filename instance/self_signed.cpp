// Creation of a self-signed instance certificate: what the certificate
// says. The cryptography is the toolkit's.
#include <cstdint>
#include <limits>
#include <utility>

#include "descriptors/local_host.h"
#include "instance/cert_instance.h"
#include "instance/certificate_files_internal.h"
#include "instance/generated_comment_internal.h"
#include "platform/files.h"
#include "platform/resource_dll.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_info.h"
#include "platform/util.h"

namespace tovcert {

void CCertInstance::_GetCertificateNames(tovssl::certificateinfo_t& general,
                                         tovssl::commoninfo_t& subject) const {
  const tovwin::CString computer = tovutil::GetComputerName();
  general = tovssl::certificateinfo_t();
  if (IsLocal) {
    general.SetDNSCollection({computer, GetLocalhostString(), GetLocalhostLocaldomainString()});
    general.SetIPCollection({GetIpv4LocalhostIPString(), GetIpv6LocalhostIPString()});
  } else {
    general.SetDNS(computer);
  }

  subject = tovssl::commoninfo_t();
  tovwin::CString commonName;
  commonName.Format("%s/%s %s",
                    CResourceDLL::GetInstance().GetVersionIndependentProductName().c_str(),
                    Group.c_str(), Name.c_str());
  subject.SetCommonName(commonName);
  subject.SetDomainName(computer);
  subject.SetOrganization(GetOrganization());
  subject.SetCountry("US");
}

bool CCertInstance::_NamesFor(std::uint32_t lifespanSeconds,
                              tovssl::CKeyPair::seed_security_t seedSecurity,
                              tovssl::certificateinfo_t& general,
                              tovssl::commoninfo_t& subject) const {
  // The toolkit takes the lifespan as a signed 32-bit count; a larger one
  // would wrap into a certificate that expired before it was made.
  if (lifespanSeconds > std::numeric_limits<std::int32_t>::max()) return false;
  _GetCertificateNames(general, subject);
  // The computer name as the names were made with it.
  general.SetNetscapeComment(GeneratedComment(subject.DomainComponent));
  general.SetValidForSec(static_cast<int>(lifespanSeconds));
  // What creation would refuse is refused first, before anything else is
  // looked at, as when the certificate was made first.
  return tovssl::CKeyPair::IsSupportedStrength(seedSecurity) &&
         tovssl::CCertificate::CanCreateSha256(general, subject);
}

bool CCertInstance::_CreateSelfSigned(std::uint32_t lifespanSeconds,
                                      tovssl::CCertificate& certificate, tovssl::CKeyPair& keyPair,
                                      tovssl::CKeyPair::seed_security_t seedSecurity) const {
  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  if (!_NamesFor(lifespanSeconds, seedSecurity, general, subject)) return false;
  tovssl::CCertificate made;
  tovssl::CKeyPair madeKey;
  if (!made.CreateSha256(general, subject, madeKey, seedSecurity)) return false;
  certificate = std::move(made);
  keyPair = std::move(madeKey);
  return true;
}

bool CCertInstance::Install(std::uint32_t lifespanSeconds,
                            const std::unique_ptr<tovssl::CCertificate>& certificate,
                            tovssl::CKeyPair::seed_security_t seedSecurity) {
  if (!certificate) return false;
  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  if (!_NamesFor(lifespanSeconds, seedSecurity, general, subject)) return false;

  // The installation rule is applied before anything is created, so that
  // a complete installation, which keeps what it has, costs no key
  // generation. The key is checked once here; its answer carries through
  // to the install, so a password is asked for as often as by _Install.
  tovssl::CKeyPair installed;
  const libsecure::KeyPresence presence =
      KeyInstaller ? KeyInstaller->LoadPrivateKey(installed) : libsecure::KeyPresence::kPresent;
  if (presence == libsecure::KeyPresence::kCheckFailed) return false;

  tovssl::CKeyPair keyPair;
  const bool certificatePresent = CertificateFilePresent(CertificateFileSpec);
  if (presence == libsecure::KeyPresence::kPresent && certificatePresent) {
    // Nothing is written. The caller still gets a new certificate, made
    // for the installed key; a key is generated for it only when there is
    // none that can sign it (no key installer, a key of a kind the toolkit
    // cannot sign with).
    return certificate->CreateSha256ForKey(general, subject, installed) ||
           certificate->CreateSha256(general, subject, keyPair, seedSecurity);
  }
  if (presence == libsecure::KeyPresence::kPresent && KeyInstaller) {
    // A key without its certificate is kept, never written over: the new
    // certificate is made for it.
    if (!certificate->CreateSha256ForKey(general, subject, installed)) return false;
    return _InstallFound(presence, *certificate, installed, [] { return true; });
  }
  if (!certificate->CreateSha256(general, subject, keyPair, seedSecurity)) return false;
  return _InstallFound(presence, *certificate, keyPair, [] { return true; });
}

}  // namespace tovcert
