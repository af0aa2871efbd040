// The check mode of the commands that change something: -n/--dry-run
// says what the command would do and touches nothing (no file written,
// renamed or deleted, no temporary file, no lock, no hook, no key stored).
// A dry run reports in the document shape of a real run, with "changed"
// as the real run would set it and "dry_run" true; a real run says
// "dry_run" false.
#pragma once

#include <string>

#include "session.h"

namespace CLI {
class App;
}

namespace certstore {

// DryRunOption declares -n/--dry-run on `command`, bound to `dryRun`.
void DryRunOption(CLI::App& command, bool& dryRun);

// MarkRun puts "dry_run" in the document, so that a failure's document
// carries it too; commands call it before anything can fail.
void MarkRun(Session& session, bool dryRun);

// Would is `done` for a real run and `would` under a dry run, for
// progress lines ("certificate created" / "would create a certificate").
inline std::string Would(bool dryRun, const std::string& done, const std::string& would) {
  return dryRun ? would : done;
}

}  // namespace certstore
