// certstore: the command line over libcert for the people who configure
// the server. main parses the global options, points the platform settings
// at the places they name, and runs one subcommand from the command
// table. Exit status: 0 success, 1 the operation failed, 2 bad usage;
// every error is one line on stderr.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "help_examples.h"
#include "json_values.h"
#include "session.h"
#include "standard_streams.h"
#include "terminal_text.h"
#include "platform/ssl/key_writer.h"

namespace {

struct GlobalOptions {
  std::string root;
  std::string profileDir;
  std::string appDir;
  std::string registryDir;
  bool json = false;
  bool plain = false;
  bool noHeaders = false;
  bool noColour = false;
  bool quiet = false;
};

// Absolute makes a directory option independent of the working directory
// the library happens to resolve it in.
std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// ApplySettings sets the platform's settings for the options given. --root
// moves every other place below it unless that one is given as well, so a
// TOV_* variable inherited from the environment does not win over --root.
void ApplySettings(const GlobalOptions& options) {
  if (!options.root.empty()) {
    ::setenv("TOV_ROOT", Absolute(options.root).c_str(), 1);
    ::unsetenv("TOV_SHARED_PROFILE_DIR");
    ::unsetenv("TOV_APP_DIR");
    ::unsetenv("TOV_REGISTRY_DIR");
  }
  const std::pair<const std::string*, const char*> places[] = {
      {&options.profileDir, "TOV_SHARED_PROFILE_DIR"},
      {&options.appDir, "TOV_APP_DIR"},
      {&options.registryDir, "TOV_REGISTRY_DIR"},
  };
  for (const auto& [value, variable] : places) {
    if (!value->empty()) ::setenv(variable, Absolute(*value).c_str(), 1);
  }
}

// MissingDirectory is the error line for the first directory option that
// names no directory, or "" when each one given does. A mistyped --root
// would otherwise look like an empty installation, not like a mistake.
std::string MissingDirectory(const GlobalOptions& options) {
  const std::pair<const std::string*, const char*> places[] = {
      {&options.root, "--root"},
      {&options.profileDir, "--profile-dir"},
      {&options.appDir, "--app-dir"},
      {&options.registryDir, "--registry-dir"},
  };
  for (const auto& [value, option] : places) {
    std::error_code error;
    if (!value->empty() && !std::filesystem::is_directory(*value, error))
      return std::string(option) + " \"" + *value + "\": no such directory";
  }
  return "";
}

// EditDistance is the number of single-character insertions, deletions
// and substitutions that turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Closest is the subcommand of `parent` that `word` was most likely meant
// to be: the one it begins, when it begins only one, or else the nearest
// within two edits (one for a word of three letters or fewer); "" when none is that close.
std::string Closest(const CLI::App& parent, const std::string& word) {
  std::vector<std::string> names;
  // A hidden subcommand (no group) is never suggested.
  for (const CLI::App* sub : parent.get_subcommands({}))
    if (!sub->get_group().empty()) names.push_back(sub->get_name());
  std::vector<std::string> begun;
  for (const std::string& name : names)
    if (name.size() > word.size() && name.compare(0, word.size(), word) == 0) begun.push_back(name);
  if (begun.size() == 1) return begun.front();
  // A short word is not taken for a name it shares hardly a letter with.
  std::string best;
  std::size_t bestDistance = std::min<std::size_t>(2, word.size() / 2) + 1;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(word, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

int Fail(int status, const std::string& line) {
  std::cerr << "certstore: " << certstore::TerminalText(line) << std::endl;
  return status;
}

// FailJson is Fail for a run with --json: standard output still gets one
// document, what the command had gathered with "changed" (false unless
// the command said otherwise) and the error's line under "error".
int FailJson(int status, const std::string& line, nlohmann::json doc) {
  if (!doc.is_object()) doc = nlohmann::json::object();
  if (!doc.contains("changed")) doc["changed"] = false;
  doc["error"] = {{"message", certstore::TerminalText(line)}};
  std::cout << certstore::TerminalJson(
                   certstore::Published(doc).dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
            << std::endl;
  return Fail(status, line);
}

// AsksForJson is true when --json is among the arguments, for the usage
// errors found before the options are all read.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  certstore::HoldStandardStreams();
  // A reader that goes away (`certstore install | head -1`) makes a write
  // fail instead of ending the process: a command that changes the stores
  // then finishes its change, and the lost output is reported below like
  // any other that could not be written.
  ::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"certstore: the certificate stores of the server, from the command line.\n"
               "FEATURE is a store feature's id, store name or friendly name (any case)."};
  app.name("certstore");
  // Global options are also taken after the subcommand.
  app.fallthrough();
  app.require_subcommand(1);

  GlobalOptions global;
  app.add_option("--root", global.root,
                 "Sandbox root: profile/, app/ and registry/ below it unless given separately")
      ->type_name("DIR");
  app.add_option("--profile-dir", global.profileDir, "Shared application profile directory")->type_name("DIR");
  app.add_option("--app-dir", global.appDir,
                 "Application directory, where the feature modules are looked for")
      ->type_name("DIR");
  app.add_option("--registry-dir", global.registryDir,
                 "Registry directory (\"hklm.ini\" and the key provider's secret)")
      ->type_name("DIR");
  app.add_flag("--json", global.json, "Print the result as one JSON document");
  app.add_flag("--plain", global.plain, "Print tables for scripts: tab-separated cells, - in empty ones");
  app.add_flag("--no-headers", global.noHeaders, "Print tables without their header line");
  app.add_flag("--no-color", global.noColour,
               "No colour (also with NO_COLOR set, TERM=dumb, or output that is no terminal)");
  app.add_flag("-q,--quiet", global.quiet, "No progress lines on stderr (errors are still printed)");
  app.set_version_flag("--version", [] {
    return std::string("certstore ") + CERTSTORE_VERSION + "\nlibcert " + CERTSTORE_VERSION + "\n" +
           tovssl::GetOpenSSLVersion().str();
  });
  certstore::AddExamples(app, certstore::kProgramExamples);

  // Each subcommand's Run, holding the arguments it binds.
  std::map<const certstore::Command*, certstore::Run> runs;
  std::map<const CLI::App*, const certstore::Command*> commandOf;
  const certstore::Command* chosen = nullptr;
  std::map<std::string, CLI::App*> groups;
  for (const certstore::CommandGroup& group : certstore::CommandGroups()) {
    groups[group.name] = app.add_subcommand(group.name, group.help);
    groups[group.name]->require_subcommand(1);
    certstore::AddExamples(*groups[group.name], group.examples);
  }
  for (const certstore::Command* command : certstore::CommandTable()) {
    CLI::App* parent = *command->group == '\0' ? &app : groups.at(command->group);
    CLI::App* sub = parent->add_subcommand(command->name, command->help);
    runs[command] = command->bind(*sub);
    certstore::AddExamples(*sub, command->examples);
    commandOf[sub] = command;
    sub->callback([&chosen, command] { chosen = command; });
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A word that names no subcommand is left over; say so rather than
    // that a subcommand is missing.
    CLI::App* deepest = &app;
    while (!deepest->get_subcommands().empty()) deepest = deepest->get_subcommands().front();
    const std::vector<std::string> rest = app.remaining(true);
    // The whole command path, so the hint can be run as it stands
    // ("certstore ua create --help", not "certstore create --help").
    std::string where;
    for (const CLI::App* at = deepest; at != nullptr && at != &app; at = at->get_parent())
      where = " " + at->get_name() + where;
    where = "certstore" + where;
    // A subcommand with a convention of its own reports its bad usage
    // itself (the monitoring check: an agent reads its stdout and exit
    // status only).
    const auto command = commandOf.find(deepest);
    if (command != commandOf.end() && command->second->usageError != nullptr)
      return command->second->usageError(certstore::TerminalText(std::string(e.what()) + " (see " + where + " --help)"));
    std::string line = std::string(e.what()) + " (see " + where + " --help)";
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-')
    {
      const std::string guess = Closest(*deepest, rest.front());
      line = "unknown subcommand \"" + rest.front() + "\"" +
             (guess.empty() ? std::string() : "; did you mean \"" + guess + "\"?") + " (see " + where + " --help)";
    }
    if (AsksForJson(argc, argv)) return FailJson(certstore::kExitUsage, line, nlohmann::json::object());
    return Fail(certstore::kExitUsage, line);
  }
  if (chosen == nullptr) return Fail(certstore::kExitUsage, "no subcommand (see certstore --help)");

  if (const std::string missing = MissingDirectory(global); !missing.empty()) {
    if (global.json) return FailJson(certstore::kExitUsage, missing, nlohmann::json::object());
    return Fail(certstore::kExitUsage, missing);
  }
  ApplySettings(global);
  const char* term = std::getenv("TERM");
  const bool colour = !global.json && !global.plain && !global.noColour && std::getenv("NO_COLOR") == nullptr &&
                      (term == nullptr || std::string(term) != "dumb") && ::isatty(STDOUT_FILENO);
  certstore::Session session(global.json, colour, certstore::TableStyle{global.plain, !global.noHeaders},
                             global.quiet);
  int status = certstore::kExitOk;
  try {
    status = runs.at(chosen)(session);
  } catch (const certstore::CommandError& e) {
    if (global.json) return FailJson(e.status(), e.what(), session.doc());
    return Fail(e.status(), e.what());
  } catch (const std::exception& e) {
    const std::string line = std::string("unexpected failure: ") + e.what();
    if (global.json) return FailJson(certstore::kExitFailed, line, session.doc());
    return Fail(certstore::kExitFailed, line);
  }
  if (global.json) std::cout << session.Document() << std::endl;
  // Output that did not arrive (a full disk, a closed pipe) is no success:
  // whoever reads it would take a short or empty report for the whole.
  errno = 0;
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const std::string reason = certstore::StandardStreamClosed(STDOUT_FILENO) ? std::string(": it is closed")
                               : errno != 0 ? std::string(": ") + std::strerror(errno)
                                            : std::string();
    std::cerr << "certstore: the output could not be written to standard output" << reason << std::endl;
    return chosen->unwritableOutput;
  }
  return status;
}
