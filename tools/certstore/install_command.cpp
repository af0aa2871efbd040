// certstore install [--verbose] [-n]: a certificate for every store that
// lacks one, through the library's Install; a progress line per store, then
// the status table with each store's action. A dry run predicts the action
// from the store's files as Install would judge them.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "disk_state.h"
#include "dry_run.h"
#include "generation_prediction.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "platform/files.h"
#include "store/context.h"
#include "store/generation.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;
using tovcert::store::Feature;

struct InstallArgs {
  bool verbose = false;
  bool dryRun = false;
};

void DeclareInstall(CLI::App& command, InstallArgs& args) {
  command.add_flag("--verbose", args.verbose, "Add thumbprints and paths to the table");
  DryRunOption(command, args.dryRun);
}

// What install does to one store: its "action" in the document, the
// progress line's words, and whether the store ends up without a
// certificate it can use.
struct StoreOutcome {
  std::string action;
  std::string what;
  bool failed = false;
};

StoreOutcome Created(const std::string& what) { return {"created", what, false}; }
StoreOutcome Kept(const std::string& what) { return {"kept", what, false}; }
StoreOutcome Failure(const std::string& what) { return {"failed", what, true}; }

// KeyMismatchText says why a certificate beside a key that is not its own
// is left alone.
std::string KeyMismatchText(const std::string& thumbprint, bool dryRun) {
  // The key may be the only copy of some identity's key, so neither file
  // is replaced here; the operator decides which one is wrong.
  return "key mismatch: certificate " + thumbprint + " in place beside a private key that is not its own; both " +
         (dryRun ? "would be" : "are") +
         " left as they are (reissue makes a new pair, import or accept installs a matching one)";
}

// AfterInstall judges a store after the library's Install, from the
// thumbprint it had before (`was`).
StoreOutcome AfterInstall(const ContextHandle& context, const std::string& was) {
  const std::string now = ThumbprintOf(context);
  tovwin::CString display;
  const tovcert::store::VerifyStatus status = tovcert::store::CheckInstanceCertificate(context, display, kPasswords);
  if (now.empty()) return Failure("no certificate (it could not be created or written)");
  // A certificate whose key does not open is no installation; the library
  // found it so and could not replace it.
  if (status == tovcert::store::VerifyStatus::kNoPrivateKey)
    return Failure("certificate " + now + " in place, but its private key does not open and could not be replaced");
  if (status == tovcert::store::VerifyStatus::kKeyMismatch) return Failure(KeyMismatchText(now, false));
  if (now == was) return Kept("certificate kept");
  return Created("new certificate " + now);
}

// Predicted is what Install would do to the store, read without writing.
StoreOutcome Predicted(const ContextHandle& context) {
  switch (PredictGeneration(context)) {
    case Generation::kCreated: return Created("would create a certificate");
    case Generation::kReplaced:
      return Created("would replace the certificate, whose private key does not open, with a new one");
    case Generation::kUnreadable: return Failure("the certificate file cannot be read; it would be left as it is");
    case Generation::kKeyMismatch: return Failure(KeyMismatchText(ThumbprintOf(context), true));
    case Generation::kKept: break;
  }
  return Kept("certificate kept");
}

// LaidOut is false when the store's directories are still to be made.
bool LaidOut(const ContextHandle& context) {
  return tovplatform::FileExists(context->GetCertificateStorageDirectory().c_str());
}

int RunInstall(Session& session, const InstallArgs& args) {
  MarkRun(session, args.dryRun);
  const DiskState before(StateRoots());
  const std::vector<FeatureRef> features = Installed();
  // Each store's thumbprint and whether its directories were there
  // before, looked at without laying anything out: a store whose
  // directories are refused ends the install before anything is written.
  std::vector<std::vector<std::string>> thumbprints;
  std::vector<std::vector<bool>> laidOut;
  for (const auto& feature : features) {
    std::vector<std::string> per;
    std::vector<bool> there;
    const std::uint32_t count = feature->SupportsInstanceCertificate ? InstanceCount(*feature) : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      const ContextHandle context = Context(*feature, i, true);
      if (feature->SupportsInstanceCertificate) per.push_back(ThumbprintOf(context));
      there.push_back(LaidOut(context));
    }
    thumbprints.push_back(per);
    laidOut.push_back(there);
  }

  if (!args.dryRun) tovcert::store::Install(kPasswords);

  bool complete = true;
  bool wouldChange = false;
  std::vector<std::string> actions;
  for (std::size_t f = 0; f < features.size(); ++f) {
    const Feature& feature = *features[f];
    if (!feature.SupportsInstanceCertificate) {
      // Its directories are laid out for its trust store, nothing more.
      const bool made = !laidOut[f][0];
      wouldChange = wouldChange || made;
      actions.push_back(made ? "created" : "kept");
      session.Progress(StoreLabel(feature, 0) + ": trust store only, no instance certificate");
      continue;
    }
    for (std::uint32_t i = 0; i < InstanceCount(feature); ++i) {
      const ContextHandle context = Context(feature, i, args.dryRun);
      const StoreOutcome outcome = args.dryRun ? Predicted(context) : AfterInstall(context, thumbprints[f][i]);
      const bool made = outcome.action == "created" || !laidOut[f][i];
      wouldChange = wouldChange || made;
      complete = complete && !outcome.failed;
      actions.push_back(outcome.failed ? "failed" : made ? "created" : "kept");
      session.Progress(StoreLabel(feature, i) + ": " + outcome.what);
    }
  }
  session.doc()["changed"] = args.dryRun ? wouldChange : before.Changed();
  std::vector<StatusRow> rows = AllRows(features, args.verbose, args.dryRun);
  for (std::size_t r = 0; r < rows.size() && r < actions.size(); ++r) rows[r].json["action"] = actions[r];
  ShowRows(session, rows, args.verbose);
  if (!complete)
    Failed(std::string("not every store ") + (args.dryRun ? "would have" : "has") +
           " a certificate that it can use (see the lines above)");
  return kExitOk;
}

}  // namespace

extern const Command kInstallCommand = {"", "install", "Give every store a certificate (stores that have one keep it)",
                                        Bind<InstallArgs, DeclareInstall, RunInstall>};

}  // namespace certstore
