#include "store/ca_issued.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "instance/cert_instance.h"
#include "instance/password_callback_internal.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "store/replacement_internal.h"
#include "store/generation_internal.h"

namespace tovcert::store {

namespace {

bool Supported(const ContextHandle& context) {
  return context && context->GetSupportsInstanceCertificate();
}

// ReadStoreKey reads the first private key of the store's key file as the
// store's key installer reads it: an encrypted file with the callback's
// password for the feature (asked only when the file exists), an
// unencrypted one without. Empty when no key opens.
tovssl::CKeyPair ReadStoreKey(const ContextHandle& context,
                              const RetrieveInstancePasswordCb& callback) {
  const tovwin::CString keyFileSpec = context->GetInstanceCertificatePrivateKeyFileSpec();
  tovssl::CKeyPair keyPair;
  if (!tovplatform::FileExists(keyFileSpec)) return keyPair;
  std::vector<tovssl::CScopedEvpKey> keys;
  if (context->GetIsPrivateKeyEncrypted()) {
    keys = std::move(_ReadKeyFile(keyFileSpec, context->GetId(), callback).privateKeys);
  } else {
    keys = std::move(tovssl::pem_data_t(keyFileSpec).privateKeys);
  }
  if (!keys.empty()) keyPair.SetPrivateKey(std::move(keys.front()));
  return keyPair;
}

}  // namespace

RequestStatus CreateInstanceCertificateRequest(const ContextHandle& context,
                                               tovssl::CCertificateRequest& request,
                                               RetrieveInstancePasswordCb callback) {
  if (!Supported(context)) return RequestStatus::kNotSupported;
  const tovssl::CKeyPair keyPair = ReadStoreKey(context, callback);
  if (!keyPair.HasPrivateKey()) return RequestStatus::kNoPrivateKey;
  // The instance the store's generation builds names the certificate; its
  // key installer is not used here.
  const CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  instance._GetCertificateNames(general, subject);
  tovssl::CCertificateRequest made;
  if (!made.CreateSha256(general, subject, keyPair)) return RequestStatus::kFailed;
  request = std::move(made);
  return RequestStatus::kCreated;
}

namespace {

// ReadAccepted makes the checks of AcceptInstanceCertificate: on kAccepted
// `file` is what the certificate file would hold, the certificate for the
// key first and the rest of the offered file after it.
AcceptStatus ReadAccepted(const ContextHandle& context, const tovwin::CString& path,
                          RetrieveInstancePasswordCb callback, std::vector<tovssl::CCertificate>& file) {
  if (!Supported(context)) return AcceptStatus::kNotSupported;

  std::vector<tovssl::CCertificate> offered;
  switch (tovssl::ReadCertificateFile(path, offered)) {
    case tovssl::CertificateFileStatus::kRead: break;
    case tovssl::CertificateFileStatus::kUnreadable: return AcceptStatus::kUnreadable;
    case tovssl::CertificateFileStatus::kNoCertificate: return AcceptStatus::kNoCertificate;
    case tovssl::CertificateFileStatus::kDamaged: return AcceptStatus::kDamaged;
  }

  const tovssl::CKeyPair keyPair = ReadStoreKey(context, callback);
  if (!keyPair.HasPrivateKey()) return AcceptStatus::kNoPrivateKey;

  std::size_t leafAt = 0;
  while (leafAt < offered.size() && !tovssl::IsCertificateForKey(offered[leafAt], keyPair)) {
    ++leafAt;
  }
  if (leafAt == offered.size()) return AcceptStatus::kKeyMismatch;
  const tovssl::CCertificate& leaf = offered[leafAt];
  if (leaf.IsExpired()) return AcceptStatus::kExpired;
  if (tovssl::IsNotYetValid(leaf)) return AcceptStatus::kNotYetValid;
  std::vector<tovssl::CCertificate> ordered = {leaf};
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (i != leafAt) ordered.push_back(offered[i]);
  }
  // The offered file was read within the readers' limit, but DER or
  // PKCS#7 grows by more than a third as the PEM the store keeps: a
  // certificate file that the store could not read back is never written.
  std::size_t size = 0;
  if (!tovssl::CCertificate::PEMListSize(ordered, size)) return AcceptStatus::kDamaged;
  if (size > tovssl::kMaxInputSize) return AcceptStatus::kTooLarge;
  file = std::move(ordered);
  return AcceptStatus::kAccepted;
}

}  // namespace

AcceptStatus CheckAcceptInstanceCertificate(const ContextHandle& context, const tovwin::CString& path,
                                            RetrieveInstancePasswordCb callback, tovssl::CCertificate* accepted) {
  std::vector<tovssl::CCertificate> file;
  const AcceptStatus status = ReadAccepted(context, path, std::move(callback), file);
  if (status == AcceptStatus::kAccepted && accepted != nullptr) *accepted = file.front();
  return status;
}

AcceptStatus AcceptInstanceCertificate(const ContextHandle& context, const tovwin::CString& path,
                                       RetrieveInstancePasswordCb callback,
                                       tovssl::CCertificate* accepted, tovwin::CString* kept) {
  std::vector<tovssl::CCertificate> file;
  const AcceptStatus checked = ReadAccepted(context, path, std::move(callback), file);
  if (checked != AcceptStatus::kAccepted) return checked;
  const tovssl::CCertificate leaf = file.front();

  // The key stays; the certificate file is replaced in one rename, so it
  // never leaves the store's key alone, and the CRL, which belongs to the
  // old certificate, goes. Both old files are kept aside until then.
  const tovwin::CString storageDirectory = context->GetCertificateStorageDirectory();
  const tovwin::CString certificateFileSpec = context->GetInstanceCertificateFileSpec();
  const tovwin::CString crlFileSpec = context->GetCrlFileSpec();
  Replacement replacement(storageDirectory, StemOf(certificateFileSpec));
  if (!replacement.Ready()) {
    if (kept != nullptr) *kept = replacement.GetKeptBackup();
    return replacement.GetKeptBackup().IsEmpty() ? AcceptStatus::kBackupFailed
                                                 : AcceptStatus::kRestoreFailed;
  }
  if (!replacement.Protect(certificateFileSpec) || !replacement.Protect(crlFileSpec) ||
      !replacement.Begin()) {
    return AcceptStatus::kBackupFailed;
  }
  bool written = false;
  try {
    written = tovssl::CCertificate::ExportPEMList(certificateFileSpec, file) &&
              (!tovplatform::FileExistsNoFollow(crlFileSpec) || tovplatform::FileDelete(crlFileSpec));
  } catch (...) {
    // Whatever failed, the old files are put back below.
  }
  if (!written || !replacement.Commit()) {
    if (replacement.Rollback()) return AcceptStatus::kWriteFailed;
    if (kept != nullptr) *kept = replacement.GetKeptBackup();
    return AcceptStatus::kRestoreFailed;
  }
  if (accepted != nullptr) *accepted = leaf;
  return AcceptStatus::kAccepted;
}

CertificateOrigin GetInstanceCertificateOrigin(const ContextHandle& context,
                                               tovssl::CCertificate* certificate) {
  if (!Supported(context)) return CertificateOrigin::kNone;
  tovssl::pem_data_t file(context->GetInstanceCertificateFileSpec(), "");
  if (file.certificates.empty()) return CertificateOrigin::kNone;
  const tovssl::CCertificate& first = file.certificates.front();
  const CertificateOrigin origin =
      first.IsSelfSigned() ? CertificateOrigin::kSelfSigned : CertificateOrigin::kCaIssued;
  if (certificate != nullptr) *certificate = first;
  return origin;
}

}  // namespace tovcert::store
