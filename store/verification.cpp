#include "store/verification.h"

#include <utility>

#include "descriptors/certificate.h"
#include "instance/cert_instance.h"
#include "instance/password_callback_internal.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "store/certificate_check.h"
#include "store/generation_internal.h"
#include "store/replacement_internal.h"
#include "store/verification_internal.h"

namespace tovcert::store {

namespace {

// Reads the store's key file with the callback's password.
tovssl::pem_data_t ReadKeyFile(const ContextHandle& context,
                               const RetrieveInstancePasswordCb& callback) {
  return _ReadKeyFile(context->GetInstanceCertificatePrivateKeyFileSpec(), context->GetId(), callback);
}

}  // namespace

std::uint32_t VerifyCode(VerifyStatus status) {
  switch (status) {
    case VerifyStatus::kPassed:
    case VerifyStatus::kNotYetValid:  // the codes do not look at the beginning of validity
      return kVerifyPassed;
    case VerifyStatus::kExpired: return kVerifyExpired;
    case VerifyStatus::kBadSignature: return kVerifyBadSignature;
    case VerifyStatus::kKeyMismatch: return kVerifyKeyMismatch;
    case VerifyStatus::kNotSupported:
    case VerifyStatus::kNoPrivateKey:
    case VerifyStatus::kNoCertificate:
      break;
  }
  return kVerifyNothingToTest;
}

std::uint32_t _VerifyCertificate(const tovssl::CCertificate& certificate) {
  return VerifyCode(CheckCertificate(certificate));
}

VerifyStatus CheckInstanceCertificate(const ContextHandle& context, tovwin::CString& text,
                                      RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return VerifyStatus::kNotSupported;
  tovssl::pem_data_t keyFile = ReadKeyFile(context, callback);
  if (keyFile.privateKeys.empty()) return VerifyStatus::kNoPrivateKey;
  const tovssl::pem_data_t certificateFile(context->GetInstanceCertificateFileSpec(), "");
  if (certificateFile.certificates.empty()) return VerifyStatus::kNoCertificate;
  const tovssl::CCertificate& first = certificateFile.certificates.front();
  tovcert::CCertificate summary;
  summary.InitializeFromCert(first);
  text = summary.GeneralExtraText.IsEmpty() ? summary.Name : summary.GeneralExtraText;
  const VerifyStatus status = CheckCertificate(first);
  if (status != VerifyStatus::kPassed && status != VerifyStatus::kNotYetValid) return status;
  // The first key is the one the store uses, as its key type says.
  tovssl::CKeyPair keyPair;
  keyPair.SetPrivateKey(std::move(keyFile.privateKeys.front()));
  if (!tovssl::IsCertificateForKey(first, keyPair)) return VerifyStatus::kKeyMismatch;
  return status;
}

std::uint32_t VerifyInstance(const ContextHandle& context, tovwin::CString& text,
                             RetrieveInstancePasswordCb callback) {
  return VerifyCode(CheckInstanceCertificate(context, text, std::move(callback)));
}

KeyType GetInstanceKeyType(const ContextHandle& context, RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return KeyType::kNone;
  tovssl::pem_data_t keyFile = ReadKeyFile(context, callback);
  if (keyFile.privateKeys.empty()) return KeyType::kNone;
  tovssl::CKeyPair keyPair;
  keyPair.SetPrivateKey(std::move(keyFile.privateKeys.front()));
  switch (keyPair.GetPrivateKeyType()) {
    case tovssl::CKeyPair::kRsa: return KeyType::kRsa;
    case tovssl::CKeyPair::kEc: return KeyType::kEc;
    default: return KeyType::kOther;
  }
}

std::uint32_t GetPrivateKeyType(const ContextHandle& context, RetrieveInstancePasswordCb callback) {
  return static_cast<std::uint32_t>(GetInstanceKeyType(context, std::move(callback)));
}

bool RemoveInstanceCertificate(const ContextHandle& context, RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return false;
  const tovwin::CString storageDirectory = context->GetCertificateStorageDirectory();
  const tovwin::CString stem = StemOf(context->GetInstanceCertificateFileSpec());
  // An interrupted replacement is recovered first, so that its copies are
  // not taken for the store's files; whatever it kept that could not be
  // put back goes with the store.
  const Replacement exclusive(storageDirectory, stem);
  // Another process's replacement is running and did not end in time:
  // its files are not taken from under it.
  if (exclusive.TimedOut()) return false;
  DiscardReplacement(storageDirectory, stem);
  CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
  return instance.Remove();
}

}  // namespace tovcert::store
