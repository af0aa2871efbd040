// "-" as a FILE argument: standard input for every command that reads a
// file, standard output for the request that `request --out` writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::ReadText;
using tooltest::CertstoreCa;
using tooltest::Lines;
using tooltest::Quoted;
using tooltest::ToolResult;
using tooltest::ToolRun;

// Each command gets its file's bytes on standard input with "-" in the file's place. The stores
// are then read back to show that what came in was really stored.
TEST_F(CertstoreCa, ADashReadsStandardInput) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"request", "Unified Gateway", "--out", File("gateway.csr")}).status, 0);
  // The CA signs the request just made from the store's own key, so the accept case below has a
  // certificate that fits that key.
  ASSERT_TRUE(ca_->Sign(File("gateway.csr"), File("issued.pem"), 30));
  // Json keeps the quotes of a string value, so this compares directly with another Json value but
  // not with bare text.
  const std::string good = Json({"show", File("good.pem")})["thumbprint"];

  struct StdinCase {
    std::vector<std::string> args;
    std::string input;  // a file of the fixture, fed on standard input ("" for none)
    // 0 is success, 1 a refusal of what was read, 2 a refusal of how the command was called, as
    // with a second "-".
    int status;
    std::string expect;  // on stdout for status 0, in the one stderr line otherwise
  };
  // The cases share one root and run in order: the mismatched key is refused before good.pem is
  // imported into the same store.
  const std::vector<StdinCase> cases = {
      {{"show", "-"}, "good.der", 0, "file:         standard input\nname:         imported good"},
      {{"show", "-"}, "good.pem", 0, "name:         imported good"},
      {{"show", "-"}, "not_a_cert.txt", 1, "standard input: not a certificate"},
      {{"show", "-"}, "", 1, "standard input: not a certificate"},
      {{"trust", "check", "-"}, "mixed.pem", 0, "standard input: 3 certificates, 1 expired, 1 with a bad signature"},
      {{"trust", "add", "191", "-"}, "peers.pem", 0, "2 added, 0 trusted already"},
      {{"trust", "add", "191", "-", "-"}, "peers.pem", 2, "standard input can be read only once"},
      {{"import", "Varnholt", "-"}, "mismatch.pem", 1, "standard input: the private key does not match"},
      {{"import", "Varnholt", "-"}, "good.pem", 0, "imported good"},
      {{"accept", "Unified Gateway", "-"}, "issued.pem", 0, "CA-issued"},
  };
  for (const StdinCase& c : cases) {
    std::vector<std::string> args = {"--root", Root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // An empty input name feeds no bytes; File("") is never read.
    const ToolResult r = tooltest::RunTool(ToolRun{args, {}, false, c.input.empty() ? "" : ReadText(File(c.input)), {}});
    // The trace is set after the run because it quotes the run's output.
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + " < " + c.input + "\nstdout: " + r.out + "\nstderr: " + r.err);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.expect), std::string::npos);
    } else {
      EXPECT_EQ(Lines(r.err), 1);
      EXPECT_NE(r.err.find(c.expect), std::string::npos);
    }
  }
  // This matches only if the last import into Varnholt took effect.
  EXPECT_EQ(Json({"status", "Varnholt"})["stores.0.thumbprint"], good) << "the key came from standard input";
  EXPECT_EQ(Json({"status", "Unified Gateway"})["stores.0.origin"], Quoted("ca_issued"));
  // These are the two certificates that the run with a single "-" added from peers.pem.
  EXPECT_EQ(Json({"trust", "list", "191"})["certificates.<length>"], "2");

  // A terminal on standard input is refused rather than waited on.
  const ToolResult terminal = tooltest::RunTool(ToolRun{{"--root", Root(), "show", "-"}, {}, true, {}, {}});
  EXPECT_EQ(terminal.status, 2);
  // The message is looked for in out here, where the refusals above are looked for in err.
  EXPECT_NE(terminal.out.find("which is a terminal"), std::string::npos) << terminal.out;
}

TEST_F(CertstoreCa, RequestOutDashWritesTheRequestToStandardOutput) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  // A tool that took "-" for a file name would create it in the working directory. A file of that
  // name left there earlier fails the check too.
  const std::string here = std::filesystem::current_path() / "-";
  const ToolResult r = Tool({"request", "Varnholt", "--out", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testing_support::PathExists(here)) << "a file named -";
  // The notice goes to standard error, so standard output can be piped on as the request.
  EXPECT_NE(r.err.find("Varnholt: certification request written to standard output"), std::string::npos) << r.err;
  // openssl takes what stdout held as the request for the store's key.
  ASSERT_TRUE(testing_support::WriteText(File("out.csr"), r.out));
  // -verify checks the request's signature against the key inside it; the next check ties that key
  // to the store's certificate.
  EXPECT_EQ(testing_support::RunOpenSsl({"req", "-in", File("out.csr"), "-verify", "-noout"}).status, 0) << r.out;
  EXPECT_EQ(testing_support::RunOpenSsl({"req", "-in", File("out.csr"), "-noout", "-pubkey"}).out,
            testing_support::RunOpenSsl({"x509", "-in", StoreFile("Varnholt", "Varnholt.PEM"), "-noout", "-pubkey"}).out);
  // With --json, standard output is the one document, the request in it.
  auto doc = Json({"request", "Varnholt", "--out", "-"});
  EXPECT_EQ(doc["changed"], "false");
  EXPECT_EQ(doc["file"], Quoted("-"));
  // rfind from position 0 matches only at the start, and the leading quote belongs to the JSON
  // string.
  EXPECT_EQ(doc["pem"].rfind("\"-----BEGIN CERTIFICATE REQUEST-----", 0), 0u) << doc["pem"];
}

}  // namespace
