// certstore completion SHELL: a completion script for bash, zsh or fish,
// written from the command tree the parser holds, so that it offers what
// --help lists and never goes stale.
//
// Each script carries the tree as data (the subcommands at each path, the
// options there with the global ones, what each option's value and each
// positional is) and one walk over the words typed so far: it follows the
// subcommands, skips options with their values, and counts positionals.
// The word being completed is then a subcommand, an option, or a value:
// a file for FILE, a directory for DIR, one of the words of a choice
// ("pem|der|p12"), and nothing offered for the others (FEATURE, N). bash
// and zsh share the walk, written in plain sh; fish has its own.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "choice_check.h"
#include "command.h"
#include "command_tree.h"

namespace certstore {

namespace {

struct CompletionArgs {
  std::string shell;
  const CLI::App* command = nullptr;
};

void DeclareCompletion(CLI::App& command, CompletionArgs& args) {
  args.command = &command;
  command.add_option("SHELL", args.shell, "The shell the script is for")
      ->type_name("bash|zsh|fish")
      ->required()
      ->check(OneOf({"bash", "zsh", "fish"}));
  command.footer(
      "Prints the script on standard output. bash: source it from ~/.bashrc, or put it in\n"
      "~/.local/share/bash-completion/completions/certstore; zsh: save it as _certstore in a\n"
      "directory of $fpath; fish: save it as ~/.config/fish/completions/certstore.fish.");
}

// Quoted is `text` in single quotes for sh (bash and zsh).
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// FishQuoted is `text` in single quotes for fish, where a backslash and a
// quote are escaped with a backslash.
std::string FishQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// OneLine is a help text on one line (a description in a menu).
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\n' || c == '\t' ? ' ' : c;
  return line;
}

// Nodes is every node of the tree, the program first.
void Nodes(const CommandNode& node, std::vector<const CommandNode*>& all) {
  all.push_back(&node);
  for (const CommandNode& child : node.children) Nodes(child, all);
}

// OptionsAt is what may be typed at `node`: its own options, then the
// program's (they are taken after a subcommand as well) that it does not
// name itself.
std::vector<Argument> OptionsAt(const CommandNode& node, const CommandNode& program) {
  std::vector<Argument> options = node.options;
  if (&node == &program) return options;
  std::set<std::string> named;
  for (const Argument& option : node.options) named.insert(option.names.begin(), option.names.end());
  for (const Argument& option : program.options) {
    bool clash = false;
    for (const std::string& name : option.names) clash = clash || named.count(name) != 0;
    if (!clash) options.push_back(option);
  }
  return options;
}

// A Choice is a word the scripts may offer, with its help.
struct Choice {
  std::string word;
  std::string help;
};

// Tables is the tree as every script looks it up. Each table is a list of
// (key, answer) in the order a script tries them; a "*" in a key matches
// anything (the global options under any path, the positionals past the
// last one of a FILE...).
struct Tables {
  // path -> its subcommands
  std::vector<std::pair<std::string, std::vector<Choice>>> subcommands;
  // path -> the options taken there, each of their names
  std::vector<std::pair<std::string, std::vector<Choice>>> options;
  // "path:option" -> what the option's value is (flags are not listed)
  std::vector<std::pair<std::string, std::string>> values;
  // "path:N" -> what the Nth positional (from 0) is
  std::vector<std::pair<std::string, std::string>> positionals;
};

Tables TablesOf(const CommandNode& program) {
  std::vector<const CommandNode*> nodes;
  Nodes(program, nodes);
  Tables tables;
  for (const CommandNode* node : nodes) {
    if (!node->children.empty()) {
      std::vector<Choice> names;
      for (const CommandNode& child : node->children) names.push_back({child.name, OneLine(child.help)});
      tables.subcommands.emplace_back(node->path, names);
    }
    std::vector<Choice> names;
    for (const Argument& option : OptionsAt(*node, program))
      for (const std::string& name : option.names) names.push_back({name, OneLine(option.help)});
    tables.options.emplace_back(node->path, names);
    // The program's own options are the global ones, looked up last under
    // any path.
    if (node == &program) continue;
    for (const Argument& option : node->options)
      for (const std::string& name : option.names)
        if (!option.value.empty()) tables.values.emplace_back(node->path + ":" + name, option.value);
    for (std::size_t i = 0; i < node->positionals.size(); ++i) {
      const Argument& positional = node->positionals[i];
      const bool rest = i + 1 == node->positionals.size() && positional.repeats;
      tables.positionals.emplace_back(node->path + ":" + (rest ? "*" : std::to_string(i)), positional.value);
    }
  }
  for (const Argument& option : program.options)
    for (const std::string& name : option.names)
      if (!option.value.empty()) tables.values.emplace_back("*:" + name, option.value);
  return tables;
}

// Pattern is `key` as a case pattern of sh: quoted, but for its "*".
std::string Pattern(const std::string& key) {
  std::string pattern;
  std::size_t from = 0;
  for (std::size_t star = key.find('*'); star != std::string::npos; star = key.find('*', from)) {
    if (star > from) pattern += Quoted(key.substr(from, star - from));
    pattern += "*";
    from = star + 1;
  }
  if (from < key.size() || key.empty()) pattern += Quoted(key.substr(from));
  return pattern;
}

std::string Words(const std::vector<Choice>& choices) {
  std::string words;
  for (const Choice& choice : choices) words += (words.empty() ? "" : " ") + choice.word;
  return words;
}

// ShellLookup is an sh function NAME that sets REPLY to the answer for its
// arguments joined by ":" (one argument: the argument itself).
void ShellLookup(std::ostream& out, const std::string& name, const std::string& what, bool twoArguments,
                 const std::vector<std::pair<std::string, std::string>>& table) {
  out << "# " << name << " " << what << "\n"
      << name << "() {\n  case " << (twoArguments ? "\"$1:$2\"" : "$1") << " in\n";
  for (const auto& [key, answer] : table) out << "    " << Pattern(key) << ") REPLY=" << Quoted(answer) << " ;;\n";
  out << "    *) REPLY= ;;\n  esac\n}\n\n";
}

// ShellData is the tables as sh functions that set REPLY.
std::string ShellData(const Tables& tables) {
  std::vector<std::pair<std::string, std::string>> subcommands;
  for (const auto& [path, choices] : tables.subcommands) subcommands.emplace_back(path, Words(choices));
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& [path, choices] : tables.options) options.emplace_back(path, Words(choices));
  std::ostringstream out;
  ShellLookup(out, "_certstore_words", "PATH: the subcommands at PATH.", false, subcommands);
  ShellLookup(out, "_certstore_options", "PATH: the options taken at PATH.", false, options);
  ShellLookup(out, "_certstore_value", "PATH OPTION: what OPTION takes at PATH, or nothing for a flag.", true,
              tables.values);
  ShellLookup(out, "_certstore_positional", "PATH N: what the Nth positional (from 0) at PATH is.", true,
              tables.positionals);
  return out.str();
}

// The walk over the words before the one being completed (given as the
// arguments, "certstore" not among them). It leaves the subcommand path
// in _cs_path, the number of positionals typed in _cs_npos, and, when the
// last word is an option still waiting for its value, what that value is
// in _cs_value.
constexpr char kShellWalk[] = R"(_certstore_walk() {
  _cs_path= _cs_npos=0 _cs_value= _cs_rest=
  while [ $# -gt 0 ]; do
    _cs_word=$1
    shift
    if [ -n "$_cs_rest" ]; then
      _cs_npos=$((_cs_npos + 1))
      continue
    fi
    case $_cs_word in
      --) _cs_rest=1 ;;
      --*=*) ;;
      -?*)
        _certstore_value "$_cs_path" "$_cs_word"
        if [ -n "$REPLY" ]; then
          if [ $# -eq 0 ]; then
            _cs_value=$REPLY
            return
          fi
          shift
        fi
        ;;
      *)
        _certstore_words "$_cs_path"
        case " $REPLY " in
          *" $_cs_word "*)
            if [ "$_cs_npos" -eq 0 ]; then
              _cs_path=${_cs_path:+$_cs_path }$_cs_word
            else
              _cs_npos=$((_cs_npos + 1))
            fi
            ;;
          *) _cs_npos=$((_cs_npos + 1)) ;;
        esac
        ;;
    esac
  done
}

)";

constexpr char kBashFront[] = R"(# _certstore_offer WHAT WORD: the values WHAT stands for that begin with WORD.
_certstore_offer() {
  case $1 in
    FILE)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$2"))
      ;;
    DIR)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$2"))
      ;;
    *'|'*) COMPREPLY=($(compgen -W "${1//|/ }" -- "$2")) ;;
  esac
}

_certstore() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  _certstore_walk "${COMP_WORDS[@]:1:COMP_CWORD-1}"
  if [ -n "$_cs_value" ]; then
    _certstore_offer "$_cs_value" "$cur"
    return 0
  fi
  case $cur in
    -*)
      _certstore_options "$_cs_path"
      COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
      ;;
    *)
      _certstore_words "$_cs_path"
      if [ -n "$REPLY" ] && [ "$_cs_npos" -eq 0 ]; then
        COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
      else
        _certstore_positional "$_cs_path" "$_cs_npos"
        _certstore_offer "$REPLY" "$cur"
      fi
      ;;
  esac
  return 0
}

complete -F _certstore certstore
)";

std::string BashScript(const Tables& tables) {
  return "# bash completion for certstore, written by \"certstore completion bash\".\n\n" + ShellData(tables) +
         kShellWalk + kBashFront;
}

// ZshMenu is a zsh function NAME that sets reply to the choices for its
// PATH as "word:help", for _describe.
void ZshMenu(std::ostream& out, const std::string& name, const std::string& what,
             const std::vector<std::pair<std::string, std::vector<Choice>>>& table) {
  out << "# " << name << " PATH: " << what << " with their help, in reply.\n" << name << "() {\n  case $1 in\n";
  for (const auto& [path, choices] : table) {
    out << "    " << Pattern(path) << ") reply=(";
    for (const Choice& choice : choices) {
      std::string word;
      for (char c : choice.word) word += c == ':' ? std::string("\\:") : std::string(1, c);
      out << "\n      " << Quoted(word + ":" + choice.help);
    }
    out << "\n    ) ;;\n";
  }
  out << "    *) reply=() ;;\n  esac\n}\n\n";
}

constexpr char kZshFront[] = R"(_certstore_offer() {
  case $1 in
    FILE) _files ;;
    DIR) _files -/ ;;
    *'|'*) compadd -- ${(s:|:)1} ;;
  esac
}

_certstore() {
  local REPLY _cs_path _cs_npos _cs_value _cs_rest _cs_word
  local -a reply
  _certstore_walk "${(@)words[2,CURRENT-1]}"
  if [[ -n $_cs_value ]]; then
    _certstore_offer "$_cs_value"
    return
  fi
  if [[ ${words[CURRENT]} == -* ]]; then
    _certstore_option_menu "$_cs_path"
    _describe -t options 'certstore option' reply
    return
  fi
  _certstore_menu "$_cs_path"
  if (( ${#reply} > 0 && _cs_npos == 0 )); then
    _describe -t commands 'certstore subcommand' reply
  else
    _certstore_positional "$_cs_path" "$_cs_npos"
    _certstore_offer "$REPLY"
  fi
}

if [[ ${funcstack[1]} == _certstore ]]; then
  _certstore "$@"
else
  compdef _certstore certstore
fi
)";

std::string ZshScript(const Tables& tables) {
  std::ostringstream menus;
  ZshMenu(menus, "_certstore_menu", "the subcommands at PATH", tables.subcommands);
  ZshMenu(menus, "_certstore_option_menu", "the options at PATH", tables.options);
  return "#compdef certstore\n# zsh completion for certstore, written by \"certstore completion zsh\".\n\n" +
         ShellData(tables) + menus.str() + kShellWalk + kZshFront;
}

// FishLookup is a fish function NAME whose output answers its PATH (and
// N or OPTION, joined by ":"): one line per choice, "word<TAB>help", for a
// table of choices, the answer itself for a table of answers.
void FishLookup(std::ostream& out, const std::string& name, bool twoArguments,
                const std::vector<std::pair<std::string, std::vector<Choice>>>& choices,
                const std::vector<std::pair<std::string, std::string>>& answers, bool withHelp) {
  out << "function " << name << " --argument-names path " << (twoArguments ? "second" : "") << "\n    switch "
      << (twoArguments ? "\"$path:$second\"" : "$path") << "\n";
  // fish takes a quoted "*" in a case as a wildcard.
  for (const auto& [key, list] : choices) {
    out << "        case " << FishQuoted(key) << "\n";
    for (const Choice& choice : list) {
      if (withHelp) {
        out << "            printf '%s\\t%s\\n' " << FishQuoted(choice.word) << " " << FishQuoted(choice.help) << "\n";
      } else {
        out << "            echo " << FishQuoted(choice.word) << "\n";
      }
    }
  }
  for (const auto& [key, answer] : answers)
    out << "        case " << FishQuoted(key) << "\n            echo " << FishQuoted(answer) << "\n";
  out << "    end\nend\n\n";
}

// FishData is the tables as fish functions: __certstore_names PATH (the
// subcommands), __certstore_menu PATH and __certstore_option_menu PATH
// (the same and the options, with their help), __certstore_value PATH
// OPTION and __certstore_positional PATH N (what it takes, as the sh
// functions say it).
std::string FishData(const Tables& tables) {
  std::ostringstream out;
  FishLookup(out, "__certstore_names", false, tables.subcommands, {}, false);
  FishLookup(out, "__certstore_menu", false, tables.subcommands, {}, true);
  FishLookup(out, "__certstore_option_menu", false, tables.options, {}, true);
  FishLookup(out, "__certstore_value", true, {}, tables.values, false);
  FishLookup(out, "__certstore_positional", true, {}, tables.positionals, false);
  return out.str();
}

constexpr char kFishFront[] = R"(function __certstore_offer --argument-names what word
    switch $what
        case FILE
            __fish_complete_path $word
        case DIR
            __fish_complete_directories $word
        case '*|*'
            string split '|' -- $what
    end
end

# __certstore_complete: the candidates for the word being typed, after the
# walk over the words before it (as the bash and zsh scripts walk them).
function __certstore_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l path ''
    set -l npos 0
    set -l rest 0
    while set -q words[1]
        set -l word $words[1]
        set -e words[1]
        if test $rest = 1
            set npos (math $npos + 1)
        else if test "$word" = --
            set rest 1
        else if string match -q -- '--*=*' $word
        else if string match -q -- '-*' $word; and test "$word" != -
            set -l value (__certstore_value "$path" $word)
            if test -n "$value"
                if not set -q words[1]
                    __certstore_offer $value (commandline -ct)
                    return
                end
                set -e words[1]
            end
        else if test $npos = 0; and contains -- $word (__certstore_names "$path")
            set path (string trim -- "$path $word")
        else
            set npos (math $npos + 1)
        end
    end
    set -l word (commandline -ct)
    set -l names (__certstore_names "$path")
    if string match -q -- '-*' $word
        __certstore_option_menu "$path"
    else if test $npos = 0; and set -q names[1]
        __certstore_menu "$path"
    else
        __certstore_offer (__certstore_positional "$path" $npos) $word
    end
end

complete -c certstore -e
complete -c certstore -f -a '(__certstore_complete)'
)";

std::string FishScript(const Tables& tables) {
  return "# fish completion for certstore, written by \"certstore completion fish\".\n\n" + FishData(tables) +
         kFishFront;
}

int RunCompletion(Session& session, const CompletionArgs& args) {
  if (session.json()) Usage("completion prints a shell script; --json does not go with it");
  const Tables tables = TablesOf(CommandTree(ProgramOf(*args.command)));
  if (args.shell == "bash") std::cout << BashScript(tables);
  if (args.shell == "zsh") std::cout << ZshScript(tables);
  if (args.shell == "fish") std::cout << FishScript(tables);
  return kExitOk;
}

}  // namespace

extern const Command kCompletionCommand = {
    "", "completion", "Print a completion script for bash, zsh or fish",
    Bind<CompletionArgs, DeclareCompletion, RunCompletion>,
    "certstore completion bash > ~/.local/share/bash-completion/completions/certstore\n"
    "certstore completion zsh > \"${fpath[1]}/_certstore\"\n"
    "certstore completion fish > ~/.config/fish/completions/certstore.fish"};

}  // namespace certstore
