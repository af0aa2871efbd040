// certstore organization [NAME]: the registered organisation that
// certificates created from now on carry, shown or set.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "command.h"
#include "dry_run.h"
#include "session.h"
#include "store_lookup.h"
#include "instance/cert_instance.h"
#include "instance/registered_organization.h"

namespace certstore {

namespace {

// Shows the registered organisation, or sets it when a name is given, and reports the resulting
// name as text and in the session's JSON document. The parser fills the argument struct, which the
// run function then reads to choose between showing, predicting and writing. The registry
// directory is checked before any of these, and a refused or failed change ends the run before a
// result is reported.
struct OrganizationArgs {
  std::optional<std::string> organization;
  // Matters only together with a name; without one the run just shows the current value.
  bool dryRun = false;
};

void DeclareOrganization(CLI::App& command, OrganizationArgs& args) {
  command.add_option("NAME", args.organization, "The organisation to register")->type_name("");
  DryRunOption(command, args.dryRun);
}

int RunOrganization(Session& session, const OrganizationArgs& args) {
  // The organisation lives in the registry; an untrusted one answers as
  // if none were registered.
  CheckRegistryDirectory();
  nlohmann::json& doc = session.doc();
  if (args.organization) {
    MarkRun(session, args.dryRun);
    ForgetBackupFailures();
    // Both calls answer with the same result type, so a dry run goes through the same refusals and
    // messages as a real change.
    const tovcert::OrganizationResult result = args.dryRun
                                                   ? tovcert::PredictRegisteredOrganization(args.organization->c_str())
                                                   : tovcert::SetRegisteredOrganization(args.organization->c_str());
    // The refused and failed cases have no break: they rely on Usage and Failed not returning.
    switch (result) {
      case tovcert::OrganizationResult::kRefused:
        Usage("organisation \"" + *args.organization + "\" refused: it must be 1 to " +
              std::to_string(tovcert::kRegisteredOrganizationMaxLength) +
              " bytes without control characters");
      case tovcert::OrganizationResult::kFailed:
        FailIfLockBlocked("the organisation could not be written to the registry (\"hklm.ini\")");
        Failed("the organisation could not be written to the registry (\"hklm.ini\")");
      case tovcert::OrganizationResult::kUnchanged:
      case tovcert::OrganizationResult::kChanged:
        break;
    }
    // Present only when a name was given; setting the name already registered gives false.
    doc["changed"] = result == tovcert::OrganizationResult::kChanged;
  }
  // What certificates created from now on carry (after a dry run, would
  // carry).
  const std::string organization = args.organization && args.dryRun ? *args.organization
                                                                     : std::string(tovcert::CCertInstance::GetOrganization());
  // A dry run has written nothing, so the name comes from the argument; otherwise it is read back.
  doc["organization"] = organization;
  session.Text(organization);
  return kExitOk;
}

}  // namespace

extern const Command kOrganizationCommand = {
    "", "organization", "Show the registered organisation that created certificates carry, or set it",
    Bind<OrganizationArgs, DeclareOrganization, RunOrganization>,
    "certstore organization\n"
    "certstore organization \"Example Utilities Ltd\""};


}  // namespace certstore
