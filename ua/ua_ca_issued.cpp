#include "ua/ua_ca_issued.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "instance/certificate_files_internal.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pkcs12_file.h"
#include "store/replacement_internal.h"
#include "ua/ua_key_installer_internal.h"

namespace tovcert::ua {

namespace {

constexpr mode_t kCertificateFileMode = 0644;

// StoredKey decodes the key the key provider keeps for the instance; empty
// when there is none or it does not open.
tovssl::CKeyPair StoredKey(const CUACertInstance& instance) {
  tovssl::CKeyPair keyPair;
  if (UAPrivateKeyInstaller(instance.KeyName).LoadPrivateKey(keyPair) != libsecure::KeyPresence::kPresent) {
    return tovssl::CKeyPair();
  }
  return keyPair;
}

// ReadOffered reads the certificates of the file the CA handed over. Of a
// PKCS#12 file only the certificates are taken; its key, if any, goes with
// this call.
UAAcceptStatus ReadOffered(const tovwin::CString& path, const tovplatform::SecretText* password,
                           std::vector<tovssl::CCertificate>& offered) {
  if (password == nullptr) {
    switch (tovssl::ReadCertificateFile(path, offered)) {
      case tovssl::CertificateFileStatus::kRead: return UAAcceptStatus::kAccepted;
      case tovssl::CertificateFileStatus::kUnreadable: return UAAcceptStatus::kUnreadable;
      case tovssl::CertificateFileStatus::kNoCertificate: return UAAcceptStatus::kNoCertificate;
      case tovssl::CertificateFileStatus::kDamaged: return UAAcceptStatus::kDamaged;
    }
    return UAAcceptStatus::kUnreadable;
  }
  tovssl::CCertificate first;
  tovssl::CKeyPair ignored;
  std::vector<tovssl::CCertificate> chain;
  switch (tovssl::ReadPkcs12File(path, password->str(), first, ignored, chain)) {
    case tovssl::Pkcs12FileStatus::kRead:
    case tovssl::Pkcs12FileStatus::kNoPrivateKey:
    case tovssl::Pkcs12FileStatus::kKeyMismatch: break;
    case tovssl::Pkcs12FileStatus::kUnreadable: return UAAcceptStatus::kUnreadable;
    case tovssl::Pkcs12FileStatus::kNotPkcs12: return UAAcceptStatus::kNotPkcs12;
    case tovssl::Pkcs12FileStatus::kWrongPassword: return UAAcceptStatus::kWrongPassword;
    case tovssl::Pkcs12FileStatus::kUnsupported: return UAAcceptStatus::kUnsupported;
    case tovssl::Pkcs12FileStatus::kNoCertificate: return UAAcceptStatus::kNoCertificate;
  }
  offered.clear();
  offered.push_back(std::move(first));
  for (tovssl::CCertificate& certificate : chain) offered.push_back(std::move(certificate));
  return UAAcceptStatus::kAccepted;
}

// LeafFor is the position of the first offered certificate for `keyPair`,
// or offered.size().
std::size_t LeafFor(const std::vector<tovssl::CCertificate>& offered, const tovssl::CKeyPair& keyPair) {
  std::size_t at = 0;
  while (at < offered.size() && !tovssl::IsCertificateForKey(offered[at], keyPair)) ++at;
  return at;
}

// Vet runs the checks of an accept, in their order, and on kAccepted
// leaves in `file` what the certificate file would hold: the instance's
// certificate first, its issuers after it, as OPC UA sends a chain. It
// reads the file and the stored key, and writes nothing.
UAAcceptStatus Vet(const CUACertInstance& instance, const tovwin::CString& path,
                   const tovplatform::SecretText* pkcs12Password, std::vector<tovssl::CCertificate>& file) {
  if (instance.CheckDirectories(false).Refused()) return UAAcceptStatus::kUntrustedDirectory;

  std::vector<tovssl::CCertificate> offered;
  const UAAcceptStatus read = ReadOffered(path, pkcs12Password, offered);
  if (read != UAAcceptStatus::kAccepted) return read;

  const tovssl::CKeyPair keyPair = StoredKey(instance);
  if (!keyPair.HasPrivateKey()) return UAAcceptStatus::kNoPrivateKey;
  const std::size_t leafAt = LeafFor(offered, keyPair);
  if (leafAt == offered.size()) return UAAcceptStatus::kKeyMismatch;
  const tovssl::CCertificate& leaf = offered[leafAt];
  tovssl::certificateinfo_t general;
  leaf.GetGeneral(general);
  if (general.URI.IsEmpty() || general.URI != instance._BuildUri()) return UAAcceptStatus::kUriMismatch;
  if (leaf.IsExpired()) return UAAcceptStatus::kExpired;
  if (tovssl::IsNotYetValid(leaf)) return UAAcceptStatus::kNotYetValid;

  file.assign(1, leaf);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (i != leafAt) file.push_back(offered[i]);
  }
  return UAAcceptStatus::kAccepted;
}

}  // namespace

UARequestStatus CreateUACertificateRequest(const CUACertInstance& instance, tovssl::CCertificateRequest& request) {
  if (instance.CheckDirectories(false).Refused()) return UARequestStatus::kUntrustedDirectory;
  const tovssl::CKeyPair keyPair = StoredKey(instance);
  if (!keyPair.HasPrivateKey()) return UARequestStatus::kNoPrivateKey;
  tovssl::certificateinfo_t general;
  tovssl::commoninfo_t subject;
  instance._GetCertificateNames(general, subject);
  tovssl::CCertificateRequest made;
  if (!made.CreateSha256(general, subject, keyPair)) return UARequestStatus::kFailed;
  request = std::move(made);
  return UARequestStatus::kCreated;
}

UAAcceptStatus CheckUAAcceptCertificate(const CUACertInstance& instance, const tovwin::CString& path,
                                        const tovplatform::SecretText* pkcs12Password,
                                        tovssl::CCertificate* accepted) {
  std::vector<tovssl::CCertificate> file;
  const UAAcceptStatus vetted = Vet(instance, path, pkcs12Password, file);
  if (vetted == UAAcceptStatus::kAccepted && accepted != nullptr) *accepted = file.front();
  return vetted;
}

UAAcceptStatus AcceptUACertificate(const char* name, const tovwin::CString& path,
                                   const tovplatform::SecretText* pkcs12Password, tovssl::CCertificate* accepted,
                                   tovwin::CString* kept) {
  // Making the instance undoes (or finishes) a replacement that a crash
  // interrupted, unless one is running.
  const CUACertInstance instance(name);
  std::vector<tovssl::CCertificate> file;
  const UAAcceptStatus vetted = Vet(instance, path, pkcs12Password, file);
  if (vetted != UAAcceptStatus::kAccepted) return vetted;
  const tovssl::CCertificate leaf = file.front();
  std::string bytes;
  if (!tovssl::EncodeCertificateFile(file, false, bytes)) return UAAcceptStatus::kDamaged;

  store::Replacement replacement(instance.CertificateDirectory, store::StemOf(instance.CertificateFileSpec));
  if (!replacement.Ready()) {
    // An earlier replacement that could not be undone keeps its old files
    // aside; nothing starts over them.
    if (replacement.GetKeptBackup().IsEmpty()) return UAAcceptStatus::kBackupFailed;
    if (kept != nullptr) *kept = replacement.GetKeptBackup();
    return UAAcceptStatus::kRestoreFailed;
  }
  // Looked at again under the lock: another process may have replaced the
  // key meanwhile.
  if (!tovssl::IsCertificateForKey(leaf, StoredKey(instance))) return UAAcceptStatus::kKeyMismatch;

  if (!replacement.Protect(instance.CertificateFileSpec) || !replacement.Protect(instance.CrlFileSpec) ||
      !replacement.Begin()) {
    return UAAcceptStatus::kBackupFailed;
  }
  bool written = false;
  try {
    // The key stays; the CRL belongs to the old certificate.
    written = tovplatform::WriteFileAtomic(instance.CertificateFileSpec, bytes.data(), bytes.size(),
                                           kCertificateFileMode) &&
              CertificateFilePresent(instance.CertificateFileSpec) &&
              (!tovplatform::FileExistsNoFollow(instance.CrlFileSpec) ||
               tovplatform::FileDelete(instance.CrlFileSpec));
  } catch (...) {
    // Whatever failed, the old files are put back below.
  }
  if (!written || !replacement.Commit()) {
    if (replacement.Rollback()) return UAAcceptStatus::kWriteFailed;
    if (kept != nullptr) *kept = replacement.GetKeptBackup();
    return UAAcceptStatus::kRestoreFailed;
  }
  if (accepted != nullptr) *accepted = leaf;
  return UAAcceptStatus::kAccepted;
}

}  // namespace tovcert::ua
