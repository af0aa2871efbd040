// The values of certstore's JSON documents, across the commands that
// report on stores in every state: each enumeration value is one
// snake_case word (or a single word as it always was), and no value is an
// empty text, while the text output keeps its words.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::CertstoreCa;
using tooltest::Flat;
using tooltest::Quoted;

// The keys whose values are enumeration values, wherever they sit.
const std::set<std::string> kEnumerations = {"state",       "certificate_state", "origin",    "action",
                                             "private_key", "key_storage",       "trust_store", "deploy_hook"};

std::string LastKey(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

TEST_F(CertstoreCa, EnumerationValuesAreSnakeCaseAndNoValueIsNull) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  // A CA-issued store, a store whose key is another's, one not yet valid,
  // an OPC UA instance, and a trust-only feature (Controller Plus
  // Ethernet) as installed.
  Issue("Unified Gateway", 90);
  ReplaceKey("Telemetry Client", File("other_key.pem"));
  ASSERT_EQ(Tool({"import", "Substation Messaging Client", File("not_yet_valid.pem"), "--force"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  ASSERT_EQ(Tool({"trust", "add", "Varnholt", File("mixed.pem")}).status, 0);

  const std::vector<std::pair<std::vector<std::string>, int>> commands = {
      {{"status", "--verbose"}, 0},
      {{"features"}, 0},
      {{"show", "--store", "Unified Gateway"}, 0},
      {{"show", File("good.pem")}, 0},
      {{"trust", "list", "Varnholt"}, 0},
      {{"ua", "list"}, 0},
      {{"ua", "show", "Main Site"}, 0},
      {{"install", "-n"}, 1},
      {{"renew", "-n", "--within", "4000", "--ua", "Main Site"}, 1},
      {{"check", "--ua", "Main Site"}, 2},
  };
  const std::regex word("\"([a-z0-9]+(_[a-z0-9]+)*|[A-Z]+)\"");
  std::set<std::string> seen;
  for (const auto& [args, status] : commands) {
    SCOPED_TRACE(args.front());
    for (const auto& [path, value] : Json(args, status)) {
      EXPECT_NE(value, "\"\"") << path << ": no value is null";
      const bool file = path.rfind("paths.", 0) == 0 || path.find(".paths.") != std::string::npos;
      if (file || kEnumerations.count(LastKey(path)) == 0 || value == "null") continue;
      EXPECT_TRUE(std::regex_match(value, word)) << path << " = " << value;
      seen.insert(value);
    }
  }
  // The renamed values are among them, so the check above saw them.
  for (const char* renamed : {"key_mismatch", "not_yet_valid", "ca_issued", "self_signed", "trust_only", "bad_signature",
                              "encrypted_pem", "plain_pem"})
    EXPECT_TRUE(seen.count(Quoted(renamed))) << renamed;

  // The text keeps the words.
  const std::string table = Tool({"status"}).out;
  for (const char* words : {"key mismatch", "not yet valid", "trust only", "self-signed"})
    EXPECT_NE(table.find(words), std::string::npos) << words << "\n" << table;
}

}  // namespace
