// certstore request and accept as their users run them: the built program
// in a fresh sandbox, a site CA made with the openssl command, and TLS to
// a python3 client that trusts only that CA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/util.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/tls_peer.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::FileMode;
using testing_support::FilesAndModesBelow;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using tooltest::CertstoreCa;
using tooltest::Quoted;
using tooltest::ToolResult;

// The steps feed one another: the requests made first are what the CA signs, the signed files are
// the input of the refusals, and the good certificate is accepted only once the store has been
// shown to be unchanged. A step moved ahead of its input would fail for want of the file.
TEST_F(CertstoreCa, RequestSignAcceptVerifyAndServe) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::string certificate = StoreFile("Unified Gateway", "Unified Gateway.PEM");
  const std::string key = StoreFile("Unified Gateway", "Unified Gateway_private_key.PEM");
  // Compared again after accept, because the issued certificate fits only the key its request was
  // made with.
  const std::string keyBefore = ReadText(key);

  // The request: written 0644, accepted by openssl, for the store's key
  // (the public key of its certificate), with the store's subject and
  // names; an encrypted store's key gives one too.
  auto requested = Json({"request", "Unified Gateway", "--out", File("gateway.csr")});
  EXPECT_EQ(requested["changed"], "true");
  // --force permits a replacement but does not count as a change by itself: the second run for the
  // same file reports changed as false.
  EXPECT_EQ(Json({"request", "Unified Gateway", "--out", File("gateway.csr"), "--force"})["changed"], "false");
  EXPECT_EQ(FileMode(File("gateway.csr")), 0644);
  // -verify checks the request's signature with the public key inside the request, which shows
  // that it was signed with the matching private key.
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
  // Equal public keys show that the request is for the key the store already has, not for one made
  // along with the request.
  EXPECT_EQ(requestKey.out, storeKey.out);
  EXPECT_EQ(requestKey.out.find("PRIVATE"), std::string::npos);
  const ToolResult plain = Tool({"request", "Varnholt", "--out", File("varnholt.csr")});
  ASSERT_EQ(plain.status, 0);
  // The hint runs as it is copied: a name with a space is quoted, one
  // without is not.
  EXPECT_NE(plain.err.find("then: certstore accept Varnholt FILE)"), std::string::npos) << plain.err;
  // The name is given in lower case and the hint answers with the store's own spelling, so the
  // lookup ignores case and the copied command still names the right store.
  const ToolResult spaced = Tool({"request", "unified gateway", "--out", File("spaced.csr")});
  EXPECT_NE(spaced.err.find("then: certstore accept \"Unified Gateway\" FILE)"), std::string::npos) << spaced.err;
  EXPECT_EQ(RunOpenSsl({"req", "-in", File("varnholt.csr"), "-verify", "-noout"}).status, 0);
  EXPECT_EQ(RunOpenSsl({"req", "-in", File("varnholt.csr"), "-noout", "-pubkey"}).out,
            RunOpenSsl({"x509", "-in", StoreFile("Varnholt", "Varnholt.PEM"), "-noout", "-pubkey"}).out);

  // Refusals leave the store byte for byte as it was.
  ASSERT_TRUE(ca_->Sign(File("gateway.csr"), File("issued.pem"), 30));
  // The two numbers are seconds from now: -7200 to -3600 is a certificate that ended an hour ago,
  // and 86400 to 2 * 86400 is one that begins tomorrow and lasts a day.
  ASSERT_TRUE(ca_->SignValidity(File("gateway.csr"), File("expired.crt"), -7200, -3600));
  ASSERT_TRUE(ca_->SignValidity(File("gateway.csr"), File("later.crt"), 86400, 2 * 86400));
  // This one is within its dates and from the same CA, but for Varnholt's key, so the wrong key is
  // the one reason left for Unified Gateway to refuse it.
  ASSERT_TRUE(ca_->Sign(File("varnholt.csr"), File("other_key.crt"), 30));
  const std::string issued = ReadText(File("issued.pem"));
  // Cutting the text in half loses the end of the PEM block. Accept has to report that as damage,
  // not as a file that holds something other than a certificate.
  ASSERT_TRUE(testing_support::WriteText(File("damaged.pem"), issued.substr(0, issued.size() / 2)));
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  // Each row is a command line, the exit status and a piece of the message. Status 2 goes with a
  // command line that lacks a part, status 1 with a complete one that cannot be carried out.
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
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before);

  // Accepted: the store keeps its key, says "CA-issued" with the issuer,
  // verifies, and serves TLS to a client that trusts only the CA.
  auto accepted = Json({"accept", "Unified Gateway", File("issued.pem")});
  EXPECT_EQ(accepted["changed"], "true");
  EXPECT_EQ(accepted["stores.0.origin"], Quoted("ca_issued"));
  EXPECT_EQ(accepted["stores.0.issuer"], Quoted("CN=Site CA"));
  EXPECT_EQ(accepted["stores.0.state"], Quoted("valid"));
  EXPECT_EQ(ReadText(key), keyBefore);
  const ToolResult status = Tool({"status", "Unified Gateway"});
  EXPECT_NE(status.out.find("CA-issued by CN=Site CA"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("self-signed"), std::string::npos) << status.out;
  // Varnholt was not given a certificate, so it still has to read as self-signed after the accept
  // for its neighbour.
  EXPECT_NE(Tool({"status", "Varnholt"}).out.find("self-signed"), std::string::npos);
  Cases({{{"verify", "Unified Gateway"}, 0, "valid"}});
  const ToolResult shown = Tool({"show", certificate});
  EXPECT_NE(shown.out.find("origin:       CA-issued by CN=Site CA"), std::string::npos) << shown.out;
  EXPECT_EQ(Json({"show", certificate})["origin"], Quoted("ca_issued"));
  EXPECT_NE(Tool({"show", File("good.pem")}).out.find("origin:       self-signed"), std::string::npos);
  // The python3 client checks the server name against the certificate, so this succeeds only if
  // the issued certificate carries the DNS name localhost that was found in the request above.
  const std::string tls = testing_support::Handshakes(certificate, key, ca_->Certificate(), {"localhost"});
  // rfind with position 0 can match only at the very start, so this is a prefix test: the first
  // line the client printed must be the success.
  EXPECT_EQ(tls.rfind("ok localhost", 0), 0u) << tls;
}

// The request file never takes the place of a file the stores keep (by
// its name, through a link or a detour), nor of an existing file without
// --force.
TEST_F(CertstoreCa, RequestWritesNoFileOfTheStoresAndReplacesOnlyWithForce) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  // The trust list and the OPC UA instance give the rows below a trust store file and a cert
  // directory to aim at.
  ASSERT_EQ(Tool({"trust", "add", "Unified Gateway", File("peers.pem")}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  const std::string key = StoreFile("Unified Gateway", "Unified Gateway_private_key.PEM");
  const std::string uaCertificate = sandbox_.ProfileDir() + "UA/Main Site/cert/";
  // The link's own name lies outside the stores, so the refusal has to come from where the path
  // leads.
  std::filesystem::create_symlink(key, File("key_link.csr"));
  ASSERT_TRUE(testing_support::WriteText(File("mine.csr"), "keep me\n"));
  // A plain open of a FIFO for writing waits for a reader, so a tool that did not look at the file
  // type first could hang here.
  ASSERT_EQ(::mkfifo(File("fifo.csr").c_str(), 0600), 0);
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  // This is a path without its ending; the rows add .PEM, .CRL or _trust_store.PEM to reach the
  // store's own files.
  const std::string gateway = StoreFile("Unified Gateway", "Unified Gateway");
  // A file of the requested store is named by its role, while the same key reached through a
  // request for Varnholt is only said to lie in the stores. The detour has to be resolved before
  // it can be judged: from UA/Main Site/cert/, ../../x/../Main Site/cert/request.csr climbs to
  // UA/, enters and leaves x, and ends in the cert directory again.
  Cases({
      {{"request", "Unified Gateway", "--out", key, "--force"}, 1, "is the private key of Unified Gateway"},
      {{"request", "Unified Gateway", "--out", gateway + ".PEM", "--force"}, 1, "is the certificate of Unified Gateway"},
      {{"request", "Unified Gateway", "--out", gateway + ".CRL", "--force"}, 1, "is the certificate revocation list of"},
      {{"request", "Unified Gateway", "--out", gateway + "_trust_store.PEM", "--force"}, 1, "is the trust store of"},
      {{"request", "Unified Gateway", "--out", File("key_link.csr"), "--force"}, 1, "is the private key of"},
      {{"request", "Varnholt", "--out", key}, 1, "lies in the certificate stores"},
      {{"request", "Varnholt", "--out", StoreFile("Unified Gateway", "new.csr")}, 1, "lies in the certificate stores"},
      {{"request", "Varnholt", "--out", uaCertificate + "../../x/../Main Site/cert/request.csr"}, 1,
       "lies in the OPC UA certificates"},
      {{"request", "Varnholt", "--out", File("mine.csr")}, 1, "mine.csr: exists; --force replaces it"},
      {{"request", "Varnholt", "--out", File("key_link.csr")}, 1, "lies in the certificate stores"},
      {{"request", "Varnholt", "--out", File("fifo.csr"), "--force"}, 1, "fifo.csr: is a FIFO, not a file"},
      {{"ua", "request", "Main Site", "--out", File("fifo.csr"), "--force"}, 1, "fifo.csr: is a FIFO, not a file"},
  });
  // A tool that wrote a temporary file and renamed it over the target would have left a regular
  // file here.
  EXPECT_TRUE(std::filesystem::is_fifo(File("fifo.csr")));
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before);
  EXPECT_EQ(ReadText(File("mine.csr")), "keep me\n");
  // With --force the file is replaced by the request.
  ASSERT_EQ(Tool({"request", "Varnholt", "--out", File("mine.csr"), "--force"}).status, 0);
  EXPECT_NE(ReadText(File("mine.csr")).find("BEGIN CERTIFICATE REQUEST"), std::string::npos);
}

// An accept whose current certificate cannot be moved aside names the file
// that blocked it, and changes nothing.
TEST_F(CertstoreCa, AcceptNamesTheFileThatBlocksItsBackup) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"request", "Unified Gateway", "--out", File("gateway.csr")}).status, 0);
  ASSERT_TRUE(ca_->Sign(File("gateway.csr"), File("issued.pem"), 30));
  // The empty name leaves the path of the directory itself with its closing slash, so file names
  // can be appended directly.
  const std::string storage = StoreFile("Unified Gateway", "");
  // The links take TempFile0.PEM to TempFile4095.PEM, which are all the names accept tries for its
  // backup. They point to a file that does not exist, so a check that follows links would think
  // the names free; a dangling link has to count as taken.
  for (unsigned n = 0; n < 4096; ++n)
    std::filesystem::create_symlink(storage + "nowhere", storage + "TempFile" + std::to_string(n) + ".PEM");
  const auto before = FilesAndModesBelow(storage);
  // The message ends with the last name tried, which is 4095 because the 4096 names are numbered
  // from 0.
  Cases({{{"accept", "Unified Gateway", File("issued.pem")}, 1,
          "Unified Gateway: the current certificate could not be moved aside (every temporary name up to " + storage +
              "TempFile4095.PEM is taken; remove the stale ones); nothing was changed"}});
  EXPECT_EQ(FilesAndModesBelow(storage), before);
}

}  // namespace

namespace {

// A CA that answers with a PKCS#7 chain (`openssl crl2pkcs7 -nocrl`, PEM
// or DER): accept takes the store's certificate from it.
TEST_F(CertstoreCa, AcceptTakesAPkcs7Chain) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  // Each form gets a store of its own, so the second accept also starts from a self-signed
  // certificate and cannot pass on what the first one left behind.
  const struct {
    const char* feature;
    const char* form;
  } cases[] = {{"Unified Gateway", "PEM"}, {"Varnholt", "DER"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string request = File(std::string("chain-") + c.form + ".csr");
    ASSERT_EQ(Tool({"request", c.feature, "--out", request}).status, 0);
    ASSERT_TRUE(ca_->Sign(request, File("issued.pem"), 30));
    const std::string chain = File(std::string("issued-") + c.form + ".p7b");
    // The chain holds two certificates, the CA's own and the issued one, so accept has to pick the
    // one that belongs to the store's key.
    const auto made = RunOpenSsl({"crl2pkcs7", "-nocrl", "-certfile", ca_->Certificate(), "-certfile",
                                  File("issued.pem"), "-outform", c.form, "-out", chain});
    ASSERT_EQ(made.status, 0) << made.out;
    auto accepted = Json({"accept", c.feature, chain});
    EXPECT_EQ(accepted["changed"], "true");
    EXPECT_EQ(accepted["stores.0.origin"], Quoted("ca_issued"));
    // The origin alone would not tell which certificate was stored; the thumbprint ties the store
    // to the very one signed in this round, as issued.pem is written anew each time.
    EXPECT_EQ(accepted["stores.0.thumbprint"], Json({"show", File("issued.pem")})["thumbprint"]);
    Cases({{{"verify", c.feature}, 0, "valid"}});
  }
}

}  // namespace
