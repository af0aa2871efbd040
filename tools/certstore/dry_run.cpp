/*
 * Declares the dry-run flag and records in the session's document which kind of run this is.
 */
#include "dry_run.h"

#include <CLI/CLI.hpp>

namespace certstore {

void DryRunOption(CLI::App& command, bool& dryRun) {
  command.add_flag("-n,--dry-run", dryRun, "Say what would be done; change nothing");
}

void MarkRun(Session& session, bool dryRun) {
  session.doc()["dry_run"] = dryRun;
  // An answer already in the document is kept; false only fills the gap.
  if (!session.doc().contains("changed")) session.doc()["changed"] = false;
}

}  // namespace certstore
