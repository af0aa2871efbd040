/*
 * Exports an instance certificate as a byte string or as a file, the latter optionally with its
 * private key. Both public entry points read the certificates through StoreCertificates; the file
 * path then goes through _JudgeTarget before any key is opened, and ends in _WriteExport. Nothing
 * is shared between calls: each step hands its result on as a vector whose first element is the
 * instance certificate, and a refusal at any step returns at once with its own status.
 */
#include "store/certificate_export.h"
#include "store/certificate_export_internal.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "instance/password_callback_internal.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "platform/ssl/pkcs12_file.h"
#include "store/store_directory.h"

namespace tovcert::store {

namespace {

// Applies to PEM and DER files, which carry no private key; the PKCS#12 branch of _WriteExport
// does not use it.
constexpr mode_t kPublicMode = 0644;

// The handle is tested first, so an empty one is never dereferenced.
bool Supported(const ContextHandle& context) {
  return context && context->GetSupportsInstanceCertificate();
}

// StoreCertificates reads the store's certificate file: the instance
// certificate first, then its chain.
bool StoreCertificates(const ContextHandle& context, bool chain, std::vector<tovssl::CCertificate>& out) {
  // Reading into a local leaves `out` untouched on failure. A file that is only partly decodable
  // has a status other than kRead, so it also counts as no certificate.
  std::vector<tovssl::CCertificate> certificates;
  if (tovssl::ReadCertificateFile(context->GetInstanceCertificateFileSpec(), certificates) !=
      tovssl::CertificateFileStatus::kRead) {
    return false;
  }
  // A file without certificates has its own status, so after kRead there is a first element to
  // keep: three certificates become one.
  if (!chain) certificates.resize(1);
  out = std::move(certificates);
  return true;
}

}  // namespace

ExportStatus ExportInstanceCertificateBytes(const ContextHandle& context, const export_request_t& request,
                                            std::string& out) {
  // Cleared before the checks, so a refusal that precedes encoding leaves no bytes of an earlier
  // export behind.
  out.clear();
  if (!Supported(context) || request.format == ExportFormat::kPkcs12) return ExportStatus::kNotSupported;
  std::vector<tovssl::CCertificate> certificates;
  if (!StoreCertificates(context, request.chain, certificates)) return ExportStatus::kNoCertificate;
  if (!tovssl::EncodeCertificateFile(certificates, request.format == ExportFormat::kPem, out)) {
    return ExportStatus::kWriteFailed;
  }
  return ExportStatus::kOk;
}

ExportStatus ExportInstanceCertificate(const ContextHandle& context, const tovwin::CString& path,
                                       const export_request_t& request,
                                       const tovplatform::SecretText& password,
                                       RetrieveInstancePasswordCb callback) {
  if (!Supported(context)) return ExportStatus::kNotSupported;
  const bool pkcs12 = request.format == ExportFormat::kPkcs12;
  // Checked before the target and the store are looked at, so an empty password costs no file
  // access.
  if (pkcs12 && password.empty()) return ExportStatus::kNoPassword;
  const ExportStatus target = _JudgeTarget(path.str(), request, {});
  if (target != ExportStatus::kOk) return target;
  std::vector<tovssl::CCertificate> certificates;
  if (!StoreCertificates(context, request.chain, certificates)) return ExportStatus::kNoCertificate;
  // A null key pair is what tells _WriteExport to write certificates only.
  if (!pkcs12) return _WriteExport(path, certificates, nullptr, request, password);

  tovssl::pem_data_t keyFile =
      _ReadKeyFile(context->GetInstanceCertificatePrivateKeyFileSpec(), context->GetId(), callback);
  tovssl::CKeyPair keyPair;
  // The key file may hold several keys, so each is tried against the instance certificate: if only
  // the second matches, the first is dropped and the second exported. When none matches, `keyPair`
  // stays empty and the export ends in kNoPrivateKey.
  for (tovssl::CScopedEvpKey& key : keyFile.privateKeys) {
    tovssl::CKeyPair candidate;
    candidate.SetPrivateKey(std::move(key));
    if (tovssl::IsCertificateForKey(certificates.front(), candidate)) {
      keyPair = std::move(candidate);
      break;
    }
  }
  if (!keyPair.HasPrivateKey()) return ExportStatus::kNoPrivateKey;
  return _WriteExport(path, certificates, &keyPair, request, password);
}

bool _IsBelow(const std::string& path, const std::string& directory) {
  std::error_code error;
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for a new
  // export file.
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  if (error) return true;
  const std::filesystem::path base = std::filesystem::weakly_canonical(directory, error);
  if (error) return true;
  auto b = base.begin();
  auto t = target.begin();
  // Compares whole path components, not characters: with base /a/b, /a/b/x is below it but /a/bc
  // is not. An empty component, which a trailing slash can leave at the end of the base, stops the
  // loop instead of causing a mismatch.
  for (; b != base.end() && !b->empty(); ++b, ++t) {
    if (t == target.end() || *t != *b) return false;
  }
  return true;
}

ExportStatus _JudgeTarget(const std::string& path, const export_request_t& request,
                          const std::vector<std::string>& protectedDirectories) {
  // The directory tests come before the existence test, and `replace` does not lift them.
  if (_IsBelow(path, GetBaseCertDirectory().str())) return ExportStatus::kStoreFile;
  for (const std::string& directory : protectedDirectories) {
    if (_IsBelow(path, directory)) return ExportStatus::kStoreFile;
  }
  if (!request.replace && tovplatform::FileExistsNoFollow(path.c_str())) return ExportStatus::kExists;
  return ExportStatus::kOk;
}

ExportStatus _WriteExport(const tovwin::CString& path, const std::vector<tovssl::CCertificate>& certificates,
                          const tovssl::CKeyPair* keyPair, const export_request_t& request,
                          const tovplatform::SecretText& password) {
  bool written = false;
  if (keyPair == nullptr) {
    std::string bytes;
    if (!tovssl::EncodeCertificateFile(certificates, request.format == ExportFormat::kPem, bytes)) {
      return ExportStatus::kWriteFailed;
    }
    written = request.replace ? tovplatform::WriteFileAtomic(path, bytes.data(), bytes.size(), kPublicMode)
                              : tovplatform::WriteNewFileAtomic(path, bytes.data(), bytes.size(), kPublicMode);
  } else {
    // Needs at least one certificate; with the chain not requested there is exactly one, and this
    // vector is empty.
    const std::vector<tovssl::CCertificate> chain(certificates.begin() + 1, certificates.end());
    written = tovssl::WritePkcs12File(path, password.str(), certificates.front(), *keyPair, chain,
                                      request.legacy ? tovssl::Pkcs12Protection::kLegacy
                                                     : tovssl::Pkcs12Protection::kModern,
                                      request.replace);
  }
  if (written) return ExportStatus::kOk;
  // Without `replace`, a file that appeared after _JudgeTarget looked is reported as kExists
  // rather than as a failed write.
  return !request.replace && tovplatform::FileExistsNoFollow(path) ? ExportStatus::kExists
                                                                    : ExportStatus::kWriteFailed;
}

}  // namespace tovcert::store
