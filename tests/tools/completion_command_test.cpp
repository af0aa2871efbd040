// certstore completion: the scripts it prints, loaded into the real shells
// and driven as each shell drives a completion, offer the subcommands,
// options and values the parser takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::RunTool;
using tooltest::ToolResult;

// Offered maps each command line typed to the words its completion offered.
using Offered = std::map<std::string, std::set<std::string>>;

// Each shell's driver sources the script at $1 in the directory $2 and,
// for every further argument (a command line up to the cursor), prints
// "== LINE" and then one offered word a line.
const char kBashDriver[] = R"(source "$1" && cd "$2" && shift 2 || exit 1
for line in "$@"; do
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _certstore
  printf '%s\n' "== $line" "${COMPREPLY[@]}"
done)";

// zsh runs the completion function outside its line editor: the builtins
// and helpers a completion calls print what they were handed, filtered by
// the word typed as zsh would filter it.
const char kZshDriver[] = R"(compdef() { :; }
_describe() { local name=${@[-1]}; local -a words_; words_=(${${(P)name}%%:*}); print -l -- ${(M)words_:#${PREFIX}*}; }
compadd() { [[ $1 == -- ]] && shift; print -l -- ${(M)@:#${PREFIX}*}; }
_files() { if [[ $1 == -/ ]]; then print -l -- ${PREFIX}*(N/); else print -l -- ${PREFIX}*(N); fi; }
source "$1" && cd "$2" && shift 2 || exit 1
for line in "$@"; do
  words=(${=line})
  [[ $line == *' ' ]] && words+=('')
  CURRENT=${#words}
  PREFIX=${words[CURRENT]}
  print -- "== $line"
  _certstore
done)";

const char kFishDriver[] = R"(source $argv[1]; and cd $argv[2]; or exit 1
for line in $argv[3..-1]
    echo "== $line"
    complete -C "$line" | string replace -r '\t.*' ''
end
true)";

bool Installed(const std::string& shell) {
  return testing_support::Run({"/bin/sh", "-c", "command -v " + shell}).status == 0;
}

void ExpectOffers(const std::string& shell, const Offered& offered);
std::vector<std::string> Lines();

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file and a directory for FILE and DIR values to be offered.
    std::filesystem::create_directories(sandbox_.Path("work/sub"));
    std::ofstream(sandbox_.Path("work/cert.pem")) << "";
  }

  // Drive runs `shell` with the script `certstore completion shell`
  // printed, completing each of `lines`.
  Offered Drive(const std::string& shell, const std::vector<std::string>& lines) {
    const ToolResult printed = RunTool({"completion", shell});
    EXPECT_EQ(printed.status, 0) << printed.err;
    const std::string script = sandbox_.Path("certstore." + shell);
    std::ofstream(script) << printed.out;
    std::vector<std::string> argv;
    if (shell == "bash") argv = {"bash", "--norc", "--noprofile", "-c", kBashDriver, "bash"};
    if (shell == "zsh") argv = {"zsh", "-f", "-c", kZshDriver, "zsh"};
    if (shell == "fish") argv = {"fish", "--no-config", "-c", kFishDriver};
    argv.insert(argv.end(), {script, sandbox_.Path("work")});
    argv.insert(argv.end(), lines.begin(), lines.end());
    const auto ran = testing_support::Run(argv);
    EXPECT_EQ(ran.status, 0) << ran.out;
    Offered offered;
    std::istringstream out(ran.out);
    std::string line;
    std::string current;
    while (std::getline(out, line)) {
      if (line.rfind("== ", 0) == 0) {
        current = line.substr(3);
        offered[current];
      } else if (!line.empty()) {
        // A directory is offered as "sub" or "sub/", as the shell writes it.
        if (line.size() > 1 && line.back() == '/') line.pop_back();
        offered[current].insert(line);
      }
    }
    return offered;
  }

  void ExpectShell(const std::string& shell) {
    if (!Installed(shell)) GTEST_SKIP() << shell << " is not installed (scripts/install-deps.sh installs it)";
    const ToolResult printed = RunTool({"completion", shell});
    ASSERT_EQ(printed.status, 0);
    const std::string script = sandbox_.Path("syntax." + shell);
    std::ofstream(script) << printed.out;
    const auto syntax = testing_support::Run({shell, "-n", script});
    EXPECT_EQ(syntax.status, 0) << syntax.out;
    EXPECT_EQ(syntax.out, "");
    ExpectOffers(shell, Drive(shell, Lines()));
  }

  testing_support::Sandbox sandbox_;
};

// A case: what is typed up to the cursor, a word that must be offered and
// one that must not ("" for none).
struct Typed {
  std::string line;
  std::string offered;
  std::string notOffered;
};

const Typed kTyped[] = {
    {"certstore ins", "install", "import"},
    {"certstore tr", "trust", ""},
    {"certstore generate x --d", "--days", "--index"},
    {"certstore generate x --days 30 --i", "--index", ""},
    // A group's own subcommands, not the top level's.
    {"certstore trust a", "add", "accept"},
    {"certstore ua ", "create", "generate"},
    {"certstore ua create x --", "--days", "--index"},
    // Global options after a subcommand, and with their value before it.
    {"certstore check --ua foo --a", "--all-ua", ""},
    {"certstore check --ua foo --a", "--app-dir", ""},
    {"certstore --root sub st", "status", ""},
    // Values: a choice, a directory, files, and nothing for a word.
    {"certstore export x --format ", "p12", "cert.pem"},
    {"certstore completion ", "zsh", "cert.pem"},
    {"certstore --root ", "sub", "cert.pem"},
    {"certstore import x cert.pem --key ", "cert.pem", ""},
    {"certstore trust check ", "cert.pem", ""},
    {"certstore trust add Varnholt ", "cert.pem", ""},
    {"certstore trust add Varnholt cert.pem ", "cert.pem", ""},
    {"certstore trust add ", "", "cert.pem"},
    {"certstore generate x --days ", "", "cert.pem"},
};

void ExpectOffers(const std::string& shell, const Offered& offered) {
  for (const Typed& t : kTyped) {
    SCOPED_TRACE(shell + ": \"" + t.line + "\"");
    ASSERT_EQ(offered.count(t.line), 1u);
    const std::set<std::string>& words = offered.at(t.line);
    std::string all;
    for (const std::string& word : words) all += " " + word;
    if (!t.offered.empty()) {
      EXPECT_EQ(words.count(t.offered), 1u) << "offered:" << all;
    }
    if (!t.notOffered.empty()) {
      EXPECT_EQ(words.count(t.notOffered), 0u) << "offered:" << all;
    }
  }
}

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (const Typed& t : kTyped) lines.push_back(t.line);
  return lines;
}

std::set<std::string> SubcommandsInHelp(const std::vector<std::string>& words) {
  const std::vector<std::string> names = tooltest::HelpSubcommands(words);
  return {names.begin(), names.end()};
}

TEST_F(Completion, BashLoadsTheScriptAndCompletesFromTheCommandTree) {
  const ToolResult printed = RunTool({"completion", "bash"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::string script = sandbox_.Path("loaded.bash");
  std::ofstream(script) << printed.out;
  const auto loaded = testing_support::Run({"bash", "--norc", "-c", "source \"$1\" && complete -p certstore", "bash", script});
  EXPECT_EQ(loaded.status, 0) << loaded.out;
  EXPECT_EQ(loaded.out, "complete -F _certstore certstore\n");

  ExpectOffers("bash", Drive("bash", Lines()));

  // What is offered at the top and in each group is what --help lists
  // there: every subcommand, and no hidden one.
  const Offered levels = Drive("bash", {"certstore ", "certstore trust ", "certstore ua "});
  EXPECT_EQ(levels.at("certstore "), SubcommandsInHelp({}));
  EXPECT_EQ(levels.at("certstore trust "), SubcommandsInHelp({"trust"}));
  EXPECT_EQ(levels.at("certstore ua "), SubcommandsInHelp({"ua"}));
}

// zsh and fish read the script without a syntax error, and complete the
// same lines as bash.
TEST_F(Completion, ZshCompletesAsBashDoes) { ExpectShell("zsh"); }
TEST_F(Completion, FishCompletesAsBashDoes) { ExpectShell("fish"); }

TEST_F(Completion, AnUnknownShellOrJsonIsBadUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"completion", "tcsh"},
                                               std::vector<std::string>{"completion"},
                                               std::vector<std::string>{"completion", "bash", "--json"}}) {
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.err.rfind("certstore: ", 0), 0u) << r.err;
  }
}

}  // namespace
