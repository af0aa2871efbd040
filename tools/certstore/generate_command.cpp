// certstore generate FEATURE [--index N] [--days D]: one store's
// certificate, unless it has one.
#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "backup_failure.h"
#include "command.h"
#include "dry_run.h"
#include "generation_prediction.h"
#include "disk_state.h"
#include "lifespan.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "store/context.h"
#include "store/generation.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

struct GenerateArgs : StoreArgs {
  std::optional<std::uint32_t> days;
  bool dryRun = false;
};

void DeclareGenerate(CLI::App& command, GenerateArgs& args) {
  FeatureArgument(command, args);
  DaysOption(command, args.days);
  DryRunOption(command, args.dryRun);
}

// DryGenerate says whether generate would give the store a new
// certificate.
int DryGenerate(Session& session, const GenerateArgs& args, const FeatureRef& feature) {
  (void)LifespanSeconds(args.days);
  const ContextHandle context = Context(*feature, args.index, true);
  const Generation generation = PredictGeneration(context);
  // The other three outcomes count as unchanged, also kKeyMismatch and kUnreadable: generate
  // leaves such a store as it is, and the text then points to reissue.
  const bool changed = generation == Generation::kCreated || generation == Generation::kReplaced;
  ReportStore(session, *feature, args.index, changed,
              StoreLabel(*feature, args.index) + ": " +
                  (changed ? "would create a new certificate" : "certificate kept (it is in place; reissue replaces it)"),
              true);
  return kExitOk;
}

int RunGenerate(Session& session, const GenerateArgs& args) {
  MarkRun(session, args.dryRun);
  const FeatureRef feature = InstanceFeature(args);
  // Leaves before the disk state is taken and the store is opened for writing; DryGenerate opens
  // its own context for looking only.
  if (args.dryRun) return DryGenerate(session, args, feature);
  // Taken before Context, so that whatever opening the store changes on disk counts as a change
  // too.
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  const std::string old = ThumbprintOf(context);
  // Clears what earlier work recorded, so that the failure branch below speaks of this attempt
  // only.
  ForgetBackupFailures();
  if (!tovcert::store::GenerateInstanceCertificate(context, LifespanSeconds(args.days), kPasswords)) {
    // The more exact reason gets the first say; when no lock was in the way, this returns and the
    // general message follows.
    FailIfLockBlocked("the certificate of " + StoreLabel(*feature, args.index) + " was not created");
    Failed("the certificate of " + StoreLabel(*feature, args.index) + " could not be created or written");
  }
  const std::string now = ThumbprintOf(context);
  // "Changed" comes from the disk and the wording from the thumbprints, so the two can differ:
  // files may have changed while the certificate was kept.
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": " +
                (now == old ? "certificate kept (it is in place; reissue replaces it)" : "new certificate " + now));
  return kExitOk;
}

}  // namespace

extern const Command kGenerateCommand = {"", "generate", "Give one store a certificate unless it has one",
                                         Bind<GenerateArgs, DeclareGenerate, RunGenerate>,
                                         "certstore generate Varnholt\n"
                                         "certstore generate 1009 --index 1 --days 730"};

}  // namespace certstore
