// certstore ua create, show, list, remove, export, request and accept as
// their users run them; a CA-issued certificate also in a secured session
// with node-opcua.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/peer_checks.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/certstore_fixture.h"

namespace {

using tooltest::Certstore;
using tooltest::Quoted;

TEST_F(Certstore, OpcUaInstances) {
  auto created = Json({"ua", "create", "Main Site"});
  EXPECT_EQ(created["changed"], "true");
  EXPECT_EQ(created["certificate.state"], Quoted("valid"));
  EXPECT_EQ(created["private_key"], Quoted("stored"));
  EXPECT_NE(created["uri"].find("UA%20Main%20Site"), std::string::npos);
  auto again = Json({"ua", "create", "Main Site"});
  EXPECT_EQ(again["changed"], "false");
  EXPECT_EQ(again["certificate.thumbprint"], created["certificate.thumbprint"]);
  EXPECT_EQ(Json({"ua", "show", "Main Site"})["certificate.name"], Quoted("Example Server/UA Main Site"));
  Cases({
               {{"ua", "create", "main site"}, 2, "differs only in case from the existing instance \"Main Site\""},
               {{"ua", "remove", "MAIN SITE", "--yes"}, 2, "differs only in case"},
               {{"ua", "create", "a/b"}, 2, "'/'"},
               {{"ua", "create", "a\\b"}, 2, "backslash"},
               {{"ua", "create", ".."}, 2, "\"..\""},
               {{"ua", "create", "x..y"}, 2, "\"..\""},
               {{"ua", "create", "tab\there"}, 2, "control character"},
               {{"ua", "create", ""}, 2, "empty"},
               {{"ua", "show", "Other Site"}, 1, "no OPC UA instance \"Other Site\""},
               {{"ua", "remove", "Main Site"}, 2, "--yes"},
               // Names the certificate or the file system cannot hold say so.
               {{"ua", "create", "Ünïcode Sité"}, 2, "UA%20Ünïcode%20Sité holds characters outside ASCII"},
               {{"ua", "create", std::string(300, 'x')}, 2, "too long for a file name (322 bytes"},
               {{"ua", "create", std::string(240, 'x')}, 2, "too long for a file name (262 bytes"},
           });
  // The refused names left nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox_.ProfileDir() + "UA"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(Json({"ua", "remove", "Main Site", "--yes"})["changed"], "true");
  EXPECT_EQ(Json({"ua", "remove", "Main Site", "--yes"})["changed"], "false");
  Cases({{{"ua", "show", "Main Site"}, 1, "no OPC UA instance"}});
}

// ua list names the instances of the machine with their state; a
// certificate beside another instance's key is a key mismatch in ua show,
// ua list and check alike.
TEST_F(Certstore, OpcUaListAndAKeyThatIsNotTheCertificates) {
  EXPECT_EQ(Tool({"ua", "list"}).out, "No OPC UA instance is on this machine.\n");
  EXPECT_EQ(Json({"ua", "list"})["instances.<length>"], "0");
  for (const char* name : {"Main Site", "Backup", "Gone"}) ASSERT_EQ(Tool({"ua", "create", name}).status, 0);
  ASSERT_EQ(Tool({"ua", "remove", "Gone", "-y"}).status, 0);
  EXPECT_FALSE(Json({"ua", "list"})["instances.<length>"] == "3");
  auto unquoted = [](std::string text) { return text.substr(1, text.size() - 2); };
  const std::string main = unquoted(Json({"ua", "show", "Main Site"})["paths.certificate"]);
  const std::string backup = unquoted(Json({"ua", "show", "Backup"})["paths.certificate"]);
  std::filesystem::copy_file(main, backup, std::filesystem::copy_options::overwrite_existing);

  auto list = Json({"ua", "list"});
  ASSERT_EQ(list["instances.<length>"], "2");
  EXPECT_EQ(list["instances.0.name"], Quoted("Backup"));
  EXPECT_EQ(list["instances.0.state"], Quoted("key_mismatch"));
  EXPECT_EQ(list["instances.0.private_key"], Quoted("stored"));
  EXPECT_EQ(list["instances.1.name"], Quoted("Main Site"));
  EXPECT_EQ(list["instances.1.state"], Quoted("valid"));
  const tooltest::ToolResult table = Tool({"ua", "list"});
  EXPECT_NE(table.out.find("NAME"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("key mismatch"), std::string::npos) << table.out;

  auto shown = Json({"ua", "show", "Backup"});
  EXPECT_EQ(shown["state"], Quoted("key_mismatch"));
  EXPECT_EQ(shown["certificate.state"], Quoted("valid"));  // the certificate alone is fine
  EXPECT_NE(Tool({"ua", "show", "Backup"}).out.find("state:        key mismatch"), std::string::npos);
  EXPECT_EQ(Json({"ua", "show", "Main Site"})["state"], Quoted("valid"));

  const tooltest::ToolResult checked = Tool({"check", "--all-ua"});
  EXPECT_EQ(checked.status, 2) << checked.out;
  EXPECT_EQ(checked.out.rfind("CERTSTORE CRITICAL - OPC UA \"Backup\" key mismatch", 0), 0u) << checked.out;
}

// ua export: the certificate alone (PEM, DER) and, as PKCS#12 of today's
// form and the legacy one, with the key the key provider keeps; what
// openssl reads back is the instance's certificate and the key for it.
// The refused targets are left as they were.
TEST_F(Certstore, OpcUaExport) {
  using testing_support::FileMode;
  using testing_support::OpenSsl;
  using testing_support::ReadText;
  using testing_support::RunOpenSsl;
  using testing_support::WriteText;
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  const std::string shown = Json({"ua", "show", "Main Site"})["paths.certificate"];
  const std::string der = shown.substr(1, shown.size() - 2);
  auto fingerprint = [](const std::string& path, const char* form) {
    return OpenSsl({"x509", "-inform", form, "-in", path, "-noout", "-fingerprint", "-sha1"});
  };
  const std::string expected = fingerprint(der, "DER");
  const std::string publicKey = OpenSsl({"x509", "-inform", "DER", "-in", der, "-noout", "-pubkey"});

  EXPECT_EQ(Json({"ua", "export", "Main Site", "--out", File("ua.pem")})["changed"], "true");
  EXPECT_EQ(FileMode(File("ua.pem")), 0644);
  EXPECT_EQ(fingerprint(File("ua.pem"), "PEM"), expected);
  EXPECT_EQ(ReadText(File("ua.pem")).find("PRIVATE"), std::string::npos);
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--out", File("ua.der"), "--format", "der"}).status, 0);
  EXPECT_EQ(ReadText(File("ua.der")), ReadText(der));
  const tooltest::ToolResult out = Tool({"ua", "export", "Main Site", "--out", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, ReadText(File("ua.pem")));

  ASSERT_TRUE(WriteText(File("p12.pass"), "ua pass\n"));
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "--legacy" : "today's form");
    const std::string p12 = File(legacy ? "ua-legacy.p12" : "ua.p12");
    std::vector<std::string> args = {"ua", "export", "Main Site", "--out", p12, "--format", "p12", "--with-key",
                                     "--password-file", File("p12.pass")};
    if (legacy) args.push_back("--legacy");
    const tooltest::ToolResult ran = Tool(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(FileMode(p12), 0600);
    std::vector<std::string> info = {"pkcs12", "-info", "-in", p12, "-passin", "file:" + File("p12.pass"),
                                     "-nodes", "-out", File("dump.pem")};
    if (legacy) info.push_back("-legacy");
    const auto read = RunOpenSsl(info);
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_NE(read.out.find(legacy ? "MAC: sha1" : "MAC: sha256"), std::string::npos) << read.out;
    EXPECT_EQ(fingerprint(File("dump.pem"), "PEM"), expected);
    EXPECT_EQ(OpenSsl({"pkey", "-in", File("dump.pem"), "-pubout"}), publicKey);
  }

  ASSERT_TRUE(WriteText(File("there.pem"), "already here\n"));
  ASSERT_TRUE(WriteText(File("empty.pass"), "\n"));
  const std::string root = sandbox_.ProfileDir() + "UA/";
  const std::vector<std::string> p12 = {"--format", "p12", "--with-key", "--password-file", File("p12.pass")};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto before = testing_support::FilesAndModesBelow(sandbox_.ProfileDir());
  const std::vector<tooltest::Case> refusals = {
      {{"ua", "export", "Main Site", "--out", File("x.pem"), "--with-key"}, 2, "go together"},
      {{"ua", "export", "Main Site", "--out", File("x.pem"), "--legacy"}, 2, "--legacy goes with --format p12"},
      {with({"ua", "export", "Main Site", "--out", "-"}, p12), 2, "not to standard output"},
      {{"ua", "export", "Main Site", "--out", File("x.p12"), "--format", "p12", "--with-key"}, 2,
       "give --password-file or --password-env"},
      {{"ua", "export", "Main Site", "--out", File("x.p12"), "--format", "p12", "--with-key", "--password-file",
        File("empty.pass")},
       1, "the password is empty"},
      {{"ua", "export", "Main Site", "--out", der, "--force", "--format", "der"}, 1, "lies in the OPC UA"},
      {with({"ua", "export", "Main Site", "--out", root + "Main Site/cert/copy.p12", "--force"}, p12), 1,
       "lies in the OPC UA"},
      {{"ua", "export", "Main Site", "--out", root + "elsewhere.pem"}, 1, "lies in the OPC UA"},
      {{"ua", "export", "Main Site", "--out", sandbox_.ProfileDir() + "CertificateStore/x.pem"}, 1,
       "lies in the OPC UA"},
      {{"ua", "export", "Main Site", "--out", File("there.pem")}, 1, "--force replaces it"},
      {with({"ua", "export", "Main Site", "--out", File("there.pem")}, p12), 1, "--force replaces it"},
      {{"ua", "export", "Other Site", "--out", File("x.pem")}, 1, "no OPC UA instance \"Other Site\""},
  };
  for (const tooltest::Case& refusal : refusals) {
    Cases({refusal});
    EXPECT_EQ(testing_support::FilesAndModesBelow(sandbox_.ProfileDir()), before) << refusal.expect;
  }
  EXPECT_EQ(ReadText(File("there.pem")), "already here\n");
  for (const char* name : {"x.pem", "x.p12"}) EXPECT_FALSE(testing_support::PathExists(File(name))) << name;
  // A link to the instance's own file is followed, and refused.
  ASSERT_EQ(::symlink(der.c_str(), File("link.der").c_str()), 0);
  Cases({{{"ua", "export", "Main Site", "--out", File("link.der"), "--format", "der", "--force"}, 1,
          "lies in the OPC UA"}});
  EXPECT_EQ(testing_support::FilesAndModesBelow(sandbox_.ProfileDir()), before);
  // --force replaces a file of the user's.
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--out", File("there.pem"), "--force"}).status, 0);
  EXPECT_EQ(fingerprint(File("there.pem"), "PEM"), expected);
}

using tooltest::CertstoreCa;
using tooltest::Unquote;

// The OPC UA instance "Main Site" of a CertstoreCa sandbox: its files and
// its stored key, and the request the tool writes for it.
class CertstoreUaCa : public CertstoreCa {
 protected:
  void SetUp() override {
    CertstoreCa::SetUp();
    ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
    auto shown = Json({"ua", "show", "Main Site"});
    certificate_ = Unquote(shown["paths.certificate"]);
    uri_ = Unquote(shown["uri"]);
    key_ = testing_support::StoredKey("UA Main Site");
    ASSERT_FALSE(key_.empty());
  }

  // Request has the tool write the instance's request to `name`.
  std::string Request(const std::string& name = "ua.csr") {
    const tooltest::ToolResult made = Tool({"ua", "request", "Main Site", "--out", File(name), "--force"});
    EXPECT_EQ(made.status, 0) << made.err;
    return File(name);
  }

  // What a refusal must leave as it was: every file below the profile
  // directory with its mode, and the stored key.
  std::pair<testing_support::FileSnapshot, std::string> State() const {
    return {testing_support::FilesAndModesBelow(sandbox_.ProfileDir()), testing_support::StoredKey("UA Main Site")};
  }

  std::string certificate_, uri_, key_;
};

// Request, the CA's signature, accept: the instance keeps its key, its
// file holds the certificate and the CA after it, and show, list, export
// and renew say it is CA-issued.
TEST_F(CertstoreUaCa, RequestSignAcceptShowAndRenew) {
  using testing_support::ReadText;
  using testing_support::RunOpenSsl;
  auto requested = Json({"ua", "request", "Main Site", "--out", File("ua.csr")});
  EXPECT_EQ(requested["changed"], "true");
  EXPECT_EQ(requested["uri"], Quoted(uri_));
  EXPECT_EQ(testing_support::FileMode(File("ua.csr")), 0644);
  const auto text = RunOpenSsl({"req", "-in", File("ua.csr"), "-verify", "-noout", "-text"});
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("URI:" + uri_), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("CN = Example Server/UA Main Site"), std::string::npos) << text.out;
  EXPECT_EQ(RunOpenSsl({"req", "-in", File("ua.csr"), "-noout", "-pubkey"}).out,
            RunOpenSsl({"x509", "-inform", "DER", "-in", certificate_, "-noout", "-pubkey"}).out);
  const tooltest::ToolResult toStdout = Tool({"ua", "request", "Main Site", "--out", "-"});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u) << toStdout.out;
  EXPECT_NE(toStdout.err.find("then: certstore ua accept \"Main Site\" FILE)"), std::string::npos) << toStdout.err;
  auto inJson = Json({"ua", "request", "Main Site", "--out", "-"});
  EXPECT_EQ(inJson["changed"], "false");
  EXPECT_NE(inJson["pem"].find("BEGIN CERTIFICATE REQUEST"), std::string::npos);

  ASSERT_TRUE(ca_->Sign(File("ua.csr"), File("issued.pem"), 20));
  ASSERT_TRUE(testing_support::WriteText(File("chain.pem"), ReadText(File("issued.pem")) + ReadText(ca_->Certificate())));
  auto accepted = Json({"ua", "accept", "Main Site", File("chain.pem")});
  EXPECT_EQ(accepted["changed"], "true");
  EXPECT_EQ(accepted["certificate.origin"], Quoted("ca_issued"));
  EXPECT_EQ(accepted["certificate.issuer"], Quoted("CN=Site CA"));
  EXPECT_EQ(accepted["certificate.thumbprint"], Json({"show", File("issued.pem")})["thumbprint"]);
  EXPECT_EQ(accepted["state"], Quoted("valid"));
  EXPECT_EQ(testing_support::StoredKey("UA Main Site"), key_);
  EXPECT_EQ(Json({"ua", "accept", "Main Site", File("chain.pem")})["changed"], "false");

  EXPECT_NE(Tool({"ua", "show", "Main Site"}).out.find("origin:       CA-issued by CN=Site CA"), std::string::npos);
  EXPECT_NE(Tool({"ua", "list"}).out.find("CA-issued by CN=Site CA"), std::string::npos);
  EXPECT_EQ(Json({"ua", "list"})["instances.0.issuer"], Quoted("CN=Site CA"));
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--chain", "--out", File("exported.pem")}).status, 0);
  EXPECT_EQ(ReadText(File("exported.pem")), ReadText(File("chain.pem")));

  // Inside the window, renew names it for a new request and leaves it.
  const tooltest::ToolResult renewed = Tool({"renew", "--ua", "Main Site", "--within", "30"});
  EXPECT_EQ(renewed.status, 4) << renewed.err;
  EXPECT_NE(renewed.err.find("needs a new request to its CA (certstore ua request \"Main Site\", then ua accept)"),
            std::string::npos)
      << renewed.err;
  auto renewJson = Json({"renew", "--ua", "Main Site", "--within", "30"}, 4);
  EXPECT_EQ(renewJson["stores.0.action"], Quoted("needs_request"));
  EXPECT_EQ(renewJson["changed"], "false");
  EXPECT_EQ(renewJson["stores.0.thumbprint"], accepted["certificate.thumbprint"]);

  // A PKCS#12 answer, under a password, and a deploy hook told of the new
  // certificate.
  ASSERT_TRUE(ca_->Sign(File("ua.csr"), File("second.pem"), 20));
  ASSERT_EQ(RunOpenSsl({"pkcs12", "-export", "-nokeys", "-in", File("second.pem"), "-passout", "pass:from the CA",
                        "-out", File("second.p12")})
                .status,
            0);
  ASSERT_TRUE(testing_support::WriteText(File("p12.pass"), "from the CA\n"));
  const tooltest::ToolResult hooked =
      Tool({"ua", "accept", "Main Site", File("second.p12"), "--password-file", File("p12.pass"), "--deploy-hook",
            "env | grep ^CERTSTORE_ | sort > '" + File("hook.env") + "'"});
  ASSERT_EQ(hooked.status, 0) << hooked.err;
  const std::string second = Unquote(Json({"show", File("second.pem")})["thumbprint"]);
  EXPECT_EQ(Unquote(Json({"ua", "show", "Main Site"})["certificate.thumbprint"]), second);
  const std::string env = ReadText(File("hook.env"));
  EXPECT_NE(env.find("CERTSTORE_UA_NAME=Main Site\n"), std::string::npos) << env;
  EXPECT_NE(env.find("CERTSTORE_NEW_THUMBPRINT=" + second + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("CERTSTORE_OLD_THUMBPRINT=" + Unquote(accepted["certificate.thumbprint"]) + "\n"),
            std::string::npos)
      << env;
  EXPECT_NE(env.find("CERTSTORE_CERTIFICATE=" + certificate_ + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("CERTSTORE_KEY="), std::string::npos) << env;
}

// Every refusal of ua request and ua accept is one line with its reason,
// and leaves the files, their modes and the stored key as they were.
TEST_F(CertstoreUaCa, RefusalsChangeNothing) {
  using testing_support::ReadText;
  const std::string request = Request();
  ASSERT_TRUE(ca_->Sign(request, File("issued.pem"), 20));
  ASSERT_TRUE(ca_->SignWithAltNames(request, File("other_uri.pem"), "URI:urn:elsewhere:UA%20Main%20Site"));
  ASSERT_TRUE(ca_->SignValidity(request, File("expired.pem"), -7200, -3600));
  ASSERT_TRUE(ca_->SignValidity(request, File("later.pem"), 86400, 2 * 86400));
  ASSERT_EQ(Tool({"ua", "create", "Backup"}).status, 0);
  ASSERT_EQ(Tool({"ua", "request", "Backup", "--out", File("backup.csr")}).status, 0);
  ASSERT_TRUE(ca_->Sign(File("backup.csr"), File("backup.pem"), 20));
  ASSERT_EQ(testing_support::RunOpenSsl({"pkcs12", "-export", "-nokeys", "-in", File("issued.pem"), "-passout",
                                         "pass:right", "-out", File("issued.p12")})
                .status,
            0);
  ASSERT_TRUE(testing_support::WriteText(File("wrong.pass"), "wrong\n"));
  ASSERT_TRUE(testing_support::WriteText(File("mine.csr"), "keep me\n"));
  std::filesystem::create_symlink(certificate_, File("link.csr"));
  const std::string ua = sandbox_.ProfileDir() + "UA/";
  const std::string label = "OPC UA \"Main Site\"";
  const auto before = State();
  Cases({
      {{"ua", "request", "Main Site"}, 2, "--out"},
      {{"ua", "request", "Other Site", "--out", File("x.csr")}, 1, "no OPC UA instance \"Other Site\""},
      {{"ua", "request", "Main Site", "--out", certificate_, "--force"}, 1, "is the certificate of " + label},
      {{"ua", "request", "Main Site", "--out", File("link.csr"), "--force"}, 1, "is the certificate of " + label},
      {{"ua", "request", "Main Site", "--out", ua + "Backup/cert/../../x/../Main Site/request.csr"}, 1,
       "lies in the OPC UA certificates"},
      {{"ua", "request", "Main Site", "--out", sandbox_.ProfileDir() + "CertificateStore/x.csr"}, 1,
       "lies in the certificate stores"},
      {{"ua", "request", "Main Site", "--out", File("mine.csr")}, 1, "mine.csr: exists; --force replaces it"},
      {{"ua", "request", "Main Site", "--out", File("mine.csr"), "--json"}, 1, "exists; --force replaces it"},
      {{"ua", "accept", "Main Site"}, 2, "FILE"},
      {{"ua", "accept", "Other Site", File("issued.pem")}, 1, "no OPC UA instance \"Other Site\""},
      {{"ua", "accept", "Main Site", File("missing.pem")}, 1, "no such file"},
      {{"ua", "accept", "Main Site", request}, 1, "not a certificate"},
      {{"ua", "accept", "Main Site", File("backup.pem")}, 1, "no certificate in it is for the private key of " + label},
      {{"ua", "accept", "Main Site", File("other_uri.pem")}, 1,
       "the certificate does not name the application URI of " + label + ", " + uri_},
      {{"ua", "accept", "Main Site", File("other_uri.pem"), "--json"}, 1, "does not name the application URI"},
      {{"ua", "accept", "Main Site", File("expired.pem")}, 1, "has expired"},
      {{"ua", "accept", "Main Site", File("later.pem")}, 1, "not valid yet"},
      {{"ua", "accept", "Main Site", File("issued.p12"), "--password-file", File("wrong.pass")}, 1,
       "the password does not open the PKCS#12 file"},
      {{"ua", "accept", "Main Site", File("issued.p12")}, 2, "give --password-file or --password-env"},
      {{"ua", "accept", "Main Site", File("issued.pem"), "--password-file", File("wrong.pass")}, 1,
       "not a PKCS#12 file"},
  });
  EXPECT_EQ(State(), before);
  EXPECT_EQ(ReadText(File("mine.csr")), "keep me\n");
  EXPECT_EQ(Json({"ua", "accept", "Main Site", File("other_uri.pem")}, 1)["changed"], "false");
}

std::string NodeCommand() { return LIBCERT_NODE_COMMAND; }
std::string InteropDir() { return LIBCERT_UA_INTEROP_DIR; }

// The peer's proof: a node-opcua server whose PKI trusts only the site CA
// (its certificate and CRL) accepts a SignAndEncrypt session from a client
// with the certificate and key that ua request, the CA and ua accept
// installed, and refuses the same key under the old self-signed
// certificate. A certificate with another application URI never gets
// that far: ua accept refuses it.
TEST_F(CertstoreUaCa, NodeOpcuaAcceptsTheCaIssuedCertificate) {
  if (NodeCommand().empty() || access(NodeCommand().c_str(), X_OK) != 0) GTEST_SKIP() << "node is not installed";
  if (!testing_support::PathExists(InteropDir() + "/node_modules/node-opcua/package.json"))
    GTEST_SKIP() << "node-opcua is not installed: run npm ci in " << InteropDir();
  using testing_support::RunOpenSsl;
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--out", File("self_signed.pem")}).status, 0);
  const std::string request = Request();
  ASSERT_TRUE(ca_->Sign(request, File("issued.pem"), 20));
  ASSERT_TRUE(ca_->Crl(File("ca.crl")));
  ASSERT_EQ(Tool({"ua", "accept", "Main Site", File("issued.pem")}).status, 0);
  ASSERT_TRUE(ca_->SignWithAltNames(request, File("other_uri.pem"), "URI:" + uri_ + "-other,DNS:host"));
  const auto before = State();
  Cases({{{"ua", "accept", "Main Site", File("other_uri.pem")}, 1, "does not name the application URI"}});
  EXPECT_EQ(State(), before);

  // The client's files, as the tool hands them out: the chain, and the
  // key out of a PKCS#12 export.
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--chain", "--out", File("client.pem")}).status, 0);
  ASSERT_TRUE(testing_support::WriteText(File("p12.pass"), "client\n"));
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--out", File("client.p12"), "--format", "p12", "--with-key",
                  "--password-file", File("p12.pass")})
                .status,
            0);
  const auto dumped = RunOpenSsl({"pkcs12", "-in", File("client.p12"), "-nocerts", "-nodes", "-passin",
                                  "file:" + File("p12.pass"), "-out", File("client.dump")});
  ASSERT_EQ(dumped.status, 0) << dumped.out;
  const auto key = RunOpenSsl({"pkey", "-in", File("client.dump"), "-out", File("client.key")});
  ASSERT_EQ(key.status, 0) << key.out;

  const std::string work = sandbox_.Path("node-opcua/");
  std::filesystem::create_directories(work);
  // node-opcua keeps files below the user's home when not told otherwise:
  // it gets the sandbox as its home.
  const auto run = testing_support::Run(
      {"/usr/bin/env", "HOME=" + work, "XDG_CONFIG_HOME=" + work + "config", "XDG_DATA_HOME=" + work + "data",
       NodeCommand(), InteropDir() + "/ua_ca_interop.js", work, File("client.pem"), File("client.key"), uri_,
       ca_->Certificate(), File("ca.crl"), File("self_signed.pem")},
      200);
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line : {"PASS CA-issued accepted: session with Basic256Sha256 SignAndEncrypt, read Good",
                           "PASS self-signed refused:", "ALL PASSED"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

}  // namespace
