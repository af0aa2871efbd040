/*
 * Installs, replaces and removes one application certificate together with its private key. The
 * constructors settle the paths, the key installer and whether the key goes into the certificate
 * file; that last flag and Extension later select the file format. Installing first asks the key
 * installer what it holds, then hands the answer to ApplyInstallRules with callbacks that remove,
 * write or compare. Replacing bypasses those rules and writes the key, then the certificate.
 */
#include "instance/cert_instance.h"

#include <utility>
#include <vector>

#include "instance/certificate_files_internal.h"
#include "instance/install_rules_internal.h"
#include "instance/registered_organization.h"
#include "platform/files.h"
#include "platform/resource_dll.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/util.h"

namespace tovcert {

namespace {

constexpr char kPemExtension[] = ".pem";

// The machine's registered organisation, or "Unknown" (also for a value
// longer than GetOrganization takes).
tovwin::CString OrganizationOrUnknown() {
  tovwin::CString organization;
  // The comparison is strict: a value of exactly the maximum length is kept, and one byte more
  // gives "Unknown".
  if (!ReadRegisteredOrganization(organization) ||
      organization.GetLength() > kRegisteredOrganizationMaxLength) {
    organization = "Unknown";
  }
  return organization;
}

}  // namespace

CCertInstance::CCertInstance(std::unique_ptr<cert_instance_info_t> info)
    : IsLocal(info->IsLocal),
      Group(info->Group),
      Name(info->Name),
      ProfileDirectory(info->ProfileDirectory),
      Extension(info->Extension),
      CertificateFileSpec(info->CertificateFileSpec),
      CrlFileSpec(info->CrlFileSpec),
      StorageDirectory(info->StorageDirectory),
      KeyName(info->KeyName),
      KeyInstaller(std::move(info->KeyInstaller)),
      ExportKeyWithCertificate(false) {}

CCertInstance::CCertInstance(const char* group, const char* name, const char* profileDirectory,
                             const char* extension, const char* storageDirectoryName)
    : IsLocal(false),
      Group(group),
      Name(name),
      ProfileDirectory(profileDirectory),
      Extension(extension),
      ExportKeyWithCertificate(true) {
  const tovwin::CString storageName(storageDirectoryName);
  const tovwin::CString product = CResourceDLL::GetInstance().GetVersionIndependentProductName();

  // Only the file base is normalised. Product "Tov", group "Demo", name "Main Site", profile "/p/"
  // and ".pem" give the base "tov_demo_main_site" and the path "/p/Main
  // Site/cert/tov_demo_main_site.pem"; the directory keeps the blank and capitals.
  tovwin::CString base;
  base.Format("%s_%s_%s", product.c_str(), Group.c_str(), Name.c_str());
  base.Replace(' ', '_');
  base.MakeLower();

  // Nothing separates ProfileDirectory from Name here: "/p" without its final slash and "Main"
  // would give "/pMain/cert/".
  CertificateFileSpec.Format("%s%s%ccert%c%s%s", ProfileDirectory.c_str(), Name.c_str(), '/', '/',
                             base.c_str(), Extension.c_str());
  CrlFileSpec.Format("%s%s%ccert%c%s.crl", ProfileDirectory.c_str(), Name.c_str(), '/', '/',
                     base.c_str());
  StorageDirectory.Format("%s%s%c%s%c", ProfileDirectory.c_str(), Name.c_str(), '/',
                          storageName.c_str(), '/');
  KeyName.Format("%s %s", Group.c_str(), Name.c_str());

  // KeyName must be formatted before this, as the installer is built with it.
  KeyInstaller =
      std::make_unique<store::RegistryPrivateKeyInstaller>(tovutil::GetProductRegistryKey(), KeyName);
}

CCertInstance::~CCertInstance() = default;

bool CCertInstance::Remove() {
  RemoveCertificateFiles(CertificateFileSpec, CrlFileSpec, ProfileDirectory, Extension);
  if (KeyInstaller) KeyInstaller->Remove();
  return true;
}

bool CCertInstance::Install(const tovssl::CCertificate& certificate,
                            const tovssl::CKeyPair& keyPair) {
  return _Install(certificate, keyPair);
}

bool CCertInstance::_Install(const tovssl::CCertificate& certificate,
                             const tovssl::CKeyPair& keyPair) {
  // Without an installer kPresent stands in, so that its lack is not taken for a missing key,
  // which would have the installation removed first.
  const libsecure::KeyPresence presence =
      KeyInstaller ? KeyInstaller->FindPrivateKey() : libsecure::KeyPresence::kPresent;
  // The comparison is passed as a callback, so the private key is loaded only if the rules ask for
  // it. It holds `certificate` by reference and must not outlive this call.
  return _InstallFound(presence, certificate, keyPair,
                       [this, &certificate] { return _IsForInstalledKey(certificate); });
}

bool CCertInstance::_IsPemCertificateFile() const {
  return Extension.CompareNoCase(kPemExtension) == 0 && !ExportKeyWithCertificate;
}

bool CCertInstance::_WriteCertificate(const tovssl::CCertificate& certificate,
                                     const tovssl::CKeyPair& keyPair,
                                     const std::vector<tovssl::CCertificate>& chain) {
  // DER for any extension but ".pem" (in any case); PEM with the key for
  // the generic instance; otherwise PEM certificate blocks, the chain's
  // after the certificate's, written in one go.
  if (Extension.CompareNoCase(kPemExtension) != 0) return certificate.Export(CertificateFileSpec);
  // `chain` is not written here or in the DER form; _Replace refuses one for both beforehand, and
  // _InstallFound passes none.
  if (ExportKeyWithCertificate) return certificate.ExportPEM(CertificateFileSpec, keyPair);
  if (chain.empty()) return certificate.ExportPEM(CertificateFileSpec, false);
  std::vector<tovssl::CCertificate> file;
  file.reserve(chain.size() + 1);
  // The instance's own certificate goes first, so a reader that takes the first block gets it and
  // not an issuer's.
  file.push_back(certificate);
  file.insert(file.end(), chain.begin(), chain.end());
  return tovssl::CCertificate::ExportPEMList(CertificateFileSpec, file);
}

bool CCertInstance::_IsForInstalledKey(const tovssl::CCertificate& certificate) {
  // Any load result but kPresent gives false, so a key that cannot be opened counts as not
  // matching.
  tovssl::CKeyPair installed;
  return KeyInstaller && KeyInstaller->LoadPrivateKey(installed) == libsecure::KeyPresence::kPresent &&
         tovssl::IsCertificateForKey(certificate, installed);
}

bool CCertInstance::_InstallFound(libsecure::KeyPresence presence,
                                  const tovssl::CCertificate& certificate,
                                  const tovssl::CKeyPair& keyPair,
                                  const std::function<bool()>& forInstalledKey) {
  return ApplyInstallRules(
      presence, CertificateFileSpec, KeyInstaller.get(), keyPair, [this] { Remove(); },
      [this, &certificate, &keyPair] { return _WriteCertificate(certificate, keyPair); },
      forInstalledKey);
}

bool CCertInstance::_Replace(const tovssl::CCertificate& certificate,
                             const tovssl::CKeyPair& keyPair,
                             const std::vector<tovssl::CCertificate>& chain) {
  // Checked before anything is written, so a refused chain leaves directory, key and certificate
  // untouched.
  if (!chain.empty() && !_IsPemCertificateFile()) return false;
  // For "/p/cert/a.pem" the slash is at 7 and "/p/cert" is created. A bare file name, or a file
  // directly under "/", has no directory to create.
  const int slash = CertificateFileSpec.ReverseFind('/');
  if (slash > 0 && !tovplatform::CreatePath(CertificateFileSpec.Left(slash))) return false;
  // The key is written before the certificate. If the certificate then fails, the new key is
  // already in place, and the caller has to restore the old one.
  if (KeyInstaller && !KeyInstaller->Install(keyPair)) return false;
  return _WriteCertificate(certificate, keyPair, chain) && CertificateFilePresent(CertificateFileSpec);
}

bool CCertInstance::Load() { return false; }

const char* CCertInstance::GetOrganization() {
  // Read once, on the first call; the registry is not read again.
  static const tovwin::CString organization = OrganizationOrUnknown();
  return organization.c_str();
}

}  // namespace tovcert
