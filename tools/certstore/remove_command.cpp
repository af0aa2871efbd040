// certstore remove FEATURE [--index N] [--yes]: one store's certificate
// and key removed; asks on a terminal, refused without --yes elsewhere.
#include <string>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "command.h"
#include "dry_run.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "platform/files.h"
#include "store/context.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

struct RemoveArgs : StoreArgs {
  bool yes = false;
  bool dryRun = false;
};

void DeclareRemove(CLI::App& command, RemoveArgs& args) {
  FeatureArgument(command, args);
  command.add_flag("-y,--yes", args.yes, "Do not ask");
  DryRunOption(command, args.dryRun);
}

// DryRemove says what remove would delete: the certificate, key and CRL
// files that are there. It asks nothing, since it deletes nothing.
int DryRemove(Session& session, const RemoveArgs& args, const FeatureRef& feature) {
  const std::string label = StoreLabel(*feature, args.index);
  const ContextHandle context = Context(*feature, args.index, true);
  bool changed = false;
  for (const tovwin::CString& path : {context->GetInstanceCertificateFileSpec(),
                                      context->GetInstanceCertificatePrivateKeyFileSpec(), context->GetCrlFileSpec()})
    changed = changed || tovplatform::FileExistsNoFollow(path.c_str());
  ReportStore(session, *feature, args.index, changed,
              label + (changed ? ": would remove the certificate and key" : ": nothing to remove"), true);
  return kExitOk;
}

int RunRemove(Session& session, const RemoveArgs& args) {
  MarkRun(session, args.dryRun);
  const FeatureRef feature = InstanceFeature(args);
  if (args.dryRun) return DryRemove(session, args, feature);
  const std::string label = StoreLabel(*feature, args.index);
  if (!Confirm("Remove the certificate and private key of " + label + "?", args.yes))
    Failed("not removed: " + label);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  ForgetBackupFailures();
  if (!tovcert::store::RemoveInstanceCertificate(context, kPasswords)) {
    FailIfLockBlocked("the certificate of " + label + " was not removed");
    Failed("the certificate of " + label + " could not be removed");
  }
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

extern const Command kRemoveCommand = {"", "remove", "Remove one store's certificate and key",
                                       Bind<RemoveArgs, DeclareRemove, RunRemove>,
                                       "certstore remove Varnholt\n"
                                       "certstore remove 1009 --index 1 --yes"};

}  // namespace certstore
