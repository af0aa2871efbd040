// certstore reissue FEATURE [--index N] [--days D]: one store's
// certificate and key replaced with new ones.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "certificate_description.h"
#include "command.h"
#include "dry_run.h"
#include "deploy_hook.h"
#include "disk_state.h"
#include "lifespan.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "platform/ssl/certificate.h"
#include "store/context.h"
#include "store/import_reissue.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

// Replaces one store's certificate and key and reports the outcome. The declared options fill
// ReissueArgs, which RunReissue reads. A dry run reports and returns before any snapshot or write.
// A real run snapshots the disk, reissues, turns each status other than kReissued into a thrown
// failure, and only then reports success and goes on to the deploy hook.
struct ReissueArgs : StoreArgs {
  std::optional<std::uint32_t> days;
  DeployHookArgs deploy;
  bool dryRun = false;
};

void DeclareReissue(CLI::App& command, ReissueArgs& args) {
  FeatureArgument(command, args);
  DaysOption(command, args.days);
  DeployHookOptions(command, args.deploy);
  DryRunOption(command, args.dryRun);
}

int RunReissue(Session& session, const ReissueArgs& args) {
  MarkRun(session, args.dryRun);
  const FeatureRef feature = InstanceFeature(args);
  if (args.dryRun) {
    // A reissue always makes a new pair; whether its writing would then
    // fail cannot be known without writing. No hook runs.
    (void)LifespanSeconds(args.days);
    (void)Context(*feature, args.index, true);
    ReportStore(session, *feature, args.index, true,
                StoreLabel(*feature, args.index) + ": would replace the certificate and key with new ones", true);
    return kExitOk;
  }
  // Must come before the reissue: `changed` in the document is judged against this snapshot.
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  // Read before the reissue, because afterwards the same context gives the new certificate's
  // thumbprint; the deploy step needs the old one.
  const std::string old = ThumbprintOf(context);
  tovwin::CString kept;
  ForgetBackupFailures();
  const tovcert::store::ReissueStatus status = tovcert::store::ReissueInstance(
      context, LifespanSeconds(args.days), kPasswords, nullptr, &kept);
  // Set ahead of the Failed calls below, which throw: a reissue that failed may still have altered
  // the disk.
  if (status != tovcert::store::ReissueStatus::kReissued) session.doc()["changed"] = before.Changed();
  if (status == tovcert::store::ReissueStatus::kRestoreFailed)
    Failed("the certificate of " + StoreLabel(*feature, args.index) +
           " could not be reissued, and the old one could not be put back: it is kept as " + kept.str());
  // With an empty BackupBlock() this status falls through to the general message below.
  if (status == tovcert::store::ReissueStatus::kBackupFailed && !BackupBlock().empty())
    Failed("the certificate of " + StoreLabel(*feature, args.index) + " could not be moved aside (" + BackupBlock() +
           "); nothing was changed");
  if (status != tovcert::store::ReissueStatus::kReissued) {
    Failed("the certificate of " + StoreLabel(*feature, args.index) +
           " could not be reissued; the old one is in place");
  }
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": new certificate " + ThumbprintOf(context));
  // Reached only after kReissued, so the new certificate is already in place and reported when
  // this starts.
  DeployStore(args.deploy, *feature, args.index, old);
  return kExitOk;
}

}  // namespace

extern const Command kReissueCommand = {"", "reissue", "Replace one store's certificate and key with new ones",
                                        Bind<ReissueArgs, DeclareReissue, RunReissue>};

}  // namespace certstore
