// certstore trust list, add, remove, check as their users run them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/support/listing.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_fixture.h"

namespace {

using testing_support::FilesAndModesBelow;
using testing_support::ReadText;

// Tells whether a file was replaced even when its content is the same: a new file renamed over it
// has another inode. Gives 0 when the file cannot be examined.
ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
using tooltest::Certstore;
using tooltest::Quoted;

// Takes one trust store through refused adds, a mixed add, a removal and a repeated removal, then
// damages another store's file. The steps build on each other: the counts and positions checked
// later depend on what was added and removed before.
TEST_F(Certstore, TrustStores) {
  InstallModules();
  // The thumbprints are kept as JSON text, quotes included, so they compare directly with other
  // JSON values.
  const std::string one = Json({"show", File("peers.pem")})["thumbprint"];
  const std::string expired = Json({"show", File("expired.pem")})["thumbprint"];
  // Each case is the arguments, the exit status and a text to expect. The add with peers.pem and
  // missing.pem matters most: its first file is good, yet nothing of it may be stored.
  Cases({
               {{"trust", "list", "Controller Plus Ethernet"}, 0, "empty"},
               {{"trust", "add", "191", File("not_a_cert.txt")}, 1, "not a certificate"},
               {{"trust", "add", "191", File("peers.pem"), File("missing.pem")}, 1, "no such file"},
               {{"trust", "add", "nosuch", File("peers.pem")}, 2, "unknown store feature"},
               {{"trust", "check", File("not_a_cert.txt")}, 1, "not a certificate"},
               {{"trust", "check", File("missing.pem")}, 1, "no such file"},
               {{"trust", "check", File("mixed.pem")}, 0, "3 certificates, 1 expired, 1 with a bad signature"},
               // A DER file, as trust add takes it, is one certificate.
               {{"trust", "check", File("good.der")}, 0, "1 certificates, 0 expired, 0 with a bad signature"},
               {{"trust", "check", File("expired.der")}, 0, "1 certificates, 1 expired, 0 with a bad signature"},
               {{"trust", "check", File("key_only.pem")}, 1, "not a certificate"},
           });
  // The refused adds wrote nothing.
  EXPECT_EQ(Json({"trust", "list", "191"})["certificates.<length>"], "0");

  // Added in file order, then from the next file; duplicates skipped.
  auto added = Json({"trust", "add", "controller plus ethernet", File("peers.pem"), File("mixed.pem")});
  EXPECT_EQ(added["changed"], "true");
  // peers.pem holds two certificates and mixed.pem three, one of them shared: 5 read, 4 added, 1
  // skipped. The expired one and the one with a bad signature are added too.
  EXPECT_EQ(added["added.<length>"], "4");
  EXPECT_EQ(added["skipped.<length>"], "1");  // peer one is in both files
  auto list = Json({"trust", "list", "191"});
  ASSERT_EQ(list["certificates.<length>"], "4");
  EXPECT_EQ(list["certificates.0.name"], Quoted("peer one"));
  EXPECT_EQ(list["certificates.0.thumbprint"], one);
  EXPECT_EQ(list["certificates.1.name"], Quoted("peer two"));
  EXPECT_EQ(list["certificates.2.name"], Quoted("imported expired"));
  EXPECT_EQ(list["certificates.2.state"], Quoted("expired"));
  EXPECT_EQ(list["certificates.3.state"], Quoted("bad_signature"));
  // Adding the same file again finds both certificates present, so the store still counts 4.
  EXPECT_EQ(Json({"trust", "add", "191", File("peers.pem")})["changed"], "false");
  EXPECT_EQ(Json({"status", "191"})["stores.0.trusted"], "4");

  // Removal by thumbprint, in any case and with colons.
  std::string lower = expired.substr(1, 40);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  std::string colons;
  // Puts a colon before each pair but the first: "ab12cd" becomes "ab:12:cd". The 40 digits, taken
  // from behind the opening quote, give 20 pairs.
  for (std::size_t i = 0; i < lower.size(); i += 2) colons += (i ? ":" : "") + lower.substr(i, 2);
  EXPECT_EQ(Json({"trust", "remove", "191", colons})["changed"], "true");
  // Removing what is gone already succeeds and touches nothing, in a
  // store with a trust file and in one without.
  const std::string controllerTrust =
      sandbox_.ProfileDir() + "CertificateStore/Controller Plus Ethernet/certs/Controller Plus Ethernet_trust_store.PEM";
  // The snapshot shows changed content or modes, but not a rewrite with equal content; the inode
  // is compared for that.
  const auto trustBefore = FilesAndModesBelow(sandbox_.ProfileDir());
  const ino_t inode = Inode(controllerTrust);
  for (const std::string feature : {"191", "Telemetry Client"}) {
    auto again = Json({"trust", "remove", feature, colons});
    EXPECT_EQ(again["changed"], "false") << feature;
    EXPECT_EQ(again["removed"], "null") << feature;
  }
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), trustBefore);
  EXPECT_EQ(Inode(controllerTrust), inode) << "the trust file was written again";
  Cases({{{"trust", "remove", "191", colons}, 0, "nothing changed"}});
  list = Json({"trust", "list", "191"});
  ASSERT_EQ(list["certificates.<length>"], "3");
  // With the expired certificate gone, the one with the bad signature moves up from index 3 to 2.
  EXPECT_EQ(list["certificates.2.state"], Quoted("bad_signature"));

  // A trust file that cannot be read is left alone.
  const std::string trustFile = sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt_trust_store.PEM";
  // The list works before the damage, so the failures below come from the damaged file.
  ASSERT_EQ(Tool({"trust", "list", "Varnholt"}).status, 0);
  ASSERT_TRUE(testing_support::WriteText(trustFile, "damaged\n"));
  // Both must fail: an add that took the unreadable file for an empty one would overwrite whatever
  // it held.
  Cases({{{"trust", "add", "Varnholt", File("peers.pem")}, 1, "cannot be read"},
         {{"trust", "list", "Varnholt"}, 1, "the trust store cannot be read"}});
  EXPECT_EQ(ReadText(trustFile), "damaged\n");
  // status says so too, not 0 trusted; a store without a trust file has 0.
  auto status = Json({"status"});
  ASSERT_EQ(status["stores.0.feature"], Quoted("Varnholt"));
  // null keeps "unknown" apart from a count of 0, which is what the store without a trust file
  // reports below.
  EXPECT_EQ(status["stores.0.trusted"], "null");
  EXPECT_EQ(status["stores.0.trust_store"], Quoted("unreadable"));
  EXPECT_EQ(Json({"status", "191"})["stores.0.trust_store"], Quoted("present"));
  EXPECT_EQ(Json({"status", "186"})["stores.0.trusted"], "0");
  const tooltest::ToolResult table = Tool({"status", "Varnholt"});
  EXPECT_NE(table.out.find("unreadable"), std::string::npos) << table.out;
}

}  // namespace

namespace {

// PKCS#7 chains as `openssl crl2pkcs7 -nocrl` writes them, PEM and DER:
// trust check counts, trust add adds and show shows every certificate.
TEST_F(Certstore, TrustAndShowTakePkcs7Chains) {
  // The same three certificates are packed as PEM and as DER, and both forms must give the same
  // results in check, show and add.
  InstallModules();
  for (const char* form : {"PEM", "DER"}) {
    // The two -certfile options put peers.pem's two certificates first and the expired one third;
    // the indexes below rely on that order.
    const auto made = testing_support::RunOpenSsl({"crl2pkcs7", "-nocrl", "-certfile", File("peers.pem"), "-certfile",
                                                   File("expired.pem"), "-outform", form, "-out",
                                                   File(std::string("chain-") + form + ".p7b")});
    ASSERT_EQ(made.status, 0) << made.out;
  }
  // Without -certfile the result is a well-formed PKCS#7 file that holds no certificate, which
  // trust check must refuse rather than count as 0.
  const auto empty = testing_support::RunOpenSsl({"crl2pkcs7", "-nocrl", "-out", File("empty.p7b")});
  ASSERT_EQ(empty.status, 0) << empty.out;
  const std::string pem = File("chain-PEM.p7b");
  const std::string der = File("chain-DER.p7b");
  const std::string cut = File("cut.p7b");
  // The first 300 bytes cut the DER structure off before the length it declares, so it cannot be
  // parsed as a whole.
  ASSERT_TRUE(testing_support::WriteText(cut, ReadText(der).substr(0, 300)));
  Cases({
      {{"trust", "check", pem}, 0, "3 certificates, 1 expired, 0 with a bad signature"},
      {{"trust", "check", der}, 0, "3 certificates, 1 expired, 0 with a bad signature"},
      {{"trust", "check", File("empty.p7b")}, 1, "not a certificate"},
      {{"trust", "add", "191", cut}, 1, "not a certificate"},
      {{"show", pem}, 0, "certificate 3 of 3"},
  });
  // The truncated chain must not leave a part of its certificates in the store.
  EXPECT_EQ(Json({"trust", "list", "191"})["certificates.<length>"], "0");

  auto shown = Json({"show", der});
  EXPECT_EQ(shown["certificates.<length>"], "3");
  // The top-level fields describe the first certificate of the file, and the list holds all three.
  EXPECT_EQ(shown["name"], Quoted("peer one"));
  EXPECT_EQ(shown["certificates.1.name"], Quoted("peer two"));
  EXPECT_EQ(shown["certificates.2.state"], Quoted("expired"));

  auto added = Json({"trust", "add", "191", der});
  EXPECT_EQ(added["added.<length>"], "3");
  // The store was filled from the DER file, so three skips from the PEM file show that duplicates
  // are recognized by certificate, not by the encoding of the file.
  EXPECT_EQ(Json({"trust", "add", "191", pem})["skipped.<length>"], "3");
  auto list = Json({"trust", "list", "191"});
  EXPECT_EQ(list["certificates.<length>"], "3");
  // The first certificate stored is the first one shown, so the add kept the chain's order at its
  // start.
  EXPECT_EQ(list["certificates.0.thumbprint"], shown["thumbprint"]);
}

}  // namespace
