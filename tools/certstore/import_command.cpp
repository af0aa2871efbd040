// certstore import FEATURE FILE [--index N] [--force]: a certificate with
// its unencrypted key from a PEM file into one store; an expired, badly
// signed or not yet valid one only with --force.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "deploy_hook.h"
#include "file_argument.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "descriptors/certificate.h"
#include "instance/private_key_installer.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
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
  DeployHookArgs deploy;
};

void DeclareImport(CLI::App& command, ImportArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file, "PEM file with the certificate and its unencrypted key (- for standard input)")->required();
  command.add_flag("--force", args.force, "Import an expired, badly signed or not yet valid certificate too");
  DeployHookOptions(command, args.deploy);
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
tovcert::store::import_candidate_t CheckImportFile(const std::string& argument, bool force) {
  using tovcert::store::ImportStatus;
  const InputFile file(argument);
  const std::string& path = file.name();
  RequireFile(file.path());
  tovcert::store::import_candidate_t candidate = tovcert::store::ReadImportFile(tovwin::CString(file.path()));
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

// SameKey is true when both pairs hold the same private key.
bool SameKey(const tovssl::CKeyPair& a, const tovssl::CKeyPair& b) {
  CGrowableBuffer first;
  CGrowableBuffer second;
  if (!a.PkToBinPKCS8(first) || !b.PkToBinPKCS8(second)) return false;
  return first.GetSize() == second.GetSize() &&
         std::equal(first.GetData(), first.GetData() + first.GetSize(), second.GetData());
}

// AlreadyInstalled is true when the store holds the candidate's
// certificate and its key already: importing it again would rewrite the
// key file (an encrypted key never encrypts to the same bytes twice) and
// change nothing else.
bool AlreadyInstalled(const ContextHandle& context, const tovcert::store::import_candidate_t& candidate) {
  const std::string installed = ThumbprintOf(context);
  if (installed.empty() || installed != Thumbprint(candidate.certificate)) return false;
  const std::string keyFile = context->GetInstanceCertificatePrivateKeyFileSpec().str();
  tovssl::CKeyPair key;
  libsecure::KeyPresence presence;
  if (context->GetIsPrivateKeyEncrypted()) {
    tovcert::store::FilePemPrivateKeyInstaller reader(keyFile.c_str(), context->GetId(), kPasswords);
    presence = reader.LoadPrivateKey(key);
  } else {
    tovcert::store::UnencryptedFilePemPrivateKeyInstaller reader(keyFile.c_str());
    presence = reader.LoadPrivateKey(key);
  }
  return presence == libsecure::KeyPresence::kPresent && SameKey(key, candidate.keyPair);
}

int RunImport(Session& session, const ImportArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const tovcert::store::import_candidate_t candidate = CheckImportFile(args.file, args.force);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  const std::string old = ThumbprintOf(context);
  if (AlreadyInstalled(context, candidate)) {
    ReportStore(session, *feature, args.index, false,
                StoreLabel(*feature, args.index) + ": " + old + " is installed already; nothing changed");
    return kExitOk;
  }
  tovwin::CString kept;
  switch (tovcert::store::InstallImportCandidate(context, candidate, kPasswords, nullptr, &kept)) {
    case tovcert::store::ImportStatus::kOk:
      break;
    case tovcert::store::ImportStatus::kRestoreFailed:
      session.doc()["changed"] = true;
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed, and the old certificate could not be put back: it is kept as " + kept.str());
    default:
      session.doc()["changed"] = before.Changed();
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed; the old certificate is in place");
  }
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": imported " + ThumbprintOf(context));
  DeployStore(args.deploy, *feature, args.index, old);
  return kExitOk;
}

}  // namespace

extern const Command kImportCommand = {"", "import", "Import a certificate with its key from a PEM file into one store",
                                       Bind<ImportArgs, DeclareImport, RunImport>};

}  // namespace certstore
