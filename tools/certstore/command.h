// What every subcommand of certstore shares: the parsed arguments and the
// command tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "certificate_description.h"
#include "disk_state.h"
#include "lifespan.h"
#include "session.h"
#include "store_lookup.h"

namespace CLI {
class App;
}

namespace certstore {

// Args holds what the command line gave; each subcommand reads the fields
// it declared.
struct Args {
  std::string feature;
  std::uint32_t index = 0;
  std::optional<std::uint32_t> days;
  std::string file;
  std::vector<std::string> files;
  std::string thumbprint;
  std::string name;
  std::optional<std::string> organization;
  bool force = false;
  bool yes = false;
  bool verbose = false;
  // renew and check
  std::uint32_t within = 30;
  bool dryRun = false;
  std::vector<std::string> uaNames;
  std::uint32_t warnDays = 30;
  std::uint32_t critDays = 7;
  // request
  std::string out;
};

// A Command is one row of the table from arguments to operations: where it
// sits ("" for the top level, or the group it belongs to), its name and
// help, how it declares its arguments and what it runs.
struct Command {
  const char* group;
  const char* name;
  const char* help;
  void (*declare)(CLI::App& command, Args& args);
  int (*run)(Session& session, const Args& args);
};

// The command tables of the subcommand groups.
const std::vector<Command>& InfoCommands();
const std::vector<Command>& StoreCommands();
const std::vector<Command>& TrustCommands();
const std::vector<Command>& UaCommands();
const std::vector<Command>& CaCommands();
const std::vector<Command>& ExpiryCommands();

// The monitoring check: its name, and what main does with its bad usage
// (the UNKNOWN status line on stdout; returns exit status 3).
inline constexpr const char* kCheckCommand = "check";
int CheckUsageError(const std::string& line);

// InstanceFeature is the feature and index a single-store subcommand works
// on (FEATURE, --index); refused when the store has no instance
// certificate.
FeatureRef InstanceFeature(const Args& args);
// FeatureArgument declares FEATURE (required) and --index.
void FeatureArgument(CLI::App& command, Args& args);
// ReportStore prints `line` on stderr, sets "changed" and shows the one
// store's status row.
void ReportStore(Session& session, const tovcert::store::Feature& feature, std::uint32_t index,
                 bool changed, const std::string& line);

}  // namespace certstore
