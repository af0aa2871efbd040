// certstore status, install, generate, reissue, import, verify, remove: the
// instance certificates of the feature stores.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "disk_state.h"
#include "lifespan.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "descriptors/certificate.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/pem_data.h"
#include "store/ca_issued.h"
#include "store/context.h"
#include "store/feature_list.h"
#include "store/generation.h"
#include "store/import_reissue.h"
#include "store/trust_store.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;
using tovcert::store::Feature;

struct StatusArgs {
  std::string feature;
  bool verbose = false;
};

void DeclareStatus(CLI::App& command, StatusArgs& args) {
  command.add_option("FEATURE", args.feature, "Only this store feature");
  command.add_flag("--verbose", args.verbose, "Add thumbprints and paths");
}

int RunStatus(Session& session, const StatusArgs& args) {
  std::vector<FeatureRef> features;
  if (args.feature.empty()) features = Installed();
  else features.push_back(ResolveFeature(args.feature));
  ShowRows(session, AllRows(features, args.verbose), args.verbose);
  return kExitOk;
}

struct InstallArgs {
  bool verbose = false;
};

void DeclareInstall(CLI::App& command, InstallArgs& args) {
  command.add_flag("--verbose", args.verbose, "Add thumbprints and paths to the table");
}

int RunInstall(Session& session, const InstallArgs& args) {
  const DiskState before(StateRoots());
  const std::vector<FeatureRef> features = Installed();
  std::vector<std::vector<std::string>> thumbprints;
  for (const auto& feature : features) {
    std::vector<std::string> per;
    if (feature->SupportsInstanceCertificate)
      for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i) per.push_back(ThumbprintOf(Context(*feature, i)));
    thumbprints.push_back(per);
  }

  tovcert::store::Install(kPasswords);

  bool complete = true;
  for (std::size_t f = 0; f < features.size(); ++f) {
    const Feature& feature = *features[f];
    if (!feature.SupportsInstanceCertificate) {
      session.Progress(StoreLabel(feature, 0) + ": trust store only, no instance certificate");
      continue;
    }
    for (std::uint32_t i = 0; i < InstanceCount(feature); ++i) {
      const ContextHandle context = Context(feature, i);
      const std::string now = ThumbprintOf(context);
      tovwin::CString display;
      std::string what;
      if (now.empty()) {
        what = "no certificate (it could not be created or written)";
        complete = false;
      } else if (tovcert::store::VerifyInstance(context, display, kPasswords) == tovcert::store::kVerifyNothingToTest) {
        // A certificate whose key does not open is no installation; the
        // library found it so and could not replace it.
        what = "certificate " + now + " in place, but its private key does not open and could not be replaced";
        complete = false;
      } else if (now == thumbprints[f][i]) {
        what = "certificate kept";
      } else {
        what = "new certificate " + now;
      }
      session.Progress(StoreLabel(feature, i) + ": " + what);
    }
  }
  session.doc()["changed"] = before.Changed();
  ShowRows(session, AllRows(features, args.verbose), args.verbose);
  if (!complete) Failed("not every store has a certificate (see the lines above)");
  return kExitOk;
}

struct GenerateArgs : StoreArgs {
  std::optional<std::uint32_t> days;
};

void DeclareGenerate(CLI::App& command, GenerateArgs& args) {
  FeatureArgument(command, args);
  DaysOption(command, args.days);
}

int RunGenerate(Session& session, const GenerateArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  const std::string old = ThumbprintOf(context);
  if (!tovcert::store::GenerateInstanceCertificate(context, LifespanSeconds(args.days), kPasswords))
    Failed("the certificate of " + StoreLabel(*feature, args.index) + " could not be created or written");
  const std::string now = ThumbprintOf(context);
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": " +
                (now == old ? "certificate kept (it is in place; reissue replaces it)" : "new certificate " + now));
  return kExitOk;
}

struct ReissueArgs : StoreArgs {
  std::optional<std::uint32_t> days;
};

void DeclareReissue(CLI::App& command, ReissueArgs& args) {
  FeatureArgument(command, args);
  DaysOption(command, args.days);
}

int RunReissue(Session& session, const ReissueArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  std::unique_ptr<tovssl::CCertificate> certificate =
      tovcert::store::ReissueInstanceCertificate(context, LifespanSeconds(args.days), kPasswords);
  if (!certificate)
    Failed("the certificate of " + StoreLabel(*feature, args.index) +
           " could not be reissued; the old one is in place");
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": new certificate " + ThumbprintOf(context));
  return kExitOk;
}

struct ImportArgs : StoreArgs {
  std::string file;
  bool force = false;
};

void DeclareImport(CLI::App& command, ImportArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file, "PEM file with the certificate and its unencrypted key")->required();
  command.add_flag("--force", args.force, "Import an expired or badly signed certificate too");
}

// CheckImportFile names what is wrong with an import file in one line:
// the import needs a PEM file with a certificate and its unencrypted key.
void CheckImportFile(const std::string& path, bool force) {
  RequireFile(path);
  const std::uint32_t status = tovcert::store::VerifyInstanceImportFile(tovwin::CString(path));
  if (status == tovcert::store::kVerifyNothingToTest) {
    const tovssl::pem_data_t pem(path.c_str());
    tovssl::CCertificate certificate;
    if (pem.certificates.empty() && certificate.Import(path.c_str()))
      Failed(path + ": a DER certificate holds no private key; import needs a PEM file with the certificate and its key");
    if (pem.certificates.empty()) Failed(path + ": not a certificate (no PEM certificate in it)");
    if (pem.privateKeys.empty())
      Failed(path + ": no private key in the file (an encrypted key cannot be imported)");
    Failed(path + ": the private key does not match the certificate");
  }
  if (status == tovcert::store::kVerifyExpired && !force)
    Failed(path + ": the certificate has expired; --force imports it all the same");
  if (status == tovcert::store::kVerifyBadSignature && !force)
    Failed(path + ": the certificate's signature does not verify with its own key; --force imports it all the same");
}

int RunImport(Session& session, const ImportArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  CheckImportFile(args.file, args.force);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  std::unique_ptr<tovssl::CCertificate> certificate =
      tovcert::store::ImportInstanceCertificate(context, tovwin::CString(args.file), kPasswords);
  if (!certificate)
    Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
           " failed; the old certificate is in place");
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": imported " + ThumbprintOf(context));
  return kExitOk;
}

int RunVerify(Session& session, const StoreArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const StatusRow row = StoreRow(*feature, args.index, false);
  const std::string state = row.json["state"];
  session.doc()["valid"] = state == "valid";
  if (state == "valid" || session.json()) ShowRows(session, {row}, false);
  if (state == "valid") return kExitOk;
  const std::string line = StoreLabel(*feature, args.index) + ": the certificate is " +
                           (state == "missing" ? "missing (or its key does not open)" : state);
  if (!session.json()) Failed(line);
  // The document says it too; the error line is on stderr as always.
  session.Progress("certstore: " + line);
  return kExitFailed;
}

struct RemoveArgs : StoreArgs {
  bool yes = false;
};

void DeclareRemove(CLI::App& command, RemoveArgs& args) {
  FeatureArgument(command, args);
  command.add_flag("--yes", args.yes, "Do not ask");
}

int RunRemove(Session& session, const RemoveArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  if (!Confirm("Remove the certificate and private key of " + label + "?", args.yes))
    Failed("not removed: " + label);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  if (!tovcert::store::RemoveInstanceCertificate(context, kPasswords))
    Failed("the certificate of " + label + " could not be removed");
  // Removal does not report files it could not delete; what is still
  // there says it.
  for (const tovwin::CString& path : {context->GetInstanceCertificateFileSpec(),
                                      context->GetInstanceCertificatePrivateKeyFileSpec(), context->GetCrlFileSpec()}) {
    if (tovplatform::FileExists(path.c_str())) Failed(path.str() + ": could not be removed");
  }
  const bool changed = before.Changed();
  ReportStore(session, *feature, args.index, changed,
            label + (changed ? ": certificate and key removed" : ": nothing to remove"));
  return kExitOk;
}

}  // namespace

extern const Command kStatusCommand = {"", "status", "One row per store instance: state, validity, key, trusted certificates",
                                       Bind<StatusArgs, DeclareStatus, RunStatus>};
extern const Command kInstallCommand = {"", "install", "Give every store a certificate (stores that have one keep it)",
                                        Bind<InstallArgs, DeclareInstall, RunInstall>};
extern const Command kGenerateCommand = {"", "generate", "Give one store a certificate unless it has one",
                                         Bind<GenerateArgs, DeclareGenerate, RunGenerate>};
extern const Command kReissueCommand = {"", "reissue", "Replace one store's certificate and key with new ones",
                                        Bind<ReissueArgs, DeclareReissue, RunReissue>};
extern const Command kImportCommand = {"", "import", "Import a certificate with its key from a PEM file into one store",
                                       Bind<ImportArgs, DeclareImport, RunImport>};
extern const Command kVerifyCommand = {"", "verify", "Check one store's certificate; exit status 0 only when it is valid",
                                       Bind<StoreArgs, FeatureArgument, RunVerify>};
extern const Command kRemoveCommand = {"", "remove", "Remove one store's certificate and key",
                                       Bind<RemoveArgs, DeclareRemove, RunRemove>};

}  // namespace certstore
