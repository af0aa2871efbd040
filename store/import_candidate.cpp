#include "store/import_candidate.h"

#include "platform/ssl/certificate_key_file.h"
#include "store/certificate_check.h"

namespace tovcert::store {

namespace {

ImportStatus Judged(const tovssl::CCertificate& certificate) {
  switch (CheckCertificate(certificate)) {
    case VerifyStatus::kExpired: return ImportStatus::kExpired;
    case VerifyStatus::kBadSignature: return ImportStatus::kBadSignature;
    case VerifyStatus::kNotYetValid: return ImportStatus::kNotYetValid;
    default: return ImportStatus::kOk;  // kPassed: the test answers nothing else
  }
}

}  // namespace

import_candidate_t ReadImportFile(const tovwin::CString& path) {
  import_candidate_t candidate;
  switch (tovssl::ReadCertificateKeyFile(path, candidate.certificate, candidate.keyPair)) {
    case tovssl::CertificateKeyFileStatus::kRead:
      candidate.status = Judged(candidate.certificate);
      break;
    case tovssl::CertificateKeyFileStatus::kUnreadable:
      candidate.status = ImportStatus::kUnreadable;
      break;
    case tovssl::CertificateKeyFileStatus::kNoCertificate:
      candidate.status = ImportStatus::kNoCertificate;
      break;
    case tovssl::CertificateKeyFileStatus::kDerCertificate:
      candidate.status = ImportStatus::kDerCertificate;
      break;
    case tovssl::CertificateKeyFileStatus::kNoPrivateKey:
      candidate.status = ImportStatus::kNoPrivateKey;
      break;
    case tovssl::CertificateKeyFileStatus::kEncryptedKey:
      candidate.status = ImportStatus::kEncryptedKey;
      break;
    case tovssl::CertificateKeyFileStatus::kKeyMismatch:
      candidate.status = ImportStatus::kKeyMismatch;
      break;
  }
  return candidate;
}

}  // namespace tovcert::store
