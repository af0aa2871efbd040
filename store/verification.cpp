#include "store/verification.h"

#include <utility>

#include "descriptors/certificate.h"
#include "instance/cert_instance.h"
#include "instance/password_callback_internal.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "store/generation_internal.h"
#include "store/verification_internal.h"

namespace tovcert::store {

namespace {

// Reads the store's key file with the callback's password.
tovssl::pem_data_t ReadKeyFile(const ContextHandle& context,
                               const RetrieveInstancePasswordCb& callback) {
  return _ReadKeyFile(context->GetInstanceCertificatePrivateKeyFileSpec(), context->GetId(), callback);
}

}  // namespace

std::uint32_t _VerifyCertificate(const tovssl::CCertificate& certificate) {
  if (certificate.IsExpired()) return kVerifyExpired;
  if (!certificate.IsSelfSigned()) return kVerifyPassed;
  return certificate.IsSignatureValid(certificate.GetPublicKey()) ? kVerifyPassed
                                                                  : kVerifyBadSignature;
}

std::uint32_t VerifyInstance(const ContextHandle& context, tovwin::CString& text,
                             RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return kVerifyNothingToTest;
  if (ReadKeyFile(context, callback).privateKeys.empty()) return kVerifyNothingToTest;
  const tovssl::pem_data_t certificateFile(context->GetInstanceCertificateFileSpec(), "");
  if (certificateFile.certificates.empty()) return kVerifyNothingToTest;
  const tovssl::CCertificate& first = certificateFile.certificates.front();
  tovcert::CCertificate summary;
  summary.InitializeFromCert(first);
  text = summary.GeneralExtraText.IsEmpty() ? summary.Name : summary.GeneralExtraText;
  return _VerifyCertificate(first);
}

std::uint32_t GetPrivateKeyType(const ContextHandle& context, RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return 0;
  tovssl::pem_data_t keyFile = ReadKeyFile(context, callback);
  if (keyFile.privateKeys.empty()) return 0;
  tovssl::CKeyPair keyPair;
  keyPair.SetPrivateKey(std::move(keyFile.privateKeys.front()));
  switch (keyPair.GetPrivateKeyType()) {
    case 1: return 1;
    case 2: return 2;
    default: return 3;
  }
}

bool RemoveInstanceCertificate(const ContextHandle& context, RetrieveInstancePasswordCb callback) {
  if (!context || !context->GetSupportsInstanceCertificate()) return false;
  CCertInstance instance(_CreateCertInstanceInfo(context, std::move(callback)));
  return instance.Remove();
}

}  // namespace tovcert::store
