// certstore check: the certificates' ends of validity in the convention
// of monitoring plugins (Nagios, Icinga, Zabbix agents): one status line
// with performance data, exit status 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "counted.h"
#include "expiry_targets.h"
#include "number_check.h"
#include "session.h"
#include "terminal_text.h"

namespace certstore {

namespace {

// The monitoring plugins' states, in the order of their exit statuses.
enum Level { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
const char* const kLevelNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// PerfLabel makes a store's name fit a performance-data label: lower-case
// letters, digits and '_' only (no blank, quote, '=' or ';' that the
// format would stumble on), runs of anything else as one '_'.
std::string PerfLabel(const std::string& name) {
  std::string label;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) label += static_cast<char>(std::tolower(byte));
    else if (!label.empty() && label.back() != '_') label += '_';
  }
  while (!label.empty() && label.back() == '_') label.pop_back();
  return label.empty() ? "store" : label;
}

std::string Reason(const Look& look, Level level) {
  if (look.state == "missing") return look.origin.empty() ? "missing" : "missing its private key";
  if (look.state == "expired") return DaysText(look);
  if (look.state == "bad signature") return "bad signature";
  if (look.state == "key mismatch") return "key mismatch (its private key is not the certificate's)";
  if (look.state == "not yet valid") return "not yet valid (valid from " + look.validFrom + ")";
  if (level == kOk) return DaysText(look);
  const std::int64_t days = look.daysLeft.value_or(0);
  return "expires in " + Counted(days, "day");
}

void PrintStatus(Session& session, Level level, const std::string& text, const std::string& perfdata) {
  std::string line = std::string("CERTSTORE ") + kLevelNames[level] + " - " + text;
  if (!perfdata.empty()) line += " | " + perfdata;
  // The line an agent reads, the same in both forms: whatever a name or
  // an argument held, it stays one line.
  line = TerminalText(line);
  session.doc()["status"] = kLevelNames[level];
  session.doc()["exit"] = static_cast<int>(level);
  session.doc()["line"] = line;
  session.Text(line);
}

struct CheckArgs : TargetArgs {
  std::uint32_t warnDays = 30;
  std::uint32_t critDays = 7;
  std::uint32_t timeout = 0;
};

void DeclareCheck(CLI::App& command, CheckArgs& args) {
  OptionalFeatureArgument(command, args.feature, "Only this store feature's stores (one service per store)");
  command.add_option("--index", args.index, "Only this instance of FEATURE")
      ->type_name("N")
      ->transform(WholeNumber(0, UINT32_MAX));
  // One value per --exclude, so that FEATURE after it stays FEATURE.
  command.add_option("--exclude", args.excluded, "Leave out this store feature's stores (repeatable)")
      ->type_name("FEATURE")
      ->allow_extra_args(false);
  command.add_option("-w,--warn-days,--warning", args.warnDays,
                     "WARNING when a certificate expires within DAYS days: 0 to 1000000 (default 30)")
      ->type_name("DAYS")
      ->transform(WholeNumber(0, 1000000));
  command.add_option("-c,--crit-days,--critical", args.critDays,
                     "CRITICAL when a certificate expires within DAYS days: 0 to 1000000 (default 7)")
      ->type_name("DAYS")
      ->transform(WholeNumber(0, 1000000));
  command.add_option("-t,--timeout", args.timeout,
                     "UNKNOWN when the check takes longer than SECONDS: 0 to 86400 (default 0: no bound)")
      ->type_name("SECONDS")
      ->transform(WholeNumber(0, 86400));
  UaOption(command, args, "Also the OPC UA certificate of this instance (repeatable)");
  command.add_flag("--all-ua", args.allUa, "Also every OPC UA instance on this machine");
  command.set_version_flag("-V,--version", std::string("certstore check ") + CERTSTORE_VERSION);
  command.footer(
      "Prints one line: CERTSTORE OK|WARNING|CRITICAL|UNKNOWN - the worst stores | days_left_<store>=N;W:;C:;0; ...\n"
      "(thresholds in the plugin range grammar: W: alerts below W days left; U for a missing certificate).\n"
      "An expired, badly signed, not yet valid or missing certificate (or one whose key does not open\n"
      "or is not the certificate's) is CRITICAL.\n"
      "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (the check could not be made, bad usage included).");
}

// What the check found: the status line's level, text and performance
// data.
struct Verdict {
  Level level = kUnknown;
  std::string text;
  std::string perfdata;
};

// Watchdog bounds the check's time: when `seconds` (0: no bound) pass
// before Claim, it prints the UNKNOWN status line (or document) itself and
// ends the process with exit status 3, whatever the check is waiting for
// (a file that blocks, a key storage that hangs).
class Watchdog {
 public:
  Watchdog(std::uint32_t seconds, bool json) {
    if (seconds == 0) return;
    std::string line = std::string("CERTSTORE UNKNOWN - the check did not finish within ") + Counted(seconds, "second");
    std::string output = line + "\n";
    if (json) output = nlohmann::json{{"status", "UNKNOWN"}, {"exit", 3}, {"line", line}}.dump(2) + "\n";
    thread_ = std::thread([this, seconds, output = std::move(output)] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return claimed_; })) return;
      // The lock stays held: the check's own status line never follows.
      std::cout.flush();
      for (std::size_t done = 0; done < output.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, output.data() + done, output.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      std::_Exit(kUnknown);
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    Claim();
    if (thread_.joinable()) thread_.join();
  }

  // Claim takes the status line for the check: from now on the watchdog
  // stays silent. (Once it has fired, Claim does not return.)
  void Claim() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      claimed_ = true;
    }
    ended_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool claimed_ = false;
  std::thread thread_;
};

Verdict CheckStores(Session& session, const CheckArgs& args) {
  if (args.critDays > args.warnDays)
    Usage("--crit-days (" + std::to_string(args.critDays) + ") is more than --warn-days (" +
          std::to_string(args.warnDays) + ")");
  const std::vector<Target> targets = Targets(args);
  if (targets.empty()) {
    if (!args.excluded.empty())
      return {kUnknown, "no store left to check once the excluded features are left out, and no OPC UA instance named", ""};
    return {kUnknown, "no store with an instance certificate is installed and no OPC UA instance named", ""};
  }
  // In the plugin range grammar "N:" alerts for values below N: days left
  // alert as they fall. The minimum is 0; there is no maximum.
  const std::string thresholds =
      ";" + std::to_string(args.warnDays) + ":;" + std::to_string(args.critDays) + ":;0;";
  std::vector<std::pair<Level, std::string>> findings;  // per target: level and what to say
  std::set<std::string> labels;
  std::string perfdata;
  nlohmann::json stores = nlohmann::json::array();
  Level worst = kOk;
  for (const Target& target : targets) {
    const Look look = LookAt(target);
    Level level = kOk;
    if (look.state != "valid" || !look.daysLeft) level = kCritical;
    else if (*look.daysLeft < static_cast<std::int64_t>(args.critDays)) level = kCritical;
    else if (*look.daysLeft < static_cast<std::int64_t>(args.warnDays)) level = kWarning;
    worst = std::max(worst, level);
    findings.emplace_back(level, target.label + " " + Reason(look, level));

    // Names that differ only in what a label cannot hold ("Main Site",
    // "main-site") are told apart by a number.
    const std::string base = "days_left_" + PerfLabel(target.feature ? target.label : "ua " + target.uaName);
    std::string label = base;
    for (int n = 2; !labels.insert(label).second; ++n) label = base + "_" + std::to_string(n);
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
      const std::int64_t days = stores[i]["days_left"].get<std::int64_t>();
      if (!soonest || days < *soonest) {
        soonest = days;
        soonestLabel = targets[i].label;
      }
    }
    text = Counted(targets.size(), "certificate") + " valid; the first to expire: " + soonestLabel + " in " +
           Counted(*soonest, "day");
  } else {
    // The worst stores by name, then the next level down.
    for (Level level : {kCritical, kWarning}) {
      if (level > worst) continue;
      std::string names;
      for (const auto& [found, what] : findings)
        if (found == level) names += (names.empty() ? "" : ", ") + what;
      if (names.empty()) continue;
      if (!text.empty()) text += "; " + std::string(kLevelNames[level]) + ": ";
      text += names;
    }
  }
  session.doc()["warn_days"] = args.warnDays;
  session.doc()["crit_days"] = args.critDays;
  session.doc()["stores"] = stores;
  return {worst, text, perfdata};
}

int RunCheck(Session& session, const CheckArgs& args) {
  Watchdog watchdog(args.timeout, session.json());
  // A check that cannot be made is UNKNOWN, never one of the states a
  // certificate can be in.
  Verdict verdict;
  try {
    verdict = CheckStores(session, args);
  } catch (const CommandError& e) {
    verdict = {kUnknown, e.what(), ""};
  } catch (const std::exception& e) {
    verdict = {kUnknown, std::string("unexpected failure: ") + e.what(), ""};
  }
  watchdog.Claim();
  PrintStatus(session, verdict.level, verdict.text, verdict.perfdata);
  return verdict.level;
}

// CheckUsageError is bad usage of the check: its UNKNOWN status line on
// stdout, exit status 3.
int CheckUsageError(const std::string& line) {
  Session session(false, false);
  PrintStatus(session, kUnknown, line, "");
  return kUnknown;
}

}  // namespace

extern const Command kCheckCommand = {
    .group = "",
    .name = "check",
    .help = "Monitoring-plugin check of every store's certificate (Nagios, Icinga, Zabbix)",
    .bind = Bind<CheckArgs, DeclareCheck, RunCheck>,
    .examples =
        "certstore check\n"
        "certstore check -w 30 -c 7 -t 10 --all-ua\n"
        "certstore check \"Unified Gateway\" --warn-days 60",
    .usageError = CheckUsageError,
    .unwritableOutput = kExitCheckUnknown,
};

}  // namespace certstore
