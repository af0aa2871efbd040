// certstore import FEATURE FILE [--index N] [--force]: a certificate with
// its unencrypted key from a PEM file into one store; an expired, badly
// signed or not yet valid one only with --force.
#include <cstdint>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "descriptors/certificate.h"
#include "platform/ssl/certificate.h"
#include "store/context.h"
#include "store/import_candidate.h"
#include "store/import_reissue.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

struct ImportArgs : StoreArgs {
  std::string file;
  bool force = false;
};

void DeclareImport(CLI::App& command, ImportArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file, "PEM file with the certificate and its unencrypted key")->required();
  command.add_flag("--force", args.force, "Import an expired, badly signed or not yet valid certificate too");
}

std::string ValidFrom(const tovssl::CCertificate& certificate) {
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  return summary.StartDate.ToString().str();
}

// CheckImportFile reads the import file once and names what is wrong with
// it in one line: the import needs a PEM file with a certificate and its
// unencrypted key. It hands the file as read over to the import, which
// does not read it again.
tovcert::store::import_candidate_t CheckImportFile(const std::string& path, bool force) {
  using tovcert::store::ImportStatus;
  RequireFile(path);
  tovcert::store::import_candidate_t candidate = tovcert::store::ReadImportFile(tovwin::CString(path));
  switch (candidate.status) {
    case ImportStatus::kDerCertificate:
      Failed(path + ": a DER certificate holds no private key; import needs a PEM file with the certificate and its key");
    case ImportStatus::kUnreadable:  // a regular, readable file that the toolkit still cannot read
    case ImportStatus::kNoCertificate:
      Failed(path + ": not a certificate (no PEM certificate in it)");
    case ImportStatus::kNoPrivateKey:
    case ImportStatus::kEncryptedKey:
      Failed(path + ": no private key in the file (an encrypted key cannot be imported)");
    case ImportStatus::kKeyMismatch:
      Failed(path + ": the private key does not match the certificate");
    case ImportStatus::kExpired:
      if (!force) Failed(path + ": the certificate has expired; --force imports it all the same");
      break;
    case ImportStatus::kBadSignature:
      if (!force)
        Failed(path + ": the certificate's signature does not verify with its own key; --force imports it all the same");
      break;
    case ImportStatus::kNotYetValid:
      // Peers refuse it until its start, so installing it now cuts the
      // server off; a certificate prepared for later needs --force.
      if (!force)
        Failed(path + ": the certificate is not yet valid (valid from " + ValidFrom(candidate.certificate) +
               "); --force imports it all the same");
      break;
    default:  // kOk
      break;
  }
  return candidate;
}

int RunImport(Session& session, const ImportArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const tovcert::store::import_candidate_t candidate = CheckImportFile(args.file, args.force);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  tovwin::CString kept;
  switch (tovcert::store::InstallImportCandidate(context, candidate, kPasswords, nullptr, &kept)) {
    case tovcert::store::ImportStatus::kOk:
      break;
    case tovcert::store::ImportStatus::kRestoreFailed:
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed, and the old certificate could not be put back: it is kept as " + kept.str());
    default:
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed; the old certificate is in place");
  }
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": imported " + ThumbprintOf(context));
  return kExitOk;
}

}  // namespace

extern const Command kImportCommand = {"", "import", "Import a certificate with its key from a PEM file into one store",
                                       Bind<ImportArgs, DeclareImport, RunImport>};

}  // namespace certstore
