// certstore verify and status over the states a store's certificate can be
// in: each state has its own name, the same in verify's line, the status
// row and their JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/certstore_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::Certstore;
using tooltest::Flat;
using tooltest::Lines;
using tooltest::Quoted;
using tooltest::ToolResult;

TEST_F(Certstore, VerifyAndStatusNameEachStateOfAStore) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const struct {
    const char* what;
    std::vector<std::string> import;  // import arguments after the feature
    const char* otherKey;             // a key file written over the store's key afterwards, or null
    const char* state;
    const char* value;                // the state in the JSON document
    const char* line;                 // verify's error line holds it; null: verify passes
  } cases[] = {
      {"a current certificate", {"good.pem"}, nullptr, "valid", "valid", nullptr},
      {"a certificate not valid yet", {"not_yet_valid.pem", "--force"}, nullptr, "not yet valid",
       "not_yet_valid", "Unified Gateway: the certificate is not yet valid"},
      {"a key that is not the certificate's", {"good.pem"}, "other_key.pem", "key mismatch",
       "key_mismatch", "Unified Gateway: key mismatch: the private key is not the certificate's"},
      {"an expired certificate beside another key", {"expired.pem", "--force"}, "key_only.pem", "expired",
       "expired", "Unified Gateway: the certificate is expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> import = {"import", "Unified Gateway"};
    for (const std::string& a : c.import) import.push_back(a == "--force" ? a : File(a));
    const ToolResult imported = Tool(import);
    ASSERT_EQ(imported.status, 0) << imported.err;
    if (c.otherKey) ReplaceKey("Unified Gateway", File(c.otherKey));

    auto status = Json({"status", "Unified Gateway"});
    EXPECT_EQ(status["stores.0.state"], Quoted(c.value));
    const ToolResult table = Tool({"status"});
    EXPECT_NE(table.out.find(c.state), std::string::npos) << table.out;

    // show of the store says the store's state; of its file alone, the
    // certificate's.
    auto shown = Json({"show", "--store", "Unified Gateway"});
    EXPECT_EQ(shown["state"], Quoted(c.value));
    EXPECT_EQ(shown["store"], Quoted("Unified Gateway"));
    EXPECT_EQ(shown["certificate_state"], Quoted(c.otherKey && std::string(c.state) == "key mismatch" ? "valid" : c.value));

    const ToolResult verified = Tool({"verify", "Unified Gateway"});
    const ToolResult json = Tool({"verify", "Unified Gateway", "--json"});
    EXPECT_EQ(Flat(json.out)["stores.0.state"], Quoted(c.value));
    if (c.line == nullptr) {
      EXPECT_EQ(verified.status, 0) << verified.err;
      EXPECT_EQ(Flat(json.out)["valid"], "true");
      continue;
    }
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(Lines(verified.err), 1) << verified.err;
    EXPECT_EQ(verified.err, std::string("certstore: ") + c.line + "\n");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(Flat(json.out)["valid"], "false");
  }
}

// A certificate whose validity has not begun is imported only on purpose:
// the store keeps what it had until --force.
TEST_F(Certstore, ImportOfACertificateNotValidYetNeedsForce) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::string before = Json({"status", "Varnholt"})["stores.0.thumbprint"];
  Cases({{{"import", "Varnholt", File("not_yet_valid.pem")}, 1,
          "not_yet_valid.pem: the certificate is not yet valid (valid from "},
         {{"show"}, 2, "show takes a FILE or --store FEATURE"},
         {{"show", File("good.pem"), "--store", "Varnholt"}, 2, "show takes a FILE or --store FEATURE"},
         {{"show", "--store", "Controller Plus Ethernet"}, 1, "trust store only"},
         {{"show", "--store", "Varnholt", "--index", "2"}, 2, "has 1 instance"}});
  EXPECT_EQ(Json({"status", "Varnholt"})["stores.0.thumbprint"], before);
  auto forced = Json({"import", "Varnholt", File("not_yet_valid.pem"), "--force"});
  EXPECT_EQ(forced["changed"], "true");
  EXPECT_EQ(forced["stores.0.state"], Quoted("not_yet_valid"));
  EXPECT_NE(forced["stores.0.thumbprint"], before);

  // show judges a file alone alike.
  EXPECT_EQ(Json({"show", File("not_yet_valid.pem")})["state"], Quoted("not_yet_valid"));
  EXPECT_EQ(Json({"show", File("good.pem")})["state"], Quoted("valid"));
  const ToolResult shown = Tool({"show", File("not_yet_valid.pem")});
  EXPECT_NE(shown.out.find("state:        not yet valid"), std::string::npos) << shown.out;
}

}  // namespace
