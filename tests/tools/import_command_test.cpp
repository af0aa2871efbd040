// certstore import of the files other tools hand out: PKCS#12 made by the
// openssl command (today's defaults and -legacy), a certificate (PEM, DER
// or a PKCS#7 chain) with its key in a file of its own, and the refusals
// of each, which leave every store byte for byte as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/listing.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::FilesAndModesBelow;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::WriteText;
using tooltest::Quoted;
using tooltest::ToolResult;
using tooltest::ToolRun;

class CertstoreImport : public tooltest::CertstoreCa {
 protected:
  void SetUp() override {
    CertstoreCa::SetUp();
    InstallModules();
    ASSERT_EQ(Tool({"install"}).status, 0);
    // good.pem holds the certificate and its key; they go apart here, and
    // into the forms other tools write.
    OpenSslOk({"x509", "-in", File("good.pem"), "-out", File("good.crt")});
    OpenSslOk({"pkey", "-in", File("good.pem"), "-out", File("good.key")});
    OpenSslOk({"pkey", "-in", File("good.pem"), "-outform", "DER", "-out", File("good-key.der")});
    OpenSslOk({"pkcs8", "-topk8", "-in", File("good.key"), "-v2", "aes-256-cbc", "-passout", "pass:key pass",
               "-out", File("good-enc.key")});
    OpenSslOk({"rsa", "-in", File("good.key"), "-traditional", "-aes256", "-passout", "pass:key pass", "-out",
               File("good-trad.key")});
    OpenSslOk({"pkey", "-in", File("expired.pem"), "-out", File("other.key")});
    OpenSslOk({"crl2pkcs7", "-nocrl", "-certfile", File("good.crt"), "-certfile", ca_->Certificate(),
               "-outform", "DER", "-out", File("chain.p7b")});
    const std::vector<std::string> pair = {"-in", File("good.crt"), "-inkey", File("good.key"), "-certfile",
                                           ca_->Certificate(), "-passout", "pass:p12 pass"};
    Export("modern.p12", pair);
    Export("legacy.pfx", With(pair, {"-legacy"}));
    Export("nokey.p12", With(pair, {"-nokeys"}));
    // A key with a certificate that is not its own (openssl pairs them
    // only as key and chain).
    Export("mismatch.p12", {"-nocerts", "-inkey", File("good.key"), "-certfile", File("expired.pem"),
                            "-passout", "pass:p12 pass"});
    ASSERT_TRUE(WriteText(File("p12.pass"), "p12 pass\n"));
    ASSERT_TRUE(WriteText(File("key.pass"), "key pass\r\n"));
    ASSERT_TRUE(WriteText(File("wrong.pass"), "not the password\n"));
    ASSERT_TRUE(WriteText(File("pem-named.p12"), ReadText(File("good.pem"))));
    good_ = Json({"show", File("good.pem")})["thumbprint"];
  }

  void OpenSslOk(const std::vector<std::string>& args) {
    const auto r = RunOpenSsl(args);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  void Export(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"pkcs12", "-export", "-out", File(name)});
    OpenSslOk(args);
  }
  static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::string good_;
};

TEST_F(CertstoreImport, RefusalsLeaveEveryStoreAsItWas) {
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  const std::string p12 = File("modern.p12");
  const std::vector<tooltest::Case> refusals = {
      {{"import", "Varnholt", p12}, 2, "give --password-file or --password-env"},
      {{"import", "Varnholt", p12, "--password-file", File("wrong.pass")}, 1, "the password does not open"},
      {{"import", "Varnholt", p12, "--password-file", File("missing.pass")}, 1, "password file cannot be read"},
      {{"import", "Varnholt", p12, "--password-env", "CERTSTORE_TEST_UNSET"}, 1, "is not set"},
      {{"import", "Varnholt", File("nokey.p12"), "--password-file", File("p12.pass")}, 1,
       "no private key in the PKCS#12 file"},
      {{"import", "Varnholt", File("mismatch.p12"), "--password-file", File("p12.pass")}, 1,
       "does not match any of its certificates"},
      {{"import", "Varnholt", File("pem-named.p12"), "--password-file", File("p12.pass")}, 1,
       "not a PKCS#12 file"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("other.key")}, 1,
       "does not match the certificate"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("good-enc.key")}, 1,
       "the key is encrypted; give --key-password-file"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("good-trad.key"), "--key-password-file",
        File("wrong.pass")},
       1, "the password does not open the encrypted key"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("good.crt")}, 1, "no private key in the file"},
      {{"import", "Varnholt", File("not_a_cert.txt"), "--key", File("good.key")}, 1, "not a certificate"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("missing.key")}, 1, "no such file"},
      {{"import", "Varnholt", File("good.pem"), "--key-password-file", File("key.pass")}, 2, "need --key"},
      {{"import", "Varnholt", p12, "--key", File("good.key"), "--password-file", File("p12.pass")}, 2,
       "--key goes with a certificate file"},
      {{"import", "Varnholt", p12, "--password-file", File("p12.pass"), "--password-env", "X"}, 2, "excludes"},
  };
  for (const tooltest::Case& refusal : refusals) {
    Cases({refusal});
    EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before) << refusal.expect;
  }
}

TEST_F(CertstoreImport, ImportsPkcs12AndSeparateKeyFiles) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string chain;
  } cases[] = {
      {"PKCS#12 of OpenSSL 3's defaults, password from a file",
       {"import", "Varnholt", File("modern.p12"), "--password-file", File("p12.pass")}, {}, "1"},
      {"PKCS#12 -legacy, password from the environment",
       {"import", "Telemetry Client", File("legacy.pfx"), "--password-env", "P12_PASS"},
       {{"P12_PASS", "p12 pass"}}, "1"},
      {"DER certificate, DER key", {"import", "Unified Gateway", File("good.der"), "--key", File("good-key.der")},
       {}, "0"},
      {"PKCS#7 chain, traditional encrypted key",
       {"import", "Substation Messaging Client", File("chain.p7b"), "--key", File("good-trad.key"),
        "--key-password-file", File("key.pass")},
       {}, "1"},
      {"PEM certificate, encrypted PKCS#8 key from the environment",
       {"import", "172", "--index", "1", File("good.crt"), "--key", File("good-enc.key"), "--key-password-env",
        "KEY_PASS"},
       {{"KEY_PASS", "key pass"}}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--root", Root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    const ToolResult r = tooltest::RunTool(ToolRun{args, c.env, false, {}, {}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = tooltest::Flat(r.out);
    EXPECT_EQ(doc["changed"], "true");
    EXPECT_EQ(doc["stores.0.thumbprint"], good_);
    EXPECT_EQ(doc["stores.0.state"], Quoted("valid"));
    EXPECT_EQ(doc["chain_installed"], c.chain);
    EXPECT_EQ(doc["chain_not_installed"], "0");
    // The store's key is the imported one: verify checks the pair.
    std::vector<std::string> verify(c.args.begin(), c.args.begin() + 2);
    verify[0] = "verify";
    if (c.args[2] == "--index") verify.insert(verify.end(), {"--index", "1"});
    Cases({{verify, 0, "valid"}});
  }
}

TEST_F(CertstoreImport, AsksForThePasswordOnATerminalWithoutEcho) {
  const std::vector<std::string> args = {"--root", Root(), "import", "Varnholt", File("modern.p12")};
  const ToolResult r = tooltest::RunTool(ToolRun{args, {}, true, "p12 pass\n", "Password of "});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Password of " + File("modern.p12") + ": "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("p12 pass"), std::string::npos) << "the password was echoed: " << r.out;
  EXPECT_EQ(Json({"status", "Varnholt"})["stores.0.thumbprint"], good_);
}

}  // namespace
