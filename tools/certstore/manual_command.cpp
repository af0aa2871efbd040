// certstore manual: the manual page certstore(1), in roff, written from the
// command tree the parser holds (every subcommand's usage, help, options,
// notes and examples), so that it says what --help says. The build writes
// it with this command and installs it; the subcommand is hidden from
// --help, being a tool of the build rather than of the user.
//
// Every example line is parsed by the same CLI11 tree before the page is
// written, and an example that no longer parses fails the command (and so
// the build). It is parsed in a child process: parsing stores into the
// argument structs and the global options this run is using.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_tree.h"
#include "help_examples.h"

namespace certstore {

namespace {

struct ManualArgs {
  std::vector<std::string> parse;
  CLI::App* command = nullptr;
};

void DeclareManual(CLI::App& command, ManualArgs& args) {
  args.command = &command;
  command.group("");
  command.add_option("--parse", args.parse,
                     "Only parse each LINE (a whole command line, \"certstore ...\") as certstore parses its "
                     "arguments, running nothing; exit status 2 and the error for the first that does not parse")
      ->type_name("LINE");
}

CLI::App& Program(CLI::App& command) {
  CLI::App* at = &command;
  while (at->get_parent() != nullptr) at = at->get_parent();
  return *at;
}

// ParseError is the error the parser gives for example `line`, or "" when
// it parses. A request for help or the version counts as parsed.
std::string ParseError(CLI::App& program, const std::string& line) {
  if (line.rfind("certstore ", 0) != 0) return "it does not begin with \"certstore \"";
  int pipe[2];
  if (::pipe(pipe) != 0) Failed("cannot parse an example: no pipe");
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) Failed("cannot parse an example: no process");
  if (child == 0) {
    ::close(pipe[0]);
    std::string error;
    try {
      const std::vector<std::string> words = ExampleArguments(line);
      program.clear();
      program.parse(std::vector<std::string>(words.rbegin(), words.rend()));
    } catch (const CLI::Success&) {
    } catch (const CLI::ParseError& e) {
      error = e.what();
    }
    if (!error.empty() && ::write(pipe[1], error.data(), error.size()) < 0) ::_exit(3);
    ::_exit(error.empty() ? 0 : 2);
  }
  ::close(pipe[1]);
  std::string error;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) error.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
    Failed("cannot parse an example: the parsing process failed");
  return WEXITSTATUS(status) == 0 ? "" : error.empty() ? "it does not parse" : error;
}

// Roff is `text` as roff text: backslashes and hyphens escaped, and a
// line that would begin with a control character kept as text.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string Bold(const std::string& text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

// UsageLine is the command line a subcommand takes, as --help shows it.
std::string UsageLine(const CommandNode& node) {
  std::string usage = Bold("certstore " + node.path);
  if (!node.options.empty()) usage += " [" + Italic("OPTIONS") + "]";
  if (!node.children.empty()) usage += " " + Italic("SUBCOMMAND");
  for (const Argument& positional : node.positionals) {
    const std::string name = Italic(positional.names.front()) + (positional.repeats ? "..." : "");
    usage += " " + (positional.required ? name : "[" + name + "]");
  }
  return usage;
}

void Arguments(std::ostream& out, const std::vector<Argument>& arguments) {
  for (const Argument& argument : arguments) {
    out << ".TP\n";
    std::string names;
    for (const std::string& name : argument.names) names += (names.empty() ? "" : ", ") + Bold(name);
    if (!argument.value.empty() && argument.value != argument.names.front()) names += " " + Italic(argument.value);
    out << names << "\n" << Roff(argument.help) << (argument.required ? " (required)" : "") << "\n";
  }
}

// Notes is a subcommand's footer without its Examples block.
std::string Notes(const CLI::App& app) {
  std::string footer = app.get_footer();
  const std::size_t examples = footer.find("Examples:\n");
  if (examples != std::string::npos) footer.erase(examples);
  while (!footer.empty() && footer.back() == '\n') footer.pop_back();
  return footer;
}

void Subcommand(std::ostream& out, const CommandNode& node) {
  out << ".SS \"" << node.path << "\"\n" << UsageLine(node) << "\n.PP\n" << Roff(node.help) << ".\n";
  Arguments(out, node.positionals);
  std::vector<Argument> options;
  for (const Argument& option : node.options)
    if (option.names.back() != "--help") options.push_back(option);
  Arguments(out, options);
  if (const std::string notes = Notes(*node.app); !notes.empty()) {
    out << ".PP\n";
    std::istringstream lines(notes);
    std::string line;
    // The notes keep their lines, which are written as lines.
    while (std::getline(lines, line)) out << (line.empty() ? ".PP" : Roff(line) + "\n.br") << "\n";
  }
  const std::vector<std::string> examples = ExamplesOf(*node.app);
  if (!examples.empty()) {
    out << ".PP\nExamples:\n.RS\n.nf\n";
    for (const std::string& example : examples) out << Roff(example) << "\n";
    out << ".fi\n.RE\n";
  }
}

std::string Page(const CommandNode& program) {
  std::ostringstream out;
  out << ".\\\" The manual page of certstore, written by \"certstore manual\" from its --help.\n"
      << ".TH CERTSTORE 1 \"\" \"certstore " << CERTSTORE_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\ncertstore \\- the certificate stores of the server, from the command line\n"
      << ".SH SYNOPSIS\n"
      << Bold("certstore") << " [" << Italic("GLOBAL OPTIONS") << "] " << Italic("SUBCOMMAND") << " ["
      << Italic("OPTIONS") << "] [" << Italic("ARGUMENTS") << "]\n"
      << ".SH DESCRIPTION\n";
  std::istringstream description(program.help);
  std::string line;
  while (std::getline(description, line)) out << Roff(line) << "\n.br\n";
  out << "Each subcommand prints its own help with " << Bold("--help") << ".\n";
  out << ".SH GLOBAL OPTIONS\nThese are taken before or after the subcommand.\n";
  Arguments(out, program.options);
  out << ".SH SUBCOMMANDS\n";
  for (const CommandNode* node : Leaves(program)) Subcommand(out, *node);
  out << ".SH EXAMPLES\n.nf\n";
  for (const std::string& example : ExamplesOf(*program.app)) out << Roff(example) << "\n";
  out << ".fi\n";
  out << ".SH EXIT STATUS\n"
         "0 on success, 1 when the operation failed, 2 for bad usage; errors are one line on\n"
         "standard error. " << Bold("check") << " answers as a monitoring plugin (0 OK, 1 WARNING, 2 CRITICAL,\n"
         "3 UNKNOWN) and " << Bold("renew") << " exits 4 when a CA-issued certificate needs a new request.\n"
      << ".SH ENVIRONMENT\n"
         ".TP\n" << Bold("TOV_ROOT") << ", " << Bold("TOV_SHARED_PROFILE_DIR") << ", " << Bold("TOV_APP_DIR") << ", "
      << Bold("TOV_REGISTRY_DIR") << "\nThe places the global options set, when they are not given.\n"
         ".TP\n" << Bold("NO_COLOR") << ", " << Bold("TERM") << "\nNo colour with NO_COLOR set or TERM=dumb.\n"
      << ".SH SEE ALSO\n" << Bold("openssl") << "(1)\n";
  return out.str();
}

int RunManual(Session& session, const ManualArgs& args) {
  if (session.json()) Usage("manual prints a manual page; --json does not go with it");
  CLI::App& program = Program(*args.command);
  for (const std::string& line : args.parse)
    if (const std::string error = ParseError(program, line); !error.empty()) Usage(line + ": " + error);
  if (!args.parse.empty()) return kExitOk;
  const CommandNode tree = CommandTree(program);
  std::vector<const CommandNode*> helps = {&tree};
  for (const CommandNode& group : tree.children)
    if (!group.children.empty()) helps.push_back(&group);
  for (const CommandNode* node : Leaves(tree)) helps.push_back(node);
  for (const CommandNode* node : helps) {
    for (const std::string& example : ExamplesOf(*node->app)) {
      if (const std::string error = ParseError(program, example); !error.empty())
        Failed("the example of certstore " + node->path + " \"" + example + "\" does not parse: " + error);
    }
  }
  std::cout << Page(tree);
  return kExitOk;
}

}  // namespace

extern const Command kManualCommand = {
    "", "manual", "Print the manual page certstore(1) in roff",
    Bind<ManualArgs, DeclareManual, RunManual>,
    "certstore manual > certstore.1\n"
    "certstore manual --parse 'certstore generate Varnholt --days 730'"};

}  // namespace certstore
