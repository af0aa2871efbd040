/*
 * Turns a CLI11 command definition into a tree of plain nodes, by recursion from the root, and
 * flattens that tree to its leaf commands. Nodes point to the CLI::App objects and leaves point
 * into the tree, so the apps must outlive the tree, and the tree its leaves.
 */
#include "command_tree.h"

#include <CLI/CLI.hpp>

namespace certstore {

namespace {

Argument ArgumentOf(const CLI::Option& option) {
  Argument argument;
  if (option.get_positional()) {
    argument.names = {option.get_name(true)};
  } else {
    for (const std::string& name : option.get_snames()) argument.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) argument.names.push_back("--" + name);
  }
  // Flags have type size 0 and keep an empty value; a positional without a type name shows its own
  // name.
  if (option.get_type_size() != 0) {
    argument.value = option.get_type_name();
    if (argument.value.empty() && option.get_positional()) argument.value = option.get_name(true);
  }
  argument.help = option.get_description();
  argument.required = option.get_required();
  argument.repeats = option.get_expected_max() > 1;
  return argument;
}

CommandNode NodeOf(const CLI::App& app, const std::string& path) {
  CommandNode node;
  node.path = path;
  node.name = app.get_name();
  node.help = app.get_description();
  node.app = &app;
  for (const CLI::Option* option : app.get_options()) {
    // An empty group is how CLI11 hides an option from help.
    if (option->get_group().empty()) continue;
    (option->get_positional() ? node.positionals : node.options).push_back(ArgumentOf(*option));
  }
  // The empty filter yields all subcommands; without an argument CLI11 returns only the parsed
  // ones.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    node.children.push_back(NodeOf(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name()));
  }
  return node;
}

void CollectLeaves(const CommandNode& node, std::vector<const CommandNode*>& leaves) {
  // The root's path is empty, so it is no leaf even without children.
  if (node.children.empty() && !node.path.empty()) leaves.push_back(&node);
  for (const CommandNode& child : node.children) CollectLeaves(child, leaves);
}

}  // namespace

CommandNode CommandTree(const CLI::App& root) { return NodeOf(root, ""); }

const CLI::App& ProgramOf(const CLI::App& command) {
  const CLI::App* at = &command;
  while (at->get_parent() != nullptr) at = at->get_parent();
  return *at;
}

std::vector<const CommandNode*> Leaves(const CommandNode& tree) {
  std::vector<const CommandNode*> leaves;
  CollectLeaves(tree, leaves);
  return leaves;
}

}  // namespace certstore
