// The table names each entry once: CERTSTORE_COMMANDS both declares the
// entries (each defined in its subcommand's own file) and lists them, so
// that a new subcommand is its file and one line here.
#include "command_table.h"

#include <vector>

// One line per subcommand: the name of the Command entry its file defines.
#define CERTSTORE_COMMANDS(entry) \
  entry(kFeaturesCommand)         \
  entry(kShowCommand)             \
  entry(kOrganizationCommand)     \
  entry(kStatusCommand)           \
  entry(kInstallCommand)          \
  entry(kGenerateCommand)         \
  entry(kReissueCommand)          \
  entry(kImportCommand)           \
  entry(kExportCommand)           \
  entry(kVerifyCommand)           \
  entry(kRemoveCommand)           \
  entry(kRequestCommand)          \
  entry(kAcceptCommand)           \
  entry(kRenewCommand)            \
  entry(kCheckCommand)            \
  entry(kTrustListCommand)        \
  entry(kTrustAddCommand)         \
  entry(kTrustRemoveCommand)      \
  entry(kTrustCheckCommand)       \
  entry(kUaCreateCommand)         \
  entry(kUaShowCommand)           \
  entry(kUaListCommand)           \
  entry(kUaRemoveCommand)         \
  entry(kUaExportCommand)         \
  entry(kUaRequestCommand)        \
  entry(kUaAcceptCommand)         \
  entry(kCompletionCommand)       \
  entry(kManualCommand)

namespace certstore {

#define CERTSTORE_DECLARE_COMMAND(name) extern const Command name;
CERTSTORE_COMMANDS(CERTSTORE_DECLARE_COMMAND)
#undef CERTSTORE_DECLARE_COMMAND

const char* const kProgramExamples =
    "certstore features\n"
    "certstore install\n"
    "certstore status --plain --no-headers";

const std::vector<CommandGroup>& CommandGroups() {
  static const std::vector<CommandGroup> groups = {
      {"trust", "The trust stores of the feature stores",
       "certstore trust list Varnholt\n"
       "certstore trust add \"Unified Gateway\" historian.pem"},
      {"ua", "The OPC UA application instance certificates",
       "certstore ua list\n"
       "certstore ua create \"Main Site\""},
  };
  return groups;
}

const std::vector<const Command*>& CommandTable() {
#define CERTSTORE_LIST_COMMAND(name) &name,
  static const std::vector<const Command*> table = {CERTSTORE_COMMANDS(CERTSTORE_LIST_COMMAND)};
#undef CERTSTORE_LIST_COMMAND
  return table;
}

}  // namespace certstore
