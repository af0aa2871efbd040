#include "ua/ua_cert_instance.h"

#include "instance/certificate_files_internal.h"
#include "instance/install_rules_internal.h"
#include "platform/resource_dll.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_checks.h"
#include "store/replacement_internal.h"
#include "platform/util.h"
#include "ua/ua_key_installer_internal.h"

namespace tovcert::ua {

namespace {

constexpr char kCertificateExtension[] = ".der";

// The product's name without its version, as file and common names carry it.
tovwin::CString ProductName() {
  return CResourceDLL::GetInstance().GetVersionIndependentProductName();
}

}  // namespace

CUACertInstance::CUACertInstance(const char* name) : Name(name) {
  const tovwin::CString root(GetProfileDir());

  tovwin::CString base;
  base.Format("%s_ua_%s", ProductName().c_str(), Name.c_str());
  base.Replace(' ', '_');
  base.MakeLower();

  CertificateFileSpec.Format("%s%s%ccert%c%s%s", root.c_str(), Name.c_str(), '/', '/',
                             base.c_str(), kCertificateExtension);
  CrlFileSpec.Format("%s%s%ccert%c%s.crl", root.c_str(), Name.c_str(), '/', '/', base.c_str());
  CertificateDirectory.Format("%s%s%ccert%c", root.c_str(), Name.c_str(), '/', '/');
  RejectedDirectory.Format("%s%s%cRejectedCertificates%c", root.c_str(), Name.c_str(), '/', '/');
  KeyName.Format("UA %s", Name.c_str());
  // A reissue of this instance that a crash interrupted is undone (or
  // finished) before anything looks at its files; a running one is left
  // to run. Nothing is written into directories CheckDirectories refuses:
  // their record stays until they are trusted again.
  if (!Name.IsEmpty() && !CheckDirectories(false).Refused()) {
    (void)store::RecoverReplacement(CertificateDirectory, store::StemOf(CertificateFileSpec), false);
  }
}

CUACertInstance::~CUACertInstance() = default;

const char* CUACertInstance::GetProfileDir() {
  // Built once, by the first call; the compiler guards the first fill
  // against racing first calls.
  static const tovwin::CString root = [] {
    tovwin::CString text;
    text.Format("%sUA%c", tovutil::GetSharedAppProfileDir(true).c_str(), '/');
    return text;
  }();
  return root.c_str();
}

tovwin::CString CUACertInstance::_BuildUri() const {
  tovwin::CString uri;
  uri.Format("urn:%s:%s:UA %s", tovutil::GetComputerName().c_str(),
             CResourceDLL::GetInstance().GetPROGID().c_str(), Name.c_str());
  // Blanks are not allowed in a URI; those of the computer name and the
  // PROGID are encoded too.
  uri.Replace(" ", "%20");
  return uri;
}

tovwin::CString CUACertInstance::_BuildCommonName() const {
  tovwin::CString commonName;
  commonName.Format("%s/UA %s", ProductName().c_str(), Name.c_str());
  return commonName;
}

store::DirectoryCheck CUACertInstance::CheckDirectories(bool create) const {
  const tovwin::CString root(GetProfileDir());
  tovwin::CString folder;
  folder.Format("%s%s/", root.c_str(), Name.c_str());
  return store::CheckDirectories({root, folder, CertificateDirectory}, create);
}

bool CUACertInstance::Remove() {
  if (CheckDirectories(false).Refused()) return true;
  const tovwin::CString stem = store::StemOf(CertificateFileSpec);
  // The directory's lock is held from here to the end, so that nothing is
  // deleted while another process's reissue or accept is between its
  // renames: that would leave a certificate without its key or a key
  // without its certificate. Taking it recovers what an interrupted
  // replacement left; whatever could not be put back goes with the
  // instance. Without the directory there is nothing to lock, and no
  // replacement can be running.
  const store::Replacement exclusive(CertificateDirectory, stem);
  // A replacement that held the lock for the whole wait is not taken
  // apart: everything stays as it is.
  if (exclusive.TimedOut()) return true;
  store::DiscardReplacement(CertificateDirectory, stem);
  // Other instances' folders may hold copies (a server trusting itself),
  // so the whole OPC UA root is searched.
  RemoveCertificateFiles(CertificateFileSpec, CrlFileSpec, GetProfileDir(), kCertificateExtension);
  UAPrivateKeyInstaller(KeyName).Remove();
  UAPrivateKeyInstaller(store::Replacement::SideKeyName(KeyName)).Remove();
  tovplatform::RemoveStaleTemporaries(CertificateFileSpec);
  tovplatform::RemoveStaleTemporaries(CrlFileSpec);
  return true;
}

bool CUACertInstance::Install(const tovssl::CCertificate& certificate,
                              const tovssl::CKeyPair& keyPair) {
  return _Install(certificate, keyPair);
}

bool CUACertInstance::_Install(const tovssl::CCertificate& certificate,
                               const tovssl::CKeyPair& keyPair) {
  if (CheckDirectories(false).Refused()) return false;
  return _InstallFound(UAPrivateKeyInstaller(KeyName).FindPrivateKey(), certificate, keyPair,
                       [this, &certificate] {
                         tovssl::CKeyPair installed;
                         return UAPrivateKeyInstaller(KeyName).LoadPrivateKey(installed) ==
                                    libsecure::KeyPresence::kPresent &&
                                tovssl::IsCertificateForKey(certificate, installed);
                       });
}

bool CUACertInstance::_InstallFound(libsecure::KeyPresence presence,
                                    const tovssl::CCertificate& certificate,
                                    const tovssl::CKeyPair& keyPair,
                                    const std::function<bool()>& forInstalledKey) {
  UAPrivateKeyInstaller keyInstaller(KeyName);
  return ApplyInstallRules(presence, CertificateFileSpec, &keyInstaller, keyPair,
                           [this] { Remove(); },
                           [this, &certificate] { return certificate.Export(CertificateFileSpec); },
                           forInstalledKey);
}

}  // namespace tovcert::ua
