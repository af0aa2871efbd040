// certstore status [FEATURE] [--verbose]: one row per store instance,
// every installed feature's or one feature's.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"

namespace certstore {

namespace {

// Turns an optional feature name and a verbosity flag into a list of features, and reports one row
// for each of their store instances.
struct StatusArgs {
  std::string feature;
  bool verbose = false;
};

void DeclareStatus(CLI::App& command, StatusArgs& args) {
  OptionalFeatureArgument(command, args.feature, "Only this store feature");
  command.add_flag("--verbose", args.verbose, "Add thumbprints and paths");
}

int RunStatus(Session& session, const StatusArgs& args) {
  std::vector<FeatureRef> features;
  // An empty name means that no FEATURE was given. A given name must resolve to one feature, so
  // the list then has a single entry.
  if (args.feature.empty()) features = Installed();
  else features.push_back(ResolveFeature(args.feature));
  // AllRows and ShowRows must get the same flag: one adds the extra cells, the other their
  // headers.
  ShowRows(session, AllRows(features, args.verbose), args.verbose);
  return kExitOk;
}

}  // namespace

extern const Command kStatusCommand = {"", "status", "One row per store instance: state, validity, key, trusted certificates",
                                       Bind<StatusArgs, DeclareStatus, RunStatus>,
                                       "certstore status\n"
                                       "certstore status Varnholt --verbose\n"
                                       "certstore status --plain --no-headers | cut -f1,4"};

}  // namespace certstore
