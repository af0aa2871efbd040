/*
 * Turns the files offered for import into one candidate, without touching a store. The three
 * readers differ in the file forms they take, but share one pattern: a platform reader delivers
 * certificate, key and chain, its failure is translated into an ImportStatus, and only a matching
 * pair goes on to Judged for its dates and signature. A problem with the files therefore hides one
 * with the certificate: an expired certificate with the wrong key is reported as kKeyMismatch.
 */
#include "store/import_candidate.h"

#include <utility>
#include <vector>

#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/certificate_key_file.h"
#include "platform/ssl/pkcs12_file.h"
#include "platform/ssl/private_key_file.h"
#include "store/certificate_check.h"

namespace tovcert::store {

namespace {

// Runs last, on a certificate whose key has been found. Its answer changes only the status: the
// candidate keeps certificate and key, so CanInstall stays true for an expired one.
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
  // The reader fills the candidate's own members, so on a failure they hold whatever it had
  // delivered by then. The switch has no default: a status without a case would leave the initial
  // kUnreadable, never kOk.
  switch (tovssl::ReadCertificateKeyFile(path, candidate.certificate, candidate.keyPair,
                                         &candidate.chain)) {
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

import_candidate_t ReadPkcs12ImportFile(const tovwin::CString& path,
                                        const tovplatform::SecretText& password) {
  import_candidate_t candidate;
  // Unlike the PEM form, this one has separate answers for a password that does not open the file
  // and for protection that is refused, so a caller can ask for the password again only where that
  // helps.
  switch (tovssl::ReadPkcs12File(path, password.str(), candidate.certificate, candidate.keyPair,
                                 candidate.chain)) {
    case tovssl::Pkcs12FileStatus::kRead:
      candidate.status = Judged(candidate.certificate);
      break;
    case tovssl::Pkcs12FileStatus::kUnreadable:
      candidate.status = ImportStatus::kUnreadable;
      break;
    case tovssl::Pkcs12FileStatus::kNotPkcs12:
      candidate.status = ImportStatus::kNotPkcs12;
      break;
    case tovssl::Pkcs12FileStatus::kWrongPassword:
      candidate.status = ImportStatus::kWrongPassword;
      break;
    case tovssl::Pkcs12FileStatus::kUnsupported:
      candidate.status = ImportStatus::kUnsupportedProtection;
      break;
    case tovssl::Pkcs12FileStatus::kNoCertificate:
      candidate.status = ImportStatus::kNoCertificate;
      break;
    case tovssl::Pkcs12FileStatus::kNoPrivateKey:
      candidate.status = ImportStatus::kNoPrivateKey;
      break;
    case tovssl::Pkcs12FileStatus::kKeyMismatch:
      candidate.status = ImportStatus::kKeyMismatch;
      break;
  }
  return candidate;
}

import_candidate_t ReadCertificateAndKeyFiles(const tovwin::CString& certificatePath,
                                              const tovwin::CString& keyPath,
                                              const tovplatform::SecretText& keyPassword) {
  // Starts out as kUnreadable with no key, so each early return below has only to name its reason.
  import_candidate_t candidate;
  std::vector<tovssl::CCertificate> certificates;
  switch (tovssl::ReadCertificateFile(certificatePath, certificates)) {
    case tovssl::CertificateFileStatus::kRead:
      break;
    case tovssl::CertificateFileStatus::kUnreadable:
      candidate.status = ImportStatus::kUnreadable;
      return candidate;
    case tovssl::CertificateFileStatus::kNoCertificate:
    // ImportStatus has no value for a damaged certificate file, so it is reported like one without
    // a certificate.
    case tovssl::CertificateFileStatus::kDamaged:
      candidate.status = ImportStatus::kNoCertificate;
      return candidate;
  }
  // Relies on kRead meaning at least one certificate; front() and begin() + 1 are undefined on an
  // empty list. With three certificates the first is imported and the other two become the chain,
  // in file order.
  candidate.certificate = certificates.front();
  candidate.chain.assign(certificates.begin() + 1, certificates.end());
  // Kept apart from the candidate until it is known to fit, because CanInstall looks at the key
  // and not at the status: a foreign key stored early would make a mismatched pair installable.
  tovssl::CKeyPair key;
  switch (tovssl::ReadPrivateKeyFile(keyPath, keyPassword.str(), key)) {
    case tovssl::PrivateKeyFileStatus::kRead:
      break;
    // The same status as for the certificate file, but here candidate.certificate is already set,
    // which tells the two cases apart.
    case tovssl::PrivateKeyFileStatus::kUnreadable:
      candidate.status = ImportStatus::kUnreadable;
      return candidate;
    case tovssl::PrivateKeyFileStatus::kNoKey:
      candidate.status = ImportStatus::kNoPrivateKey;
      return candidate;
    case tovssl::PrivateKeyFileStatus::kEncryptedKey:
      candidate.status = ImportStatus::kEncryptedKey;
      return candidate;
  }
  if (!tovssl::IsCertificateForKey(candidate.certificate, key)) {
    candidate.status = ImportStatus::kKeyMismatch;
    return candidate;
  }
  // The pair is proven to match, so the key is handed over, and the candidate can be installed
  // from here on whatever Judged answers.
  candidate.keyPair = std::move(key);
  candidate.status = Judged(candidate.certificate);
  return candidate;
}

}  // namespace tovcert::store
