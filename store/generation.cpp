/*
 * Makes sure a feature store holds an instance certificate, for one store or for all of them in
 * turn. GenerateInstanceCertificate screens the context, takes the replacement guard on its
 * storage directory, has _CreateCertInstanceInfo turn the context into a record of paths and a key
 * installer, and leaves the work on the files to CCertInstance. Install walks features and
 * instance indexes and sends each context down that same path, so the guard is taken and released
 * store by store.
 */
#include "store/generation.h"

#include <memory>
#include <utility>

#include "instance/cert_instance.h"
#include "instance/private_key_installer.h"
#include "platform/ssl/certificate.h"
#include "store/feature.h"
#include "store/feature_list.h"
#include "store/generation_internal.h"
#include "store/replacement_internal.h"

namespace tovcert::store {

void DefaultRetrieveInstancePasswordCb(std::uint32_t featureId, libsecure::CPassword& password) {
  libsecure::GetKeyProvider()->RetrieveInstancePassword(featureId, password);
}

void GetPassword(const ContextHandle& context, libsecure::CPassword& password) {
  if (!context) return;
  DefaultRetrieveInstancePasswordCb(context->GetId(), password);
}

std::unique_ptr<CCertInstance::cert_instance_info_t> _CreateCertInstanceInfo(
    const ContextHandle& context, RetrieveInstancePasswordCb callback) {
  if (!context) return nullptr;
  auto info = std::make_unique<CCertInstance::cert_instance_info_t>();
  info->IsLocal = context->GetIsLocal();
  info->Group = context->GetGroup();
  info->Name = context->GetName();
  info->ProfileDirectory = context->GetProfileDirectory();
  info->Extension = ".pem";
  info->CertificateFileSpec = context->GetInstanceCertificateFileSpec();
  info->CrlFileSpec = context->GetCrlFileSpec();
  info->StorageDirectory = context->GetCertificateStorageDirectory();
  const tovwin::CString keyFileSpec = context->GetInstanceCertificatePrivateKeyFileSpec();
  // Only the encrypted installer is given the callback and the feature id; on the other branch the
  // callback is dropped, so an empty one does no harm there.
  if (context->GetIsPrivateKeyEncrypted()) {
    info->KeyInstaller = std::make_unique<FilePemPrivateKeyInstaller>(
        keyFileSpec, context->GetId(), std::move(callback));
  } else {
    info->KeyInstaller = std::make_unique<UnencryptedFilePemPrivateKeyInstaller>(keyFileSpec);
  }
  return info;
}

bool GenerateInstanceCertificate(const ContextHandle& context, std::uint32_t lifespanSeconds,
                                 RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return false;
  // Held while the store is looked at and written, so that a replacement
  // of it is either finished or undone first, never seen half done.
  const Replacement exclusive(context->GetCertificateStorageDirectory(),
                              StemOf(context->GetInstanceCertificateFileSpec()));
  if (!exclusive.Ready()) return false;
  // Declared after the guard and therefore destroyed before it, so the directory stays held for
  // the instance's whole life.
  CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
  const tovssl::CKeyPair::seed_security_t seedSecurity = context->GetKeySeedSecurity();
  // Being const, the pointer cannot be taken over by Install; the certificate is freed on return
  // and the caller gets just the bool.
  const auto certificate = std::make_unique<tovssl::CCertificate>();
  return instance.Install(lifespanSeconds, certificate, seedSecurity);
}

void Install(RetrieveInstancePasswordCb callback) {
  FeatureList features;
  GetFeatures(features);
  for (const auto& feature : features) {
    // Creating the context lays the store's directories out, also for a
    // feature that has no instance certificate.
    const ContextHandle first = CreateContext(feature->Id, 0);
    if (!feature->SupportsInstanceCertificate) continue;
    const std::size_t names = feature->InstanceCertificateFriendlyNames.size();
    // Three friendly names give the indexes 0, 1 and 2; no names still give index 0. The callback
    // is copied for each of them, since moving it would leave the later stores with an empty one.
    const std::uint32_t count = names == 0 ? 1 : static_cast<std::uint32_t>(names);
    for (std::uint32_t index = 0; index < count; ++index) {
      const ContextHandle context = CreateContext(feature->Id, index);
      // Install ignores the failure of a single store, so that the others
      // are still made.
      (void)GenerateInstanceCertificate(context, GetDefaultLifespanSeconds(), callback);
    }
  }
}

}  // namespace tovcert::store
