#include "instance/cert_instance.h"

#include <utility>

#include "instance/certificate_files_internal.h"
#include "instance/registered_organization.h"
#include "platform/files.h"
#include "platform/resource_dll.h"
#include "platform/secure.h"
#include "platform/util.h"

namespace tovcert {

namespace {

constexpr char kPemExtension[] = ".pem";

// The machine's registered organisation, or "Unknown" (also for a value
// longer than GetOrganization takes).
tovwin::CString OrganizationOrUnknown() {
  tovwin::CString organization;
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

  tovwin::CString base;
  base.Format("%s_%s_%s", product.c_str(), Group.c_str(), Name.c_str());
  base.Replace(' ', '_');
  base.MakeLower();

  CertificateFileSpec.Format("%s%s%ccert%c%s%s", ProfileDirectory.c_str(), Name.c_str(), '/', '/',
                             base.c_str(), Extension.c_str());
  CrlFileSpec.Format("%s%s%ccert%c%s.crl", ProfileDirectory.c_str(), Name.c_str(), '/', '/',
                     base.c_str());
  StorageDirectory.Format("%s%s%c%s%c", ProfileDirectory.c_str(), Name.c_str(), '/',
                          storageName.c_str(), '/');
  KeyName.Format("%s %s", Group.c_str(), Name.c_str());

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
  const libsecure::KeyPresence presence =
      KeyInstaller ? KeyInstaller->FindPrivateKey() : libsecure::KeyPresence::kPresent;
  return _InstallFound(presence, certificate, keyPair);
}

bool CCertInstance::_InstallFound(libsecure::KeyPresence presence,
                                  const tovssl::CCertificate& certificate,
                                  const tovssl::CKeyPair& keyPair) {
  // A certificate without its key is no installation: clear it all away.
  // A certificate file that could not be deleted is still one without its
  // key, not a complete installation to keep. When it could not be found
  // out whether the key is there (the key file or the key store could not
  // be read), nothing is known to be wrong with what is installed: it
  // stays, and nothing is written.
  switch (presence) {
    case libsecure::KeyPresence::kPresent: break;
    case libsecure::KeyPresence::kAbsent:
      Remove();
      if (tovplatform::FileExists(CertificateFileSpec)) return false;
      break;
    case libsecure::KeyPresence::kCheckFailed: return false;
  }
  if (CertificateFilePresent(CertificateFileSpec)) return true;
  // Something else in the certificate file's place (a directory) would
  // take neither the certificate nor count as one: nothing is written.
  if (tovplatform::FileExists(CertificateFileSpec)) return false;

  const int slash = CertificateFileSpec.ReverseFind('/');
  if (slash > 0 && !tovplatform::CreatePath(CertificateFileSpec.Left(slash))) return false;
  // The certificate is written only once its key is stored: a certificate
  // beside a key it does not match would later pass for a complete
  // installation.
  if (KeyInstaller && !KeyInstaller->Install(keyPair)) return false;

  if (Extension.CompareNoCase(kPemExtension) != 0) {
    certificate.Export(CertificateFileSpec);
  } else if (ExportKeyWithCertificate) {
    certificate.ExportPEM(CertificateFileSpec, keyPair);
  } else {
    certificate.ExportPEM(CertificateFileSpec, false);
  }
  return CertificateFilePresent(CertificateFileSpec);
}

bool CCertInstance::Load() { return false; }

const char* CCertInstance::GetOrganization() {
  // Read once, on the first call; the registry is not read again.
  static const tovwin::CString organization = OrganizationOrUnknown();
  return organization.c_str();
}

}  // namespace tovcert
