// certstore renew: reissues the self-signed certificates that run out
// within some days and names the CA-issued ones that need a new request.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "command.h"
#include "counted.h"
#include "deploy_hook.h"
#include "dry_run.h"
#include "disk_state.h"
#include "expiry_targets.h"
#include "lifespan.h"
#include "number_check.h"
#include "request_file.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "session.h"
#include "store_lookup.h"
#include "platform/timestamp.h"
#include "store/context.h"
#include "store/generation.h"
#include "store/import_reissue.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_reissue.h"

namespace certstore {

namespace {

// The exit status of a renewal that replaced what it could but left a
// CA-issued certificate inside the window: it needs a new request, which
// only the operator can make.
constexpr int kExitNeedsRequest = 4;

struct RenewArgs : TargetArgs {
  std::uint32_t within = 30;
  std::optional<std::uint32_t> days;
  bool dryRun = false;
  bool force = false;
  DeployHookArgs deploy;
};

void DeclareRenew(CLI::App& command, RenewArgs& args) {
  OptionalFeatureArgument(command, args.feature, "Only this store feature's stores");
  command.add_option("--within", args.within, "Renew what expires within DAYS days: 0 to 1000000 (default 30)")
      ->type_name("DAYS")
      ->transform(WholeNumber(0, 1000000));
  DaysOption(command, args.days, "Validity of the new certificates in days");
  UaOption(command, args, "Also the OPC UA certificate of this instance (repeatable)");
  DryRunOption(command, args.dryRun);
  command.add_flag("--force", args.force, "Renew even when the clock looks wrong (see below)");
  DeployHookOptions(command, args.deploy);
  command.footer(
      "CA-issued certificates are never replaced: those that expire within DAYS are listed as\n"
      "needing a new request. One line per store on stderr, then the table (or --json).\n"
      "The clock is checked first: renew refuses when it is earlier than the start of an existing\n"
      "certificate, or when every certificate looks expired by more than its whole lifetime\n"
      "(a clock far ahead); --force renews all the same.\n"
      "The deploy hook runs once for each reissued certificate.\n"
      "Exit status 0; 1 when a certificate could not be reissued or a deploy hook failed;\n"
      "4 when nothing failed but a CA-issued certificate needs a new request.");
}

// CheckUAInstances refuses (usage error) an OPC UA instance named with
// --ua that has neither a certificate file nor a stored key: a misspelt
// name would otherwise pass for an instance without a certificate.
void CheckUAInstances(const std::vector<Target>& targets) {
  for (const Target& target : targets) {
    if (target.feature) continue;
    const tovcert::ua::CUACertInstance instance(target.uaName.c_str());
    if (tovplatform::FileExists(instance.CertificateFileSpec.c_str())) continue;
    if (libsecure::keyutils::FindPrivateKey(instance.KeyName) != libsecure::KeyPresence::kAbsent) continue;
    Usage("no OPC UA instance \"" + target.uaName + "\" (no " + instance.CertificateFileSpec.str() +
          ", no stored key; ua create makes one)");
  }
}

std::string NowText() {
  return tovplatform::CTimeStamp::FromUnixMilliseconds(static_cast<std::int64_t>(std::time(nullptr)) * 1000)
      .ToString()
      .str();
}

// CheckClock refuses to renew by a clock that the certificates in place
// say is wrong: new certificates made by it would not be valid at the
// real time, and the old ones would be gone. A clock earlier than the
// start of a certificate already in place is behind; one by which every
// certificate ended longer ago than it lasted is far ahead.
void CheckClock(const std::vector<Target>& targets, const std::vector<Look>& looks) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  bool any = false;
  bool allLongPast = true;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Look& look = looks[i];
    if (!look.notBefore || !look.notAfter) continue;
    any = true;
    if (now < *look.notBefore)
      Failed("the clock (" + NowText() + ") is earlier than the start of " +
             targets[i].label + "'s certificate (" + look.validFrom +
             "); nothing was renewed; correct the clock, or --force renews all the same");
    if (now - *look.notAfter <= *look.notAfter - *look.notBefore) allLongPast = false;
  }
  if (any && allLongPast)
    Failed("every certificate looks expired by more than its whole lifetime by the clock (" +
           NowText() +
           "), which may be far ahead; nothing was renewed; --force renews all the same");
}

int RunRenew(Session& session, const RenewArgs& args) {
  MarkRun(session, args.dryRun);
  const std::vector<Target> targets = Targets(args);
  CheckUAInstances(targets);
  std::vector<Look> looks;
  for (const Target& target : targets) looks.push_back(LookAt(target, args.dryRun));
  if (!args.force) CheckClock(targets, looks);
  const DiskState before(StateRoots());
  const std::int64_t within = static_cast<std::int64_t>(args.within) * 86400;
  const std::uint32_t lifespan = LifespanSeconds(args.days);

  nlohmann::json stores = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows;
  std::vector<Colour> colours;
  int failed = 0;
  int hooksFailed = 0;
  int needRequest = 0;
  int wouldReissue = 0;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const Target& target = targets[t];
    const Look& was = looks[t];
    std::string action;
    std::string line = target.label + ": ";
    Colour colour = Colour::kNone;
    const bool due = was.secondsLeft && *was.secondsLeft < within;
    // A certificate that is not usable for another reason than its age
    // says so; renewal still goes by the end of validity alone.
    const std::string flaw = was.origin.empty() || was.state == "valid" || was.state == "expired"
                                 ? std::string()
                                 : (was.state == "missing" ? std::string("its key does not open, ") : was.state + ", ");
    if (was.origin.empty()) {
      action = "no certificate";
      line += "no certificate; not renewed (" +
              std::string(target.feature ? "install or generate" : "ua create") + " makes one)";
      colour = Colour::kYellow;
    } else if (was.origin == "CA-issued") {
      line += "CA-issued by " + was.issuer + ", " + flaw + DaysText(was);
      if (due) {
        action = "needs a new request";
        ++needRequest;
        line += ": never replaced here; it needs a new request to its CA" +
                (target.feature ? std::string(" (certstore request, then accept)")
                                : " (certstore ua request " + ShellWord(target.uaName) + ", then ua accept)");
        colour = Colour::kYellow;
      } else {
        action = "kept";
        line += ": kept";
      }
    } else if (!due) {
      action = "kept";
      line += "self-signed, " + flaw + DaysText(was) + ": kept";
    } else if (was.state == "key mismatch") {
      // Reissuing replaces the key file too, and the key beside the
      // certificate may be the only copy of another identity's key: that
      // is for the operator to decide (reissue does it on purpose).
      action = "not renewed";
      line += "self-signed, " + flaw + DaysText(was) +
              ": not reissued, since its private key is not the certificate's and may be the only copy of "
              "another one (reissue replaces both)";
      colour = Colour::kRed;
      ++failed;
    } else if (args.dryRun) {
      // The document names what the real run would report; the text says
      // it was not done.
      action = "reissued";
      ++wouldReissue;
      line += "self-signed, " + flaw + DaysText(was) + ": would be reissued (dry run, nothing changed)";
      colour = Colour::kYellow;
    } else {
      bool done = false;
      // Where an old file or key is kept when it could not be put back.
      tovwin::CString kept;
      bool restoreFailed = false;
      ForgetBackupFailures();
      if (target.feature) {
        const tovcert::store::ContextHandle context = tovcert::store::CreateContext(target.feature->Id, target.index);
        const tovcert::store::ReissueStatus status =
            context ? tovcert::store::ReissueInstance(context, lifespan, kPasswords, nullptr, &kept)
                    : tovcert::store::ReissueStatus::kNotSupported;
        done = status == tovcert::store::ReissueStatus::kReissued;
        restoreFailed = status == tovcert::store::ReissueStatus::kRestoreFailed;
      } else {
        tovcert::ua::UACertConfig config;
        config.LifespanSeconds = static_cast<std::int32_t>(lifespan);
        const tovcert::ua::UAReissueStatus status =
            tovcert::ua::ReissueUACertificate(target.uaName.c_str(), config, &kept);
        done = status == tovcert::ua::UAReissueStatus::kReissued;
        restoreFailed = status == tovcert::ua::UAReissueStatus::kRestoreFailed;
      }
      line += "self-signed, " + flaw + DaysText(was) + ": ";
      if (done) {
        action = "reissued";
        colour = Colour::kGreen;
      } else {
        action = "failed";
        // For an OPC UA instance the copy kept may be the old key, held in
        // the key provider under a side name, rather than a file.
        line += restoreFailed ? "could not be reissued, and the old certificate and key could not all be put back: "
                                "the old copy is kept as " +
                                    kept.str() + "; the next command on it puts it back"
                              : "could not be reissued" + (LockBlock().empty() ? "" : " (" + LockBlock() + ")") +
                                    "; the old certificate is in place";
        colour = Colour::kRed;
        ++failed;
      }
    }
    const bool reissued = action == "reissued" && !args.dryRun;
    // Under a dry run the new certificate is not known: its thumbprint and
    // validity are null.
    const bool unknown = action == "reissued" && args.dryRun;
    const Look now = reissued ? LookAt(target) : was;
    if (reissued) line += "reissued, new certificate " + now.thumbprint + " valid until " + now.validUntil;
    if (action == "failed") session.Problem(line);
    else session.Progress(line);
    std::optional<std::string> hookFailure;
    if (reissued && !args.deploy.hook.empty()) {
      const Deployment deployment = target.feature ? StoreDeployment(*target.feature, target.index, was.thumbprint)
                                                   : UADeployment(target.label, target.uaName, was.thumbprint);
      hookFailure = RunDeployHook(args.deploy, deployment);
      if (hookFailure) {
        ++hooksFailed;
        colour = Colour::kRed;
        session.Problem(target.label + ": " + *hookFailure + "; the new certificate is in place");
      }
    }

    nlohmann::json j = TargetJson(target);
    j["origin"] = OrNull(was.origin);
    j["issuer"] = OrNull(was.issuer);
    j["state"] = now.state;
    j["days_left_before"] = OrNull(was.daysLeft);
    j["days_left"] = unknown ? nlohmann::json(nullptr) : OrNull(now.daysLeft);
    j["valid_until"] = unknown ? nlohmann::json(nullptr) : OrNull(now.validUntil);
    j["thumbprint"] = unknown ? nlohmann::json(nullptr) : OrNull(now.thumbprint);
    j["old_thumbprint"] = action == "reissued" ? OrNull(was.thumbprint) : nlohmann::json(nullptr);
    j["action"] = action;
    j["deploy_hook"] = !reissued || args.deploy.hook.empty()
                           ? nlohmann::json(nullptr)
                           : nlohmann::json(hookFailure ? "failed" : "succeeded");
    stores.push_back(j);
    rows.push_back({target.label, was.origin.empty() ? "-" : was.origin,
                    was.daysLeft ? std::to_string(*was.daysLeft) : "-", unknown ? "would reissue" : action,
                    now.validUntil.empty() ? "-" : now.validUntil.substr(0, 10), now.state});
    colours.push_back(colour);
  }

  nlohmann::json& doc = session.doc();
  doc["changed"] = args.dryRun ? wouldReissue > 0 : before.Changed();
  doc["within_days"] = args.within;
  doc["stores"] = stores;
  if (rows.empty()) session.Text("No store with an instance certificate is installed.");
  else session.Table({"STORE", "ORIGIN", "DAYS LEFT", "ACTION", "VALID UNTIL", "STATE"}, rows, 3, colours);
  if (failed == 0 && hooksFailed == 0) {
    if (needRequest == 0) return kExitOk;
    session.Problem("certstore: " + Counted(needRequest, "CA-issued certificate") +
                    (needRequest == 1 ? " needs" : " need") + " a new request to its CA (see the lines above)");
    return kExitNeedsRequest;
  }
  std::string line;
  if (failed > 0)
    line = Counted(failed, "certificate") + " could not be reissued (see the lines above); the old ones are in place";
  if (hooksFailed > 0)
    line += std::string(line.empty() ? "" : "; ") + "the deploy hook failed for " +
            Counted(hooksFailed, "reissued certificate") + " (see the lines above); the new ones are in place";
  Failed(line);
}

}  // namespace

extern const Command kRenewCommand = {
    "", "renew", "Reissue the self-signed certificates that expire within some days; name the CA-issued ones",
    Bind<RenewArgs, DeclareRenew, RunRenew>,
    "certstore renew --dry-run\n"
    "certstore renew --within 60 --ua \"Main Site\"\n"
    "certstore renew --deploy-hook 'systemctl reload dataserver'"};

}  // namespace certstore
