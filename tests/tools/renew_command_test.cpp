// certstore renew as its users run it: self-signed store and OPC UA
// certificates that run out reissued, CA-issued ones named, and nothing
// else changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/listing.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::FilesAndModesBelow;
using testing_support::ReadText;
using tooltest::CertstoreCa;
using tooltest::Lines;
using tooltest::Quoted;
using tooltest::ToolResult;
using tooltest::Unquote;

// The names of the files that differ between two snapshots.
std::set<std::string> Differing(const std::map<std::string, std::string>& a,
                                const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [path, content] : a)
    if (!b.count(path) || b.at(path) != content) names.insert(std::filesystem::path(path).filename());
  for (const auto& [path, content] : b)
    if (!a.count(path)) names.insert(std::filesystem::path(path).filename());
  return names;
}

TEST_F(CertstoreCa, RenewReissuesExactlyTheSelfSignedOnesThatRunOut) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"reissue", "Varnholt", "--days", "1"}).status, 0);            // expires tomorrow
  ASSERT_EQ(Tool({"reissue", "Telemetry Client", "--days", "365"}).status, 0);  // in a year
  Issue("Unified Gateway", 2);                                                  // CA-issued, runs out too
  ASSERT_EQ(Tool({"ua", "create", "Soon", "--days", "1"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Later"}).status, 0);

  Cases({
      {{"renew", "nosuch"}, 2, "unknown store feature"},
      {{"renew", "Controller Plus Ethernet"}, 1, "trust store only"},
      {{"renew", "--within", "x"}, 2, "--within"},
      {{"renew", "--days", "0"}, 2, "--days"},
      {{"renew", "--ua", "a/b"}, 2, "'/'"},
      {{"renew", "--ua", "Soon", "--ua", "Absent"}, 2, "no OPC UA instance \"Absent\""},
      {{"renew", "--deploy-hook", "true", "--deploy-hook-timeout", "0"}, 2, "--deploy-hook-timeout"},
  });

  // The hook notes each run: which certificate, and that it was told both
  // thumbprints.
  const std::string log = File("hook.log");
  const std::string hook = "echo \"${CERTSTORE_FEATURE-}|${CERTSTORE_UA_NAME-}|${CERTSTORE_KEY-none}|"
                           "${#CERTSTORE_OLD_THUMBPRINT}|${#CERTSTORE_NEW_THUMBPRINT}\" >> '" + log + "'";
  const std::vector<std::string> ua = {"--ua", "Soon", "--ua", "Later"};
  std::vector<std::string> args = {"renew", "--dry-run", "--deploy-hook", hook};
  args.insert(args.end(), ua.begin(), ua.end());
  const auto before = FilesAndModesBelow(Root());
  // A CA-issued certificate inside the window is what exit status 4 says,
  // in a dry run too.
  auto dry = Json(args, 4);
  EXPECT_EQ(FilesAndModesBelow(Root()), before) << "a dry run changes nothing and runs no hook";
  EXPECT_EQ(dry["changed"], "true") << "what the real run will say";
  EXPECT_EQ(dry["dry_run"], "true");
  EXPECT_EQ(dry["within_days"], "30");
  const std::map<std::string, std::string> expected = {
      {"Varnholt", "reissued"},
      {"Telemetry Client", "kept"},
      {"Unified Gateway", "needs_request"},
      {"Substation Messaging Client [0 MMS]", "kept"},
      {"Substation Messaging Client [1 TLS]", "kept"},
      {"OPC UA \"Soon\"", "reissued"},
      {"OPC UA \"Later\"", "kept"},
  };
  ASSERT_EQ(dry["stores.<length>"], std::to_string(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string row = "stores." + std::to_string(i) + ".";
    const std::string store = Unquote(dry[row + "store"]);
    ASSERT_TRUE(expected.count(store)) << store;
    EXPECT_EQ(dry[row + "action"], Quoted(expected.at(store))) << store;
  }
  EXPECT_EQ(dry["stores.2.origin"], Quoted("ca_issued"));
  EXPECT_EQ(dry["stores.2.issuer"], Quoted("CN=Site CA"));

  // The real run: one line per store on stderr and the one that says why
  // the exit status is 4, the table on stdout, exactly Varnholt and the
  // OPC UA instance "Soon" reissued, and the hook run for each of them.
  auto status = Json({"status"});
  args.erase(args.begin() + 1);
  args.insert(args.begin(), {"--root", Root()});
  const ToolResult run = tooltest::RunTool(args);
  ASSERT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(Lines(run.err), static_cast<int>(expected.size()) + 1) << run.err;
  EXPECT_NE(run.err.find("\ncertstore: 1 CA-issued certificate needs a new request"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(log), "Varnholt||" + sandbox_.ProfileDir() + tooltest::kStores +
                               "Varnholt/certs/Varnholt_private_key.PEM|40|40\n|Soon|none|40|40\n");
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("(^|\n)Varnholt: self-signed, [01] days? left: reissued, new certificate [0-9A-F]{40} valid until ")))
      << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)OPC UA \"Soon\": self-signed, [01] days? left: reissued")))
      << run.err;
  EXPECT_NE(run.err.find("Unified Gateway: CA-issued by CN=Site CA"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("needs a new request"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.out), static_cast<int>(expected.size()) + 1) << run.out;
  EXPECT_EQ(run.out.rfind("STORE ", 0), 0u) << run.out;
  const std::set<std::string> changed = Differing(before, FilesAndModesBelow(Root()));
  const std::string soon = "example_server_ua_soon.der";
  EXPECT_EQ(changed, (std::set<std::string>{"Varnholt.PEM", "Varnholt_private_key.PEM", soon, "hklm.ini", "hook.log"}));
  auto after = Json({"status"});
  for (int i = 0; i < 6; ++i) {
    const std::string row = "stores." + std::to_string(i) + ".";
    if (after[row + "feature"] == Quoted("Varnholt")) {
      EXPECT_NE(after[row + "thumbprint"], status[row + "thumbprint"]);
      EXPECT_TRUE(after[row + "days_left"] == "3649" || after[row + "days_left"] == "3650");
      EXPECT_EQ(after[row + "origin"], Quoted("self_signed"));
    } else {
      EXPECT_EQ(after[row + "thumbprint"], status[row + "thumbprint"]) << row;
    }
  }
  EXPECT_EQ(Json({"ua", "show", "Soon"})["certificate.state"], Quoted("valid"));
  EXPECT_NE(Json({"ua", "show", "Soon"})["certificate.days_left"], "0");

  // Nothing more is due: a second run changes nothing; the CA-issued
  // store still asks for a request. FEATURE and --within narrow the run.
  auto again = Json({"renew"}, 4);
  EXPECT_EQ(again["changed"], "false");
  EXPECT_EQ(again["stores.2.action"], Quoted("needs_request"));
  auto one = Json({"renew", "telemetry client", "--within", "400", "--dry-run"});
  EXPECT_EQ(one["stores.<length>"], "1");
  EXPECT_EQ(one["stores.0.action"], Quoted("reissued"));
  EXPECT_EQ(one["stores.0.thumbprint"], "null") << "the new certificate is not known before it is made";
  auto none = Json({"renew", "--within", "0"});
  EXPECT_EQ(none["changed"], "false");
  EXPECT_EQ(none["stores.2.action"], Quoted("kept"));

  // A failed hook is exit status 1, before the 4 of a needed request; the
  // reissued certificates stay.
  auto hooked = Json({"renew", "Telemetry Client", "--within", "4000", "--deploy-hook", "exit 5"}, 1);
  EXPECT_EQ(hooked["changed"], "true");
  EXPECT_EQ(hooked["stores.0.action"], Quoted("reissued"));
  EXPECT_EQ(hooked["stores.0.deploy_hook"], Quoted("failed"));
  EXPECT_NE(hooked["error.message"].find("the deploy hook failed for 1 reissued certificate"), std::string::npos)
      << hooked["error.message"];
  EXPECT_NE(Json({"status", "Telemetry Client"})["stores.0.thumbprint"], one["stores.0.thumbprint"]);
}

// New certificates made by a wrong clock would not be valid at the real
// time, and the old ones would be gone: renew goes by no clock that the
// certificates in place contradict, unless forced.
TEST_F(CertstoreCa, RenewRefusesAClockTheCertificatesContradict) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  // Every certificate ended longer ago than it lasted: the clock may be
  // far ahead.
  for (std::vector<std::string> store : {std::vector<std::string>{"1009"}, {"186"}, {"192"}, {"172"}, {"172", "--index", "1"}}) {
    store.insert(store.begin(), "import");
    store.insert(store.begin() + 2, File("long_expired.pem"));
    store.push_back("--force");
    ASSERT_EQ(Tool(store).status, 0) << store[1];
  }
  const auto before = FilesAndModesBelow(Root());
  const char kAhead[] = "every certificate looks expired by more than its whole lifetime by the clock (";
  Cases({{{"renew"}, 1, kAhead}, {{"renew", "--dry-run"}, 1, kAhead}, {{"renew", "Varnholt"}, 1, kAhead}});
  EXPECT_EQ(FilesAndModesBelow(Root()), before);
  auto forced = Json({"renew", "--force", "--dry-run"});
  EXPECT_EQ(forced["stores.<length>"], "5");
  EXPECT_EQ(forced["stores.0.action"], Quoted("reissued"));

  // One certificate that the clock does not contradict is enough.
  ASSERT_EQ(Tool({"reissue", "Telemetry Client"}).status, 0);
  auto renewed = Json({"renew"});
  EXPECT_EQ(renewed["stores.0.action"], Quoted("reissued"));
  EXPECT_EQ(renewed["stores.1.action"], Quoted("kept"));

  // A certificate whose validity has not begun: the clock is behind.
  ASSERT_EQ(Tool({"import", "Varnholt", File("not_yet_valid.pem"), "--force"}).status, 0);
  const auto later = FilesAndModesBelow(Root());
  Cases({{{"renew", "--within", "4000"}, 1, ") is earlier than the start of Varnholt's certificate ("},
         {{"renew", "Telemetry Client", "--within", "4000", "--dry-run"}, 0, "would reissue"}});
  EXPECT_EQ(FilesAndModesBelow(Root()), later);
  auto behind = Json({"renew", "--within", "4000", "--force"});
  EXPECT_EQ(behind["stores.0.action"], Quoted("reissued"));
}

// A due certificate beside a key that is not its own is not reissued:
// the key may be the only copy of another identity's key.
TEST_F(CertstoreCa, RenewLeavesAStoreWithAKeyMismatch) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"import", "Unified Gateway", File("ten_and_a_half_days.pem")}).status, 0);
  ReplaceKey("Unified Gateway", File("other_key.pem"));
  ASSERT_EQ(Tool({"reissue", "Varnholt", "--days", "1"}).status, 0);
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir() + tooltest::kStores + "Unified Gateway");

  const ToolResult renewed = Tool({"renew", "--json"});
  EXPECT_EQ(renewed.status, 1);
  EXPECT_NE(renewed.err.find("Unified Gateway: self-signed, key mismatch, 10 days left: not reissued"), std::string::npos)
      << renewed.err;
  auto doc = tooltest::Flat(renewed.out);
  EXPECT_EQ(doc["stores.0.action"], Quoted("reissued"));  // Varnholt
  EXPECT_EQ(doc["stores.2.action"], Quoted("not_renewed"));
  EXPECT_EQ(doc["stores.2.state"], Quoted("key_mismatch"));
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir() + tooltest::kStores + "Unified Gateway"), before);
}

}  // namespace
