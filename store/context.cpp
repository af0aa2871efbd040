#include "store/context.h"

#include "platform/files.h"
#include "platform/path.h"
#include "store/feature_list.h"
#include "store/replacement_internal.h"
#include "store/store_directory.h"

namespace tovcert::store {

namespace {

using tovwin::CString;

// StoreDirectory is D for `group` and `name`, below the base directory
// `base`.
CString StoreDirectory(const CString& base, const CString& group, const CString& name) {
  std::string dir = base.str();
  if (!group.IsEmpty()) dir = tovplatform::JoinPath(dir, group.str() + '/');
  return CString(tovplatform::JoinPath(dir, name.str() + '/'));
}

CString FileStem(const CString& group, const CString& name, std::uint32_t index) {
  CString stem = group;
  if (!stem.IsEmpty()) stem += '_';
  if (!name.IsEmpty()) stem += name;
  if (index != 0) stem.AppendFormat("_%u", index);
  return stem;
}

// StoreFile is a file of the storage directory `storage`: the stem
// followed by `tail`.
CString StoreFile(const CString& storage, const CString& stem, const char* tail) {
  CString path;
  path.Format("%s%s%s", storage.c_str(), stem.c_str(), tail);
  return path;
}

}  // namespace

CContext::CContext(const Feature& feature, std::uint32_t index)
    : info_(_CreateContextInfo(feature, index)) {}

CContext::CContext(const Feature& feature, std::uint32_t index, LookOnly)
    : info_(_CreateContextInfo(feature, index, false)) {}

CContext::CContext(const CString& group, const CString& name, std::uint32_t id,
                   std::uint32_t index)
    : info_(_CreateContextInfo(Feature(group, name, id), index)) {}

CContext::CContext(CContext&& other) noexcept = default;
CContext& CContext::operator=(CContext&& other) noexcept = default;
CContext::~CContext() = default;

std::unique_ptr<CContext::context_info_t> CContext::_CreateContextInfo(const Feature& feature,
                                                                       std::uint32_t index, bool create) {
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

  // The base directory is read once, so that every path of the record
  // lies below the same one. The directories are checked from the base
  // down, each before anything is made in it.
  const CString& group = feature.Group;
  const CString& name = feature.Name;
  const CString base = GetBaseCertDirectory();
  info->ProfileDirectory = StoreDirectory(base, group, name);
  info->CertificateStorageDirectory = CString(tovplatform::JoinPath(info->ProfileDirectory.view(), "certs/"));
  std::vector<CString> levels = {base};
  if (!group.IsEmpty()) levels.emplace_back(tovplatform::JoinPath(base.str(), group.str() + '/'));
  levels.push_back(info->ProfileDirectory);
  levels.push_back(info->CertificateStorageDirectory);
  // A directory that cannot be made is not reported here: it surfaces
  // when the store's files are used.
  info->Directories = CheckDirectories(levels, create);
  if (info->Directories.Refused()) {
    info->ProfileDirectory.Empty();
    info->CertificateStorageDirectory.Empty();
    return info;
  }

  const CString& storage = info->CertificateStorageDirectory;
  const CString stem = FileStem(group, name, index);
  info->InstanceCertificateFileSpec = StoreFile(storage, stem, ".PEM");
  info->CrlFileSpec = StoreFile(storage, stem, ".CRL");
  info->InstanceCertificatePrivateKeyFileSpec = StoreFile(storage, stem, "_private_key.PEM");
  info->TrustFileSpec = StoreFile(storage, stem, "_trust_store.PEM");
  // Every operation on the store starts from a context: a replacement of
  // its files that a crash interrupted is undone (or finished) here,
  // before anything reads them. One that is running holds the lock and is
  // left to finish; nothing is reported (the replacing operations, which
  // wait for the lock, report what they cannot recover).
  if (create) (void)RecoverReplacement(storage, stem, false);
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
DirectoryCheck CContext::GetDirectoryCheck() const { return info_ ? info_->Directories : DirectoryCheck(); }

ContextHandle CreateContext(std::uint32_t featureId, std::uint32_t index) {
  return CreateContext(featureId, index, nullptr);
}

namespace {

ContextHandle MakeContext(std::uint32_t featureId, std::uint32_t index, DirectoryCheck* refusal, bool create) {
  if (refusal != nullptr) *refusal = DirectoryCheck();
  FeatureList features;
  GetFeatures(features);
  for (const std::shared_ptr<const Feature>& feature : features) {
    if (feature->Id != featureId) continue;
    auto context = create ? std::make_unique<CContext>(*feature, index)
                          : std::make_unique<CContext>(*feature, index, CContext::LookOnly{});
    const DirectoryCheck check = context->GetDirectoryCheck();
    if (!check.Refused()) return context;
    if (refusal != nullptr) *refusal = check;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

ContextHandle CreateContext(std::uint32_t featureId, std::uint32_t index, DirectoryCheck* refusal) {
  return MakeContext(featureId, index, refusal, true);
}

ContextHandle OpenContext(std::uint32_t featureId, std::uint32_t index, DirectoryCheck* refusal) {
  return MakeContext(featureId, index, refusal, false);
}

}  // namespace tovcert::store
