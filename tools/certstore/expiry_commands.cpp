// certstore renew, check: the certificates' ends of validity. `renew`
// reissues the self-signed certificates that run out within some days and
// names the CA-issued ones that need a new request; `check` reports them
// in the convention of monitoring plugins (Nagios, Icinga, Zabbix agents):
// one status line with performance data, exit status 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "descriptors/certificate.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "store/ca_issued.h"
#include "store/certificate_check.h"
#include "store/context.h"
#include "store/feature_list.h"
#include "store/generation.h"
#include "store/import_reissue.h"
#include "store/verification.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_reissue.h"

namespace certstore {

namespace {

// Verification and reissue are given the same callback, so a key is opened the same way when it is
// looked at and when it is replaced.
const tovcert::store::RetrieveInstancePasswordCb kPasswords = tovcert::store::DefaultRetrieveInstancePasswordCb;

// One certificate renew and check look at: an instance of a feature store,
// or an OPC UA instance named with --ua.
struct Target {
  // Whether this is null decides between the two kinds of target throughout: index counts only
  // with a feature, uaName only without one.
  FeatureRef feature;  // null for an OPC UA instance
  std::uint32_t index = 0;
  std::string uaName;
  std::string label;
};

// What a target's certificate is like right now.
struct Look {
  // The default stands when LookAt returns early. "missing" has two meanings: with an empty origin
  // there is no certificate, with an origin set the certificate is there but its key is not
  // usable.
  std::string state = "missing";   // valid, expired, bad signature, missing
  std::string origin;              // self-signed, CA-issued; "" without a certificate
  std::string issuer;              // of a CA-issued certificate
  std::string thumbprint;
  std::string validUntil;          // ISO 8601; "" without a certificate
  // Set together with daysLeft or not at all. Seconds decide whether a certificate is due or past
  // its end; days are for thresholds and display.
  std::optional<std::int64_t> secondsLeft;
  std::optional<std::int64_t> daysLeft;
};

// The origin is filled in before the summary is read. If the summary fails, the look has an origin
// but no dates: renew then treats the certificate as not due and keeps it, and check reports it as
// CRITICAL.
void Describe(const tovssl::CCertificate& certificate, Look& look) {
  look.origin = OriginName(certificate);
  if (look.origin == "CA-issued") look.issuer = certificate.GetIssuerRaw().str();
  tovcert::CCertificate summary;
  if (!summary.InitializeFromCert(certificate)) return;
  look.thumbprint = summary.Thumbprint.str();
  look.validUntil = summary.ExpirationDate.ToString().str();
  const std::int64_t until = summary.ExpirationDate.GetUnixSeconds();
  // Negative once the end has passed; DaysText and the due test in RunRenew rely on that sign.
  look.secondsLeft = until - static_cast<std::int64_t>(std::time(nullptr));
  look.daysLeft = DaysLeft(until);
}

// Looks afresh at each call and keeps nothing between calls, so RunRenew can call it again after a
// reissue to see the new certificate.
Look LookAt(const Target& target) {
  Look look;
  tovssl::CCertificate certificate;
  if (target.feature) {
    const tovcert::store::ContextHandle context = tovcert::store::CreateContext(target.feature->Id, target.index);
    if (!context) Failed("store feature " + target.feature->Name.str() + " is not installed");
    tovwin::CString text;
    look.state = StateName(tovcert::store::VerifyInstance(context, text, kPasswords));
    // This call also hands out the certificate itself. Without one, Describe is skipped and the
    // origin stays empty, which is how callers recognise an instance that has no certificate.
    if (tovcert::store::GetInstanceCertificateOrigin(context, &certificate) != tovcert::store::CertificateOrigin::kNone)
      Describe(certificate, look);
    return look;
  }
  const tovcert::ua::CUACertInstance instance(target.uaName.c_str());
  // A file that cannot be imported gives the untouched default look: "missing", with no origin and
  // no dates.
  if (!certificate.Import(instance.CertificateFileSpec.c_str())) return look;
  // Described before the key is looked for, so that origin and dates are known even when the state
  // stays "missing" for want of a key.
  Describe(certificate, look);
  // A certificate whose key is not stored (or does not open) is of no use,
  // as a store's certificate without its key.
  if (libsecure::keyutils::FindPrivateKey(instance.KeyName) == libsecure::KeyPresence::kPresent)
    look.state = StateName(tovcert::store::VerifyCertificate(certificate));
  return look;
}

// Targets are the stores with instance certificates of FEATURE (or of
// every installed feature without one), then the OPC UA instances named.
std::vector<Target> Targets(const Args& args) {
  // The order here is the order of the report: store instances by feature and index first, then
  // OPC UA names as they were given.
  std::vector<FeatureRef> features;
  if (!args.feature.empty()) {
    // A feature asked for by name is an error when it has no instance certificates; in the list of
    // installed features below, such a feature is passed over in silence.
    features.push_back(ResolveFeature(args.feature));
    if (!features.front()->SupportsInstanceCertificate)
      Failed("store feature " + features.front()->Name.str() + " holds a trust store only (no instance certificate)");
  } else {
    tovcert::store::FeatureList installed;
    tovcert::store::GetFeatures(installed);
    features.assign(installed.begin(), installed.end());
  }
  std::vector<Target> targets;
  for (const FeatureRef& feature : features) {
    if (!feature->SupportsInstanceCertificate) continue;
    // One target for each instance, so a feature with three instances gives indexes 0, 1 and 2,
    // and a feature with none adds nothing.
    for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i)
      targets.push_back({feature, i, "", StoreLabel(*feature, i)});
  }
  std::set<std::string> seen;
  for (const std::string& name : args.uaNames) {
    CheckUAName(name);
    // A name given twice is taken once, at its first place; otherwise renew could handle the same
    // certificate twice in one run.
    if (!seen.insert(name).second) continue;
    targets.push_back({nullptr, 0, name, "OPC UA \"" + name + "\""});
  }
  return targets;
}

// The same four keys are there for both kinds of target. A store has a null "ua_instance"; an OPC
// UA instance has a null "feature" and "index", so a reader can tell them apart without parsing
// the label.
nlohmann::json TargetJson(const Target& target) {
  nlohmann::json j;
  j["store"] = target.label;
  j["feature"] = target.feature ? nlohmann::json(target.feature->Name.str()) : nlohmann::json(nullptr);
  j["index"] = target.feature ? nlohmann::json(target.index) : nlohmann::json(nullptr);
  j["ua_instance"] = target.feature ? nlohmann::json(nullptr) : nlohmann::json(target.uaName);
  return j;
}

// An absent value becomes JSON null, not 0: zero days left is a real answer and must stay distinct
// from an unknown one.
template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The string fields of Look use the empty text for "not known", which becomes null in the
// document.
nlohmann::json OrNull(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

// Empty when the dates could not be read. The sign of the seconds picks the wording, since a
// certificate within its last day has 0 days left but is not expired.
std::string DaysText(const Look& look) {
  if (!look.daysLeft) return "";
  const std::int64_t days = *look.daysLeft;
  if (look.secondsLeft && *look.secondsLeft < 0) {
    // Whole days since the end, as a person counts them (days left is
    // rounded down, so one second past the end is already -1).
    const std::int64_t ago = -*look.secondsLeft / 86400;
    // Integer division drops the part day: 216000 seconds past the end is two and a half days and
    // reads "expired 2 days ago", while 3600 seconds gives 0 and lands here.
    if (ago == 0) return "expired less than a day ago";
    return "expired " + std::to_string(ago) + (ago == 1 ? " day ago" : " days ago");
  }
  return std::to_string(days) + (days == 1 ? " day left" : " days left");
}

// ---- renew

int RunRenew(Session& session, const Args& args) {
  // The targets are settled before the snapshot and before any reissue, so a wrong feature or OPC
  // UA name stops the command with nothing replaced.
  const std::vector<Target> targets = Targets(args);
  const DiskState before(StateRoots());
  // Widened before multiplying: the largest accepted value, 1000000 days, is 86400000000 seconds
  // and would overflow 32 bits. The default of 30 days gives 2592000.
  const std::int64_t within = static_cast<std::int64_t>(args.within) * 86400;
  const std::uint32_t lifespan = LifespanSeconds(args.days);

  nlohmann::json stores = nlohmann::json::array();
  // Rows and colours run in parallel: each pass of the loop adds one to both, and the table pairs
  // them by position.
  std::vector<std::vector<std::string>> rows;
  std::vector<Colour> colours;
  int failed = 0;
  for (const Target& target : targets) {
    const Look was = LookAt(target);
    std::string action;
    std::string line = target.label + ": ";
    Colour colour = Colour::kNone;
    // Compared in seconds and strictly, so a certificate with exactly 30 days left is not due at
    // --within 30, but is one second later. An expired one has negative seconds and is due even at
    // --within 0. Without a readable end nothing is due.
    const bool due = was.secondsLeft && *was.secondsLeft < within;
    // A certificate that is not usable for another reason than its age
    // says so; renewal still goes by the end of validity alone.
    const std::string flaw = was.origin.empty() || was.state == "valid" || was.state == "expired"
                                 ? std::string()
                                 : (was.state == "missing" ? std::string("its key does not open, ") : was.state + ", ");
    // The origin is tested, not the state, because "missing" is also the state of a certificate
    // whose key does not open, and that one goes on to the branches below.
    if (was.origin.empty()) {
      action = "no certificate";
      line += "no certificate; not renewed (" +
              std::string(target.feature ? "install or generate" : "ua create") + " makes one)";
      colour = Colour::kYellow;
    } else if (was.origin == "CA-issued") {
      line += "CA-issued by " + was.issuer + ", " + flaw + DaysText(was);
      if (due) {
        // Not counted as a failure: a CA-issued certificate that is due leaves the exit status at
        // 0 and shows up only in the line, the table and the document.
        action = "needs a new request";
        line += ": never replaced here; it needs a new request to its CA" +
                std::string(target.feature ? " (certstore request, then accept)" : "");
        colour = Colour::kYellow;
      } else {
        action = "kept";
        line += ": kept";
      }
    } else if (!due) {
      action = "kept";
      line += "self-signed, " + flaw + DaysText(was) + ": kept";
    } else if (args.dryRun) {
      // The dry run leaves the chain here, after the same tests as a real run and before the
      // branch that reissues. A new step that writes belongs below this point.
      action = "would reissue";
      line += "self-signed, " + flaw + DaysText(was) + ": would be reissued (dry run, nothing changed)";
      colour = Colour::kYellow;
    } else {
      bool done = false;
      // Where an old file or key is kept when it could not be put back.
      tovwin::CString kept;
      bool restoreFailed = false;
      if (target.feature) {
        // LookAt's context ended with that call, so another is opened. If that fails, the result
        // is treated as a status other than kReissued: this target counts as failed and the loop
        // goes on to the next.
        const tovcert::store::ContextHandle context = tovcert::store::CreateContext(target.feature->Id, target.index);
        const tovcert::store::ReissueStatus status =
            context ? tovcert::store::ReissueInstance(context, lifespan, kPasswords, nullptr, &kept)
                    : tovcert::store::ReissueStatus::kNotSupported;
        // The two status types are reduced to the same two flags, so that the reporting below is
        // shared. A status that is neither kReissued nor kRestoreFailed is reported as a failure
        // that left the old certificate in place.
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
        line += restoreFailed ? "could not be reissued, and the old certificate could not all be put back: it is kept as " +
                                    kept.str()
                              : "could not be reissued; the old certificate is in place";
        colour = Colour::kRed;
        // One failure does not end the loop; the count settles the exit status once the remaining
        // targets have had their turn.
        ++failed;
      }
    }
    // Only a reissue calls for a second look. In the other cases both looks are the same, so
    // "days_left" equals "days_left_before" in the document.
    const Look now = action == "reissued" ? LookAt(target) : was;
    if (action == "reissued") line += "reissued, new certificate " + now.thumbprint + " valid until " + now.validUntil;
    session.Progress(line);

    nlohmann::json j = TargetJson(target);
    // Origin and issuer come from the look before the action; state, validity and thumbprint from
    // the one after it.
    j["origin"] = OrNull(was.origin);
    j["issuer"] = OrNull(was.issuer);
    j["state"] = now.state;
    j["days_left_before"] = OrNull(was.daysLeft);
    j["days_left"] = OrNull(now.daysLeft);
    j["valid_until"] = OrNull(now.validUntil);
    j["thumbprint"] = OrNull(now.thumbprint);
    // Null unless a new certificate took the old one's place, so a value here tells the reader
    // that the thumbprint changed.
    j["old_thumbprint"] = action == "reissued" ? OrNull(was.thumbprint) : nlohmann::json(nullptr);
    j["action"] = action;
    stores.push_back(j);
    // A dash stands for what is not known. The end of validity is cut to its first ten characters,
    // the date part of ISO 8601; the document keeps the full text.
    rows.push_back({target.label, was.origin.empty() ? "-" : was.origin,
                    was.daysLeft ? std::to_string(*was.daysLeft) : "-", action,
                    now.validUntil.empty() ? "-" : now.validUntil.substr(0, 10), now.state});
    colours.push_back(colour);
  }

  nlohmann::json& doc = session.doc();
  // Compares the disk with the snapshot taken before the loop, so it goes by what is on disk and
  // not by the actions: a failed reissue that left a file behind counts as a change.
  doc["changed"] = before.Changed();
  doc["dry_run"] = args.dryRun;
  doc["within_days"] = args.within;
  doc["stores"] = stores;
  if (rows.empty()) session.Text("No store with an instance certificate is installed.");
  else session.Table({"STORE", "ORIGIN", "DAYS LEFT", "ACTION", "VALID UNTIL", "STATE"}, rows, 3, colours);
  if (failed == 0) return kExitOk;
  const std::string line = std::to_string(failed) + (failed == 1 ? " certificate" : " certificates") +
                           " could not be reissued (see the lines above); the old ones are in place";
  // With JSON the summary goes out as a progress line and the status is returned, beside the
  // document filled above. Otherwise Failed ends the command with the same text.
  if (session.json()) {
    session.Progress("certstore: " + line);
    return kExitFailed;
  }
  Failed(line);
}

// ---- check

// The monitoring plugins' states, in the order of their exit statuses.
enum Level { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
// Indexed by Level, so the names must stay in the order of the enum. Its values also serve as exit
// statuses and are compared to find the worst, which ties all three uses to the same order.
const char* const kLevelNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// PerfLabel makes a store's name fit a performance-data label: lower-case
// letters, digits and '_' only (no blank, quote, '=' or ';' that the
// format would stumble on), runs of anything else as one '_'.
std::string PerfLabel(const std::string& name) {
  std::string label;
  for (char c : name) {
    // A plain char may be negative, which std::isalnum must not be given; hence the unsigned byte.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are refused whatever the locale says, so the bytes of a UTF-8 letter
    // outside ASCII turn into '_' like a blank does. "Main Site (2)" becomes "main_site_2".
    if (std::isalnum(byte) && byte < 0x80) label += static_cast<char>(std::tolower(byte));
    else if (!label.empty() && label.back() != '_') label += '_';
  }
  while (!label.empty() && label.back() == '_') label.pop_back();
  // A name with no ASCII letter or digit leaves nothing, and a label must not be empty.
  return label.empty() ? "store" : label;
}

// The state is looked at before the level, because CRITICAL has several causes: a lost key or an
// expired certificate should say so and not be described by its days alone.
std::string Reason(const Look& look, Level level) {
  if (look.state == "missing") return look.origin.empty() ? "missing" : "missing its private key";
  if (look.state == "expired") return DaysText(look);
  if (look.state == "bad signature") return "bad signature";
  if (level == kOk) return DaysText(look);
  // Reached with few days left: at the default thresholds, 5 days gives "expires in 5 days" at
  // CRITICAL and 12 days the same wording at WARNING.
  const std::int64_t days = look.daysLeft.value_or(0);
  return "expires in " + std::to_string(days) + (days == 1 ? " day" : " days");
}

// The document is filled in either mode, but the line is printed only without JSON, so that
// standard output does not carry both forms. Performance data follows a '|', which is left out
// when there is none.
void PrintStatus(Session& session, Level level, const std::string& text, const std::string& perfdata) {
  std::string line = std::string("CERTSTORE ") + kLevelNames[level] + " - " + text;
  if (!perfdata.empty()) line += " | " + perfdata;
  session.doc()["status"] = kLevelNames[level];
  session.doc()["exit"] = static_cast<int>(level);
  session.doc()["line"] = line;
  if (!session.json()) std::cout << line << '\n';
}

int CheckStores(Session& session, const Args& args) {
  // Equal thresholds are allowed. Then no certificate can be at WARNING, since the critical test
  // comes first and catches the same days.
  if (args.critDays > args.warnDays)
    Usage("--crit-days (" + std::to_string(args.critDays) + ") is more than --warn-days (" +
          std::to_string(args.warnDays) + ")");
  const std::vector<Target> targets = Targets(args);
  // An empty list must not fall through: the worst level would still be OK, and a monitor would
  // show green with nothing checked.
  if (targets.empty()) {
    PrintStatus(session, kUnknown, "no store with an instance certificate is installed and no OPC UA instance named", "");
    return kUnknown;
  }
  // The same for each label, and appended to its value: the defaults give ";30;7", so a store with
  // 45 days left reads "=45;30;7".
  const std::string thresholds = ";" + std::to_string(args.warnDays) + ";" + std::to_string(args.critDays);
  std::vector<std::pair<Level, std::string>> findings;  // per target: level and what to say
  std::set<std::string> labels;
  std::string perfdata;
  nlohmann::json stores = nlohmann::json::array();
  // Starts at the lowest level and is only ever raised, so one bad certificate settles the overall
  // status whatever comes after it.
  Level worst = kOk;
  for (const Target& target : targets) {
    const Look look = LookAt(target);
    Level level = kOk;
    // A state other than "valid" is CRITICAL however many days are left, and so is an end that
    // could not be read. The days are then tested strictly, critical first: with 7 and 30, 6 days
    // is CRITICAL, 7 is WARNING and 30 is OK.
    if (look.state != "valid" || !look.daysLeft) level = kCritical;
    else if (*look.daysLeft < static_cast<std::int64_t>(args.critDays)) level = kCritical;
    else if (*look.daysLeft < static_cast<std::int64_t>(args.warnDays)) level = kWarning;
    worst = std::max(worst, level);
    findings.emplace_back(level, target.label + " " + Reason(look, level));

    // Names that differ only in what a label cannot hold ("Main Site",
    // "main-site") are told apart by a number.
    const std::string base = "days_left_" + PerfLabel(target.feature ? target.label : "ua " + target.uaName);
    std::string label = base;
    // Tries the plain label, then _2, _3 and so on until the set accepts one. As the set holds
    // finished labels, a numbered one cannot collide with a store whose own name ends in the same
    // number. The numbers follow the order of the targets.
    for (int n = 2; !labels.insert(label).second; ++n) label = base + "_" + std::to_string(n);
    // "U" is the plugin convention for a value that could not be determined; a 0 would be drawn as
    // a certificate about to expire.
    perfdata += (perfdata.empty() ? "" : " ") + label + "=" +
                (look.daysLeft ? std::to_string(*look.daysLeft) : std::string("U")) + thresholds;

    nlohmann::json j = TargetJson(target);
    j["label"] = label;
    j["status"] = kLevelNames[level];
    j["state"] = look.state;
    j["origin"] = OrNull(look.origin);
    j["days_left"] = OrNull(look.daysLeft);
    j["valid_until"] = OrNull(look.validUntil);
    stores.push_back(j);
  }

  std::string text;
  if (worst == kOk) {
    // All is well: say how many, and which runs out first.
    std::optional<std::int64_t> soonest;
    std::string soonestLabel;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // Entries of stores match targets by index. The value cannot be null here: a target without
      // days left is CRITICAL, and this branch runs only when all are OK. On a tie the earlier
      // target is named.
      const std::int64_t days = stores[i]["days_left"].get<std::int64_t>();
      if (!soonest || days < *soonest) {
        soonest = days;
        soonestLabel = targets[i].label;
      }
    }
    text = std::to_string(targets.size()) + (targets.size() == 1 ? " certificate" : " certificates") +
           " valid; the first to expire: " + soonestLabel + " in " + std::to_string(*soonest) + " days";
  } else {
    // The worst stores by name, then the next level down.
    for (Level level : {kCritical, kWarning}) {
      // When the worst is WARNING, the critical pass has nothing to say. UNKNOWN is not in the
      // list, since no single target is given that level.
      if (level > worst) continue;
      std::string names;
      for (const auto& [found, what] : findings)
        if (found == level) names += (names.empty() ? "" : ", ") + what;
      if (names.empty()) continue;
      // The worst level is already named at the start of the status line, so only the second group
      // needs its name: "A missing; WARNING: B expires in 12 days".
      if (!text.empty()) text += "; " + std::string(kLevelNames[level]) + ": ";
      text += names;
    }
  }
  session.doc()["warn_days"] = args.warnDays;
  session.doc()["crit_days"] = args.critDays;
  session.doc()["stores"] = stores;
  PrintStatus(session, worst, text, perfdata);
  // The level is the exit status, so this value and the "exit" that PrintStatus put in the
  // document agree.
  return worst;
}

}  // namespace

// Turns a failure into a status line and exit status 3, because a monitor reads 1 and 2 as
// verdicts on a certificate. A failure part way through the targets drops the findings so far and
// reports only the message.
int RunCheck(Session& session, const Args& args) {
  // A check that cannot be made is UNKNOWN, never one of the states a
  // certificate can be in.
  try {
    return CheckStores(session, args);
  } catch (const CommandError& e) {
    // Caught ahead of the general handler, so that the command's own message goes out without the
    // "unexpected failure" prefix.
    PrintStatus(session, kUnknown, e.what(), "");
  } catch (const std::exception& e) {
    PrintStatus(session, kUnknown, std::string("unexpected failure: ") + e.what(), "");
  }
  return kUnknown;
}

// Gives bad usage the same line and status as a check that failed while running. It makes its own
// session, since the caller passes only the text.
int CheckUsageError(const std::string& line) {
  Session session(false, false);
  PrintStatus(session, kUnknown, line, "");
  return kUnknown;
}

namespace {

// Shared by both commands, so the names land in the same list, which Targets checks and clears of
// repeats.
void UaOption(CLI::App& command, Args& args, const char* what) {
  command.add_option("--ua", args.uaNames, what)->type_name("NAME");
}

}  // namespace

// Built at the first call and kept until the program ends, so the returned reference stays valid.
// Each entry pairs a function that declares the options with the one that runs the command; both
// work on the same Args.
const std::vector<Command>& ExpiryCommands() {
  static const std::vector<Command> commands = {
      {"", "renew", "Reissue the self-signed certificates that expire within some days; name the CA-issued ones",
       [](CLI::App& command, Args& args) {
         command.add_option("FEATURE", args.feature, "Only this store feature's stores");
         // The default in the help text is only text: the value used when the option is absent is
         // the one Args starts with, so the two must be changed together. A value of 0 renews only
         // what has already expired.
         command.add_option("--within", args.within, "Renew what expires within DAYS days (default 30)")
             ->type_name("DAYS")
             ->check(CLI::Range(0u, 1000000u));
         // Zero is refused, as it would ask for a certificate with no validity. The limit is
         // checked while parsing, before LifespanSeconds turns the days into seconds.
         command.add_option("--days", args.days, "Validity of the new certificates in days (default 3650)")
             ->check(CLI::Range(1u, kMaxDays));
         UaOption(command, args, "Also the OPC UA certificate of this instance (repeatable)");
         command.add_flag("--dry-run", args.dryRun, "Say what would be done; change nothing");
         command.footer(
             "CA-issued certificates are never replaced: those that expire within DAYS are listed as\n"
             "needing a new request. One line per store on stderr, then the table (or --json).\n"
             "Exit status 0, or 1 when a certificate could not be reissued.");
       },
       RunRenew},
      {"", kCheckCommand, "Monitoring-plugin check of every store's certificate (Nagios, Icinga, Zabbix)",
       [](CLI::App& command, Args& args) {
         // Each threshold is checked here on its own; that the critical one is not above the
         // warning one is checked in CheckStores, once both are known.
         command.add_option("--warn-days", args.warnDays, "WARNING when a certificate expires within W days (default 30)")
             ->type_name("W")
             ->check(CLI::Range(0u, 1000000u));
         command.add_option("--crit-days", args.critDays, "CRITICAL when a certificate expires within C days (default 7)")
             ->type_name("C")
             ->check(CLI::Range(0u, 1000000u));
         UaOption(command, args, "Also the OPC UA certificate of this instance (repeatable)");
         command.footer(
             "Prints one line: CERTSTORE OK|WARNING|CRITICAL|UNKNOWN - the worst stores | days_left_<store>=N;W;C ...\n"
             "An expired, badly signed or missing certificate (or one whose key does not open) is CRITICAL.\n"
             "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (the check could not be made, bad usage included).");
       },
       RunCheck},
  };
  return commands;
}

}  // namespace certstore
