// certstore request, accept, renew and check as their users run them: the
// built program in a fresh sandbox, a site CA made with the openssl
// command, TLS to a python3 client that trusts only that CA, and the
// monitoring check's status line, performance data and exit status over
// the states a store can be in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/util.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_peer.h"
#include "tests/tools/certstore_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::FileMode;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::TestCa;
using testing_support::FilesAndModesBelow;
using tooltest::Case;
using tooltest::Lines;
using tooltest::Quoted;
using tooltest::ToolResult;

// Relative to the profile directory; the closing slash is needed because StoreFile appends the
// store's name directly.
const char kStores[] = "CertificateStore/";

// The text a flattened JSON string stands for.
std::string Unquote(const std::string& json) {
  // Only strings carry quotes in the flattened form, so numbers, true, false and an empty value
  // come back as they are.
  if (json.size() < 2 || json.front() != '"') return json;
  std::string text;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    // The backslash is dropped and the next character is taken literally, so \"Soon\" becomes
    // "Soon"; an escape such as \n would give a plain n. The bound i + 2 keeps the skip from
    // landing on the closing quote.
    if (json[i] == '\\' && i + 2 < json.size()) ++i;
    text += json[i];
  }
  return text;
}

// The names of the files that differ between two snapshots.
std::set<std::string> Differing(const std::map<std::string, std::string>& a,
                                const std::map<std::string, std::string>& b) {
  // Changed and vanished files are found from the side of a, new ones from the side of b. Only the
  // last part of each path is kept, so files of the same name in different directories become one
  // entry.
  std::set<std::string> names;
  for (const auto& [path, content] : a)
    if (!b.count(path) || b.at(path) != content) names.insert(std::filesystem::path(path).filename());
  for (const auto& [path, content] : b)
    if (!a.count(path)) names.insert(std::filesystem::path(path).filename());
  return names;
}

// Extends the tool fixture with a CA that can answer the tool's requests. Tests either walk
// through request, sign and accept by themselves or call Issue when they only need a store in the
// CA-issued state.
class CertstoreCa : public tooltest::Certstore {
 protected:
  // The base goes first because the CA lives in a directory of its sandbox, and that directory has
  // to exist before TestCa is given it.
  void SetUp() override {
    Certstore::SetUp();
    std::filesystem::create_directories(sandbox_.Path("ca/"));
    ca_ = std::make_unique<TestCa>(sandbox_.Path("ca/"), "Site CA");
  }

  // For example, StoreFile("Varnholt", "Varnholt.PEM") is
  // CertificateStore/Varnholt/certs/Varnholt.PEM below the profile directory.
  std::string StoreFile(const std::string& store, const std::string& name) const {
    return sandbox_.ProfileDir() + kStores + store + "/certs/" + name;
  }

  // Issue has the tool request a certificate for FEATURE, the CA sign it
  // for `days` days, and the tool accept it.
  void Issue(const std::string& feature, int days) {
    const std::string request = File("issue.csr");
    const ToolResult made = Tool({"request", feature, "--out", request});
    // A failed ASSERT leaves only Issue and not the test that called it, though the test is still
    // marked as failed.
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(ca_->Sign(request, File("issued.pem"), days));
    const ToolResult accepted = Tool({"accept", feature, File("issued.pem")});
    ASSERT_EQ(accepted.status, 0) << accepted.err;
  }

  // Made anew in SetUp, so each test has a CA of its own and a certificate from one test means
  // nothing to the next.
  std::unique_ptr<TestCa> ca_;
};

// The files made on the way are used again further down: gateway.csr is signed three times with
// different dates, and varnholt.csr serves to make a certificate for the wrong key. The accept
// that changes the store comes after the refusals, whose snapshot needs an untouched store.
TEST_F(CertstoreCa, RequestSignAcceptVerifyAndServe) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::string certificate = StoreFile("Unified Gateway", "Unified Gateway.PEM");
  const std::string key = StoreFile("Unified Gateway", "Unified Gateway_private_key.PEM");
  const std::string keyBefore = ReadText(key);

  // The request: written 0644, accepted by openssl, for the store's key
  // (the public key of its certificate), with the store's subject and
  // names; an encrypted store's key gives one too.
  auto requested = Json({"request", "Unified Gateway", "--out", File("gateway.csr")});
  EXPECT_EQ(requested["changed"], "true");
  EXPECT_EQ(Json({"request", "Unified Gateway", "--out", File("gateway.csr")})["changed"], "false");
  // A request holds only public data, so the file may be readable by everyone.
  EXPECT_EQ(FileMode(File("gateway.csr")), 0644);
  const auto verified = RunOpenSsl({"req", "-in", File("gateway.csr"), "-verify", "-noout", "-subject"});
  ASSERT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("verify OK"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("CN = Example Server/ Unified Gateway"), std::string::npos) << verified.out;
  const auto text = RunOpenSsl({"req", "-in", File("gateway.csr"), "-noout", "-text"});
  EXPECT_NE(text.out.find("DNS:" + tovutil::GetComputerName().str()), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("DNS:localhost"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("IP Address:127.0.0.1"), std::string::npos) << text.out;
  const auto requestKey = RunOpenSsl({"req", "-in", File("gateway.csr"), "-noout", "-pubkey"});
  const auto storeKey = RunOpenSsl({"x509", "-in", certificate, "-noout", "-pubkey"});
  // The store's certificate holds the public half of its key, so the comparison needs no access to
  // the private key file itself.
  EXPECT_EQ(requestKey.out, storeKey.out);
  EXPECT_EQ(requestKey.out.find("PRIVATE"), std::string::npos);
  ASSERT_EQ(Tool({"request", "Varnholt", "--out", File("varnholt.csr")}).status, 0);
  EXPECT_EQ(RunOpenSsl({"req", "-in", File("varnholt.csr"), "-verify", "-noout"}).status, 0);
  EXPECT_EQ(RunOpenSsl({"req", "-in", File("varnholt.csr"), "-noout", "-pubkey"}).out,
            RunOpenSsl({"x509", "-in", StoreFile("Varnholt", "Varnholt.PEM"), "-noout", "-pubkey"}).out);

  // Refusals leave the store byte for byte as it was.
  ASSERT_TRUE(ca_->Sign(File("gateway.csr"), File("issued.pem"), 30));
  // Both certificates are right in every way but their dates: one ended 3600 seconds ago, the
  // other begins 86400 seconds from now. Each must therefore be refused for its own reason.
  ASSERT_TRUE(ca_->SignValidity(File("gateway.csr"), File("expired.crt"), -7200, -3600));
  ASSERT_TRUE(ca_->SignValidity(File("gateway.csr"), File("later.crt"), 86400, 2 * 86400));
  ASSERT_TRUE(ca_->Sign(File("varnholt.csr"), File("other_key.crt"), 30));
  const std::string issued = ReadText(File("issued.pem"));
  ASSERT_TRUE(testing_support::WriteText(File("damaged.pem"), issued.substr(0, issued.size() / 2)));
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  // The rows separate bad usage, with status 2, from a proper command that is refused, with status
  // 1. The last one uses a good certificate, so it is the feature, which has only a trust store,
  // that stops it.
  Cases({
      {{"request", "Unified Gateway"}, 2, "--out"},
      {{"request", "Controller Plus Ethernet", "--out", File("x.csr")}, 1, "trust store only"},
      {{"request", "Unified Gateway", "--out", File("no/such/dir/x.csr")}, 1, "could not be written"},
      {{"accept", "Unified Gateway"}, 2, "FILE"},
      {{"accept", "Unified Gateway", File("missing.pem")}, 1, "no such file"},
      {{"accept", "Unified Gateway", File("other_key.crt")}, 1, "no certificate in it is for the private key"},
      {{"accept", "Unified Gateway", File("expired.crt")}, 1, "has expired"},
      {{"accept", "Unified Gateway", File("later.crt")}, 1, "not valid yet"},
      {{"accept", "Unified Gateway", File("damaged.pem")}, 1, "damaged"},
      {{"accept", "Unified Gateway", File("gateway.csr")}, 1, "not a certificate"},
      {{"accept", "Controller Plus Ethernet", File("issued.pem")}, 1, "trust store only"},
  });
  // The comparison covers the whole profile, so a leftover temporary file or a changed mode fails
  // it as well as a changed certificate.
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before);

  // Accepted: the store keeps its key, says "CA-issued" with the issuer,
  // verifies, and serves TLS to a client that trusts only the CA.
  auto accepted = Json({"accept", "Unified Gateway", File("issued.pem")});
  EXPECT_EQ(accepted["changed"], "true");
  EXPECT_EQ(accepted["stores.0.origin"], Quoted("CA-issued"));
  EXPECT_EQ(accepted["stores.0.issuer"], Quoted("CN=Site CA"));
  EXPECT_EQ(accepted["stores.0.state"], Quoted("valid"));
  // Accept replaces the certificate only; a new key here would no longer fit what the CA signed.
  EXPECT_EQ(ReadText(key), keyBefore);
  const ToolResult status = Tool({"status", "Unified Gateway"});
  EXPECT_NE(status.out.find("CA-issued by CN=Site CA"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("self-signed"), std::string::npos) << status.out;
  EXPECT_NE(Tool({"status", "Varnholt"}).out.find("self-signed"), std::string::npos);
  Cases({{{"verify", "Unified Gateway"}, 0, "valid"}});
  const ToolResult shown = Tool({"show", certificate});
  EXPECT_NE(shown.out.find("origin:       CA-issued by CN=Site CA"), std::string::npos) << shown.out;
  EXPECT_EQ(Json({"show", certificate})["origin"], Quoted("CA-issued"));
  EXPECT_NE(Tool({"show", File("good.pem")}).out.find("origin:       self-signed"), std::string::npos);
  // The trusted file is the CA's certificate and not the store's own, so the handshake shows that
  // the chain leads to the CA.
  const std::string tls = testing_support::Handshakes(certificate, key, ca_->Certificate(), {"localhost"});
  EXPECT_EQ(tls.rfind("ok localhost", 0), 0u) << tls;
}

// The stores are placed at different distances from their end so that one run meets each outcome.
// With the default window of 30 days, Varnholt at 1 day is due, Telemetry Client at 365 is kept,
// and Unified Gateway at 2 is due but CA-issued, so the tool can only ask for a new request.
TEST_F(CertstoreCa, RenewReissuesExactlyTheSelfSignedOnesThatRunOut) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"reissue", "Varnholt", "--days", "1"}).status, 0);            // expires tomorrow
  ASSERT_EQ(Tool({"reissue", "Telemetry Client", "--days", "365"}).status, 0);  // in a year
  Issue("Unified Gateway", 2);                                                  // CA-issued, runs out too
  ASSERT_EQ(Tool({"ua", "create", "Soon", "--days", "1"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Later"}).status, 0);

  // Zero is refused for --days, which is a lifetime, whereas --within takes zero further down,
  // where it means a window that nothing falls into.
  Cases({
      {{"renew", "nosuch"}, 2, "unknown store feature"},
      {{"renew", "Controller Plus Ethernet"}, 1, "trust store only"},
      {{"renew", "--within", "x"}, 2, "--within"},
      {{"renew", "--days", "0"}, 2, "--days"},
      {{"renew", "--ua", "a/b"}, 2, "'/'"},
  });

  // Absent is never created: a named instance without a certificate gets a row of its own and does
  // not make the run fail.
  const std::vector<std::string> ua = {"--ua", "Soon", "--ua", "Later", "--ua", "Absent"};
  std::vector<std::string> args = {"renew", "--dry-run"};
  args.insert(args.end(), ua.begin(), ua.end());
  // This snapshot serves twice, for the dry run and as the baseline of the real run's list of
  // changed files, so nothing in between may write below the root.
  const auto before = FilesAndModesBelow(Root());
  auto dry = Json(args);
  EXPECT_EQ(FilesAndModesBelow(Root()), before) << "a dry run changes nothing";
  EXPECT_EQ(dry["changed"], "false");
  EXPECT_EQ(dry["dry_run"], "true");
  EXPECT_EQ(dry["within_days"], "30");
  const std::map<std::string, std::string> expected = {
      {"Varnholt", "would reissue"},
      {"Telemetry Client", "kept"},
      {"Unified Gateway", "needs a new request"},
      {"Substation Messaging Client [0 MMS]", "kept"},
      {"Substation Messaging Client [1 TLS]", "kept"},
      {"OPC UA \"Soon\"", "would reissue"},
      {"OPC UA \"Later\"", "kept"},
      {"OPC UA \"Absent\"", "no certificate"},
  };
  // The count is compared first and each row is then looked up by its name, so a store that is not
  // in the map fails the test whatever its position.
  ASSERT_EQ(dry["stores.<length>"], std::to_string(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string row = "stores." + std::to_string(i) + ".";
    // OPC UA names contain quotes, which JSON escapes; without unquoting they would not match the
    // keys of the map.
    const std::string store = Unquote(dry[row + "store"]);
    ASSERT_TRUE(expected.count(store)) << store;
    EXPECT_EQ(dry[row + "action"], Quoted(expected.at(store))) << store;
  }
  // Row 2 is Unified Gateway. Row numbers follow the tool's own order, not that of the map, which
  // is sorted by name.
  EXPECT_EQ(dry["stores.2.origin"], Quoted("CA-issued"));
  EXPECT_EQ(dry["stores.2.issuer"], Quoted("CN=Site CA"));

  // The real run: one line per store on stderr, the table on stdout, and
  // exactly Varnholt and the OPC UA instance "Soon" reissued.
  auto status = Json({"status"});
  // The same command is reused: --dry-run sat at index 1, right after renew, and --root goes in
  // front of it.
  args.erase(args.begin() + 1);
  args.insert(args.begin(), {"--root", Root()});
  const ToolResult run = tooltest::RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.err), static_cast<int>(expected.size())) << run.err;
  // A certificate made for one day has less than 24 hours left a moment later, so the count of
  // whole days is 0, or 1 if it is read within the same second.
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("(^|\n)Varnholt: self-signed, [01] days? left: reissued, new certificate [0-9A-F]{40} valid until ")))
      << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)OPC UA \"Soon\": self-signed, [01] days? left: reissued")))
      << run.err;
  EXPECT_NE(run.err.find("Unified Gateway: CA-issued by CN=Site CA"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("needs a new request"), std::string::npos) << run.err;
  // The table has a heading, which begins with STORE, and then one line per store.
  EXPECT_EQ(Lines(run.out), static_cast<int>(expected.size()) + 1) << run.out;
  EXPECT_EQ(run.out.rfind("STORE ", 0), 0u) << run.out;
  const std::set<std::string> changed = Differing(before, FilesAndModesBelow(Root()));
  const std::string soon = "example_server_ua_soon.der";
  // The set is exact, so any further file touched fails the test. Varnholt gets a new private key
  // along with its certificate, while of Soon only the .der file differs.
  EXPECT_EQ(changed, (std::set<std::string>{"Varnholt.PEM", "Varnholt_private_key.PEM", soon, "hklm.ini"}));
  auto after = Json({"status"});
  // Both status outputs list the stores in the same order, so equal row numbers can be compared.
  // Only Varnholt may have a new thumbprint.
  for (int i = 0; i < 6; ++i) {
    const std::string row = "stores." + std::to_string(i) + ".";
    if (after[row + "feature"] == Quoted("Varnholt")) {
      EXPECT_NE(after[row + "thumbprint"], status[row + "thumbprint"]);
      // The new certificate runs for 3650 days, which reads as 3649 as soon as a second has
      // passed.
      EXPECT_TRUE(after[row + "days_left"] == "3649" || after[row + "days_left"] == "3650");
      EXPECT_EQ(after[row + "origin"], Quoted("self-signed"));
    } else {
      EXPECT_EQ(after[row + "thumbprint"], status[row + "thumbprint"]) << row;
    }
  }
  EXPECT_EQ(Json({"ua", "show", "Soon"})["certificate.state"], Quoted("valid"));
  EXPECT_NE(Json({"ua", "show", "Soon"})["certificate.days_left"], "0");

  // Nothing more is due: a second run changes nothing; the CA-issued
  // store still asks for a request. FEATURE and --within narrow the run.
  auto again = Json({"renew"});
  EXPECT_EQ(again["changed"], "false");
  EXPECT_EQ(again["stores.2.action"], Quoted("needs a new request"));
  // Telemetry Client has about 365 days left, so the default window keeps it but one of 400 days
  // covers it. The dry run leaves it as it is.
  auto one = Json({"renew", "telemetry client", "--within", "400", "--dry-run"});
  EXPECT_EQ(one["stores.<length>"], "1");
  EXPECT_EQ(one["stores.0.action"], Quoted("would reissue"));
  // With a window of zero even the CA-issued certificate, which has about two days left, is not
  // yet due.
  auto none = Json({"renew", "--within", "0"});
  EXPECT_EQ(none["changed"], "false");
  EXPECT_EQ(none["stores.2.action"], Quoted("kept"));
}

// One state of the sandbox, reached by running `setup` (in addition to the
// states before it), and what `check` says about it.
struct CheckCase {
  const char* what;
  // Each inner list is a command line for the tool. The test loop replaces __expired__ and
  // __badsig__ with paths of files in the sandbox and turns __issue__ into a call of Issue.
  std::vector<std::vector<std::string>> setup;
  std::vector<std::string> args;
  // 0 is OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN. With the default thresholds of 30 and 7 days, 20
  // days left gives 1 and one day gives 2; with 10 and 5, the same 20 days give 0.
  int status;
  std::vector<std::string> expect;  // regular expressions the status line holds
};

// The sandbox is not reset between rows, so their order is part of the test and a row moved or
// added changes what later ones must expect. Telemetry Client, cut to 20 days in one row, is still
// the warning several rows on, and Varnholt is reissued before the CA-issued row so that it no
// longer counts as critical there.
TEST_F(CertstoreCa, CheckFollowsTheMonitoringPluginConvention) {
  // Day counts may read one higher when a certificate was made within the
  // same second, so those are written as alternatives.
  const std::vector<CheckCase> cases = {
      {"nothing installed", {}, {}, 3, {"^CERTSTORE UNKNOWN - no store"}},
      {"every store fresh", {{"install"}}, {}, 0,
       {"^CERTSTORE OK - 5 certificates valid; the first to expire: .* in 36(49|50) days \\| ",
        "days_left_varnholt=36(49|50);30;7 days_left_telemetry_client=",
        "days_left_substation_messaging_client_1_tls=36(49|50);30;7$"}},
      {"one in a year", {{"reissue", "Telemetry Client", "--days", "365"}}, {}, 0,
       {"^CERTSTORE OK - .*the first to expire: Telemetry Client in 36[45] days", "days_left_telemetry_client=36[45];"}},
      {"one within the warning days", {{"reissue", "Telemetry Client", "--days", "20"}}, {}, 1,
       {"^CERTSTORE WARNING - Telemetry Client expires in (19|20) days \\| ", "days_left_telemetry_client=(19|20);30;7"}},
      {"fewer warning days", {}, {"--warn-days", "10", "--crit-days", "5"}, 0,
       {"^CERTSTORE OK - ", "days_left_telemetry_client=(19|20);10;5"}},
      {"one expires tomorrow", {{"reissue", "Varnholt", "--days", "1"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Varnholt expires in [01] days?; WARNING: Telemetry Client expires in (19|20) days \\| ",
        "days_left_varnholt=[01];30;7"}},
      {"thresholds of zero", {}, {"--warn-days", "0", "--crit-days", "0"}, 0, {"^CERTSTORE OK - "}},
      {"a CA-issued one running out", {{"reissue", "Varnholt"}, {"__issue__"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Unified Gateway expires in [12] days?; WARNING: Telemetry Client",
        "days_left_unified_gateway=[12];30;7"}},
      {"an expired one", {{"import", "172", "--index", "1", "__expired__", "--force"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Unified Gateway expires in [12] days?, Substation Messaging Client \\[1 TLS\\] expired 1 day ago;",
        "days_left_substation_messaging_client_1_tls=-[12];30;7"}},
      {"a badly signed one", {{"import", "172", "--index", "1", "__badsig__", "--force"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Unified Gateway expires in [12] days?, Substation Messaging Client \\[1 TLS\\] bad signature;"}},
      {"a missing one", {{"remove", "172", "--index", "1", "--yes"}}, {}, 2,
       {"Substation Messaging Client \\[1 TLS\\] missing;", "days_left_substation_messaging_client_1_tls=U;30;7"}},
      {"OPC UA instances", {{"ua", "create", "Main Site", "--days", "20"}}, {"--ua", "Main Site", "--ua", "Gone Site"}, 2,
       {"missing, OPC UA \"Gone Site\" missing; WARNING: Telemetry Client expires in (19|20) days, OPC UA \"Main Site\" expires in (19|20) days \\| ",
        "days_left_ua_main_site=(19|20);30;7 days_left_ua_gone_site=U;30;7$"}},
      {"names a label cannot tell apart", {{"ua", "create", "main-site", "--days", "20"}}, {"--ua", "Main Site", "--ua", "main-site"}, 2,
       {"days_left_ua_main_site=(19|20);30;7 days_left_ua_main_site_2=(19|20);30;7$"}},
      {"bad value", {}, {"--warn-days", "x"}, 3, {"^CERTSTORE UNKNOWN - --warn-days"}},
      {"negative value", {}, {"--crit-days", "-1"}, 3, {"^CERTSTORE UNKNOWN - "}},
      {"critical above warning", {}, {"--warn-days", "5", "--crit-days", "10"}, 3,
       {"^CERTSTORE UNKNOWN - --crit-days \\(10\\) is more than --warn-days \\(5\\)$"}},
      {"unknown option", {}, {"--bogus"}, 3, {"^CERTSTORE UNKNOWN - .*--bogus.*certstore check --help"}},
      {"stray argument", {}, {"extra"}, 3, {"^CERTSTORE UNKNOWN - "}},
      {"bad OPC UA name", {}, {"--ua", "../x"}, 3, {"^CERTSTORE UNKNOWN - OPC UA instance name"}},
  };
  // The value is negative for an expired certificate and U for a missing one. Labels are reduced
  // to lower case, digits and underscores: Substation Messaging Client [1 TLS] becomes
  // substation_messaging_client_1_tls. If two names end up alike, as Main Site and main-site do,
  // the second gets _2.
  const std::regex perfItem("^([a-z0-9_]+)=(-?[0-9]+|U);[0-9]+;[0-9]+$");
  // The modules are installed just before the first install step, so the first row still meets a
  // sandbox with nothing in it.
  bool installed = false;
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each step is copied because its words are replaced below, while cases is const.
    for (std::vector<std::string> step : c.setup) {
      if (step.front() == "install" && !installed) {
        InstallModules();
        installed = true;
      }
      // This takes a request, a signature by the CA and an accept, which no single command line of
      // the tool can do.
      if (step.front() == "__issue__") {
        Issue("Unified Gateway", 2);
        continue;
      }
      for (std::string& a : step) {
        if (a == "__expired__") a = File("expired.pem");
        if (a == "__badsig__") a = File("badsig.pem");
      }
      const ToolResult r = Tool(step);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    // Bad usage is reported on stdout too, since a monitoring system takes the status line from
    // there.
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(Lines(r.out), 1) << r.out;
    // The closing newline is cut off, so that a pattern ending in $ is matched against the end of
    // the line's text.
    const std::string line = r.out.substr(0, r.out.size() - 1);
    for (const std::string& part : c.expect) EXPECT_TRUE(std::regex_search(line, std::regex(part))) << part << "\n" << line;

    // Performance data: after " | ", space-separated label=value;W;C with
    // labels a monitoring system takes as they are, each once.
    const std::size_t bar = line.find(" | ");
    // An UNKNOWN result has no figures to give, so there must be no separator, and the checks of
    // performance data and --json do not apply.
    if (c.status == 3) {
      EXPECT_EQ(bar, std::string::npos) << line;
      continue;
    }
    ASSERT_NE(bar, std::string::npos) << line;
    // The separator is three characters long, hence bar + 3. Splitting at spaces works because a
    // label cannot contain one.
    std::istringstream items(line.substr(bar + 3));
    std::string item;
    std::set<std::string> labels;
    while (items >> item) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(item, m, perfItem)) << item;
      // m[1] is the label; insert reports false for one that was seen before, which would make two
      // stores share one series.
      EXPECT_TRUE(labels.insert(m[1]).second) << item;
    }
    // Five store features have a certificate, and a missing one still counts because it is listed
    // with U. Instances named with --ua come on top.
    EXPECT_GE(labels.size(), 5u);

    // --json says the same, with the exit status.
    args.push_back("--json");
    const ToolResult j = Tool(args);
    EXPECT_EQ(j.status, c.status);
    auto doc = tooltest::Flat(j.out);
    // (Made a moment later, a day count may differ at a day's boundary.)
    const std::string jsonLine = Unquote(doc["line"]);
    for (const std::string& part : c.expect) EXPECT_TRUE(std::regex_search(jsonLine, std::regex(part))) << part << "\n" << jsonLine;
    // The status word begins at index 10, after the nine letters of CERTSTORE and a space. In
    // "CERTSTORE OK - " the next space is at 12, and 12 - 10 gives the two characters OK.
    EXPECT_EQ(doc["status"], Quoted(line.substr(10, line.find(' ', 10) - 10)));
    EXPECT_EQ(doc["exit"], std::to_string(c.status));
    // Each store has exactly one performance item, so the number of distinct labels must equal the
    // number of rows in the JSON.
    EXPECT_EQ(doc["stores.<length>"], std::to_string(labels.size()));
  }
  // Asking for help is no failed check, so it ends with 0 and not with 3 as an unknown option
  // does.
  const ToolResult help = Tool({"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("3 UNKNOWN"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("bad usage"), std::string::npos) << help.out;
}

}  // namespace
