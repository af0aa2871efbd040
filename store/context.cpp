#include "store/context.h"

#include "platform/files.h"
#include "store/feature_list.h"
#include "store/store_directory.h"

namespace tovcert::store {

namespace {

using tovwin::CString;

// StoreDirectory is D for `group` and `name`; it creates the base
// directory on the way. The result of CreatePath is not needed here: a
// missing directory surfaces when the store's files are used.
CString StoreDirectory(const CString& group, const CString& name) {
  CString dir = GetBaseCertDirectory();
  tovplatform::CreatePath(dir);
  if (!group.IsEmpty()) dir.AppendFormat("%s%c", group.c_str(), '/');
  dir.AppendFormat("%s%c", name.c_str(), '/');
  return dir;
}

// StorageDirectory is D followed by "certs/", created.
CString StorageDirectory(const CString& group, const CString& name) {
  CString dir;
  dir.Format("%scerts%c", StoreDirectory(group, name).c_str(), '/');
  tovplatform::CreatePath(dir);
  return dir;
}

CString FileStem(const CString& group, const CString& name, std::uint32_t index) {
  CString stem = group;
  if (!stem.IsEmpty()) stem += '_';
  if (!name.IsEmpty()) stem += name;
  if (index != 0) stem.AppendFormat("_%u", index);
  return stem;
}

// StoreFile is a file of the storage directory: the stem followed by
// `tail`. Each file ensures the directory afresh.
CString StoreFile(const CString& group, const CString& name, const CString& stem,
                  const char* tail) {
  CString path;
  path.Format("%s%s%s", StorageDirectory(group, name).c_str(), stem.c_str(), tail);
  return path;
}

}  // namespace

CContext::CContext(const Feature& feature, std::uint32_t index)
    : info_(_CreateContextInfo(feature, index)) {}

CContext::CContext(const CString& group, const CString& name, std::uint32_t id,
                   std::uint32_t index)
    : info_(_CreateContextInfo(Feature(group, name, id), index)) {}

CContext::CContext(CContext&& other) noexcept = default;
CContext& CContext::operator=(CContext&& other) noexcept = default;
CContext::~CContext() = default;

std::unique_ptr<CContext::context_info_t> CContext::_CreateContextInfo(const Feature& feature,
                                                                       std::uint32_t index) {
  auto info = std::make_unique<context_info_t>();
  info->SupportsInstanceCertificate = feature.SupportsInstanceCertificate;
  info->IsPrivateKeyEncrypted = feature.IsPrivateKeyEncrypted;
  info->IsLocal = feature.IsLocal;
  info->Name = feature.Name;
  info->Group = feature.Group;
  info->Id = feature.Id;
  info->Index = index;
  info->InstanceCertificateFriendlyNames = feature.InstanceCertificateFriendlyNames;
  info->KeySeedSecurity = feature.KeySeedSecurity;

  const CString& group = feature.Group;
  const CString& name = feature.Name;
  const CString stem = FileStem(group, name, index);
  info->ProfileDirectory = StoreDirectory(group, name);
  info->CertificateStorageDirectory = StorageDirectory(group, name);
  info->InstanceCertificateFileSpec = StoreFile(group, name, stem, ".PEM");
  info->CrlFileSpec = StoreFile(group, name, stem, ".CRL");
  info->InstanceCertificatePrivateKeyFileSpec = StoreFile(group, name, stem, "_private_key.PEM");
  info->TrustFileSpec = StoreFile(group, name, stem, "_trust_store.PEM");
  return info;
}

bool CContext::GetSupportsInstanceCertificate() const {
  return info_ ? info_->SupportsInstanceCertificate : true;
}
bool CContext::GetIsPrivateKeyEncrypted() const {
  return info_ ? info_->IsPrivateKeyEncrypted : true;
}
bool CContext::GetIsLocal() const { return info_ ? info_->IsLocal : false; }
std::uint32_t CContext::GetIndex() const { return info_ ? info_->Index : 0; }
std::uint32_t CContext::GetId() const { return info_ ? info_->Id : 0; }
CString CContext::GetName() const { return info_ ? info_->Name : CString(); }
CString CContext::GetGroup() const { return info_ ? info_->Group : CString(); }
CString CContext::GetProfileDirectory() const {
  return info_ ? info_->ProfileDirectory : CString();
}
CString CContext::GetCertificateStorageDirectory() const {
  return info_ ? info_->CertificateStorageDirectory : CString();
}
CString CContext::GetInstanceCertificateFileSpec() const {
  return info_ ? info_->InstanceCertificateFileSpec : CString();
}
CString CContext::GetCrlFileSpec() const { return info_ ? info_->CrlFileSpec : CString(); }
CString CContext::GetInstanceCertificatePrivateKeyFileSpec() const {
  return info_ ? info_->InstanceCertificatePrivateKeyFileSpec : CString();
}
CString CContext::GetTrustFileSpec() const { return info_ ? info_->TrustFileSpec : CString(); }
std::vector<CString> CContext::GetInstanceCertificateFriendlyNames() const {
  return info_ ? info_->InstanceCertificateFriendlyNames : std::vector<CString>();
}
tovssl::CKeyPair::seed_security_t CContext::GetKeySeedSecurity() const {
  return info_ ? info_->KeySeedSecurity : 2048;
}

ContextHandle CreateContext(std::uint32_t featureId, std::uint32_t index) {
  FeatureList features;
  GetFeatures(features);
  for (const std::shared_ptr<const Feature>& feature : features) {
    if (feature->Id == featureId) return std::make_unique<CContext>(*feature, index);
  }
  return nullptr;
}

}  // namespace tovcert::store
