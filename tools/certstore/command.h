// What every subcommand of certstore shares: the parsed arguments, the
// session through which it reports (text or JSON, colour, progress), the
// error that ends it, and the lookups of features and files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/feature.h"

namespace tovssl {
class CCertificate;
}

namespace CLI {
class App;
}

namespace certstore {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// The monitoring check's UNKNOWN (its other statuses are its own).
inline constexpr int kExitCheckUnknown = 3;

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

// CommandError ends a subcommand: `line` is the one line printed on stderr
// (without the program name), `status` the exit status.
class CommandError : public std::runtime_error {
 public:
  CommandError(int status, const std::string& line) : std::runtime_error(line), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Failed and Usage throw a CommandError with status 1 or 2.
[[noreturn]] void Failed(const std::string& line);
[[noreturn]] void Usage(const std::string& line);

// Colour names the few colours the text output uses.
enum class Colour { kNone, kGreen, kYellow, kRed, kBold };

// Session is how a subcommand reports. In text mode it prints to stdout
// as it goes; with --json it collects one document that main prints at
// the end. Progress lines always go to stderr.
class Session {
 public:
  Session(bool json, bool colour) : json_(json), colour_(colour) {}

  bool json() const { return json_; }
  // doc is the JSON document printed at the end with --json.
  nlohmann::json& doc() { return doc_; }

  // Text prints `text` and a newline (text mode only).
  void Text(const std::string& text);
  // Paint wraps `text` in the colour's escape codes when colour is on.
  std::string Paint(const std::string& text, Colour colour) const;
  // Table prints rows under a header, columns padded to their widest cell
  // (text mode only). `colours` gives each row's colour of column
  // `colouredColumn`.
  void Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
             int colouredColumn = -1, const std::vector<Colour>& colours = {});
  // Progress prints one line on stderr.
  void Progress(const std::string& line);

 private:
  bool json_;
  bool colour_;
  nlohmann::json doc_ = nlohmann::json::object();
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

using FeatureRef = std::shared_ptr<const tovcert::store::Feature>;

// ResolveFeature finds the installed store feature that `text` names by
// id, store name or friendly name, ignoring case. Unknown: a usage error
// that lists the installed features.
FeatureRef ResolveFeature(const std::string& text);
// InstanceCount is the number of instance certificates of `feature` (1
// when it names none).
std::uint32_t InstanceCount(const tovcert::store::Feature& feature);
// InstanceName is the friendly name of instance `index`, or "".
std::string InstanceName(const tovcert::store::Feature& feature, std::uint32_t index);
// CheckIndex refuses an index past the feature's instances (usage error).
void CheckIndex(const tovcert::store::Feature& feature, std::uint32_t index);

// StoreLabel names one store instance in progress lines and tables: the
// store name, with "[index name]" for features with several instances.
std::string StoreLabel(const tovcert::store::Feature& feature, std::uint32_t index);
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
// CheckUAName refuses (usage error) a name that cannot safely name an OPC
// UA instance.
void CheckUAName(const std::string& name);

// RequireFile fails with a clear line when `path` is missing or not a
// regular file.
void RequireFile(const std::string& path);

// LifespanSeconds turns --days into seconds (the library's default
// lifespan when absent).
std::uint32_t LifespanSeconds(const std::optional<std::uint32_t>& days);
// The largest --days a certificate can be made with.
inline constexpr std::uint32_t kMaxDays = 24855;

// DaysLeft is the number of whole days from now until `unixSeconds`
// (negative once past).
std::int64_t DaysLeft(std::int64_t unixSeconds);

// StateName is the word for a verification status: "valid", "missing",
// "expired", "bad signature".
std::string StateName(std::uint32_t status);
// StateColour is the colour the state is shown in.
Colour StateColour(const std::string& state);

// DescribeCertificate is what every listing shows of one certificate:
// name, subject, issuer, thumbprint, validity with days left, and its
// state by the library's certificate test, and its origin.
nlohmann::json DescribeCertificate(const tovssl::CCertificate& certificate);

// OriginName is where a certificate comes from: "self-signed" when its
// subject and issuer names are equal, else "CA-issued".
std::string OriginName(const tovssl::CCertificate& certificate);
// OriginText is OriginName with the issuer of a CA-issued certificate:
// "CA-issued by CN=Site CA".
std::string OriginText(const tovssl::CCertificate& certificate);

// Confirm asks `question` on the terminal and is true for "y" or "yes".
// Without a terminal on stdin it is a usage error naming `--yes`.
bool Confirm(const std::string& question, bool yes);

// DiskState is a snapshot of every file and directory below some roots
// (content and mode), so that a command can tell whether it changed
// anything on disk.
class DiskState {
 public:
  explicit DiskState(std::vector<std::string> roots);
  // Changed is true when the disk below the roots differs from the
  // snapshot.
  bool Changed() const;

 private:
  static std::map<std::string, std::string> Take(const std::vector<std::string>& roots);
  std::vector<std::string> roots_;
  std::map<std::string, std::string> entries_;
};

// The roots of the files that the store and OPC UA commands change: the
// base of the feature stores and the OPC UA root.
std::vector<std::string> StateRoots();

}  // namespace certstore
