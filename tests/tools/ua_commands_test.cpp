// certstore ua create, show, remove, export as their users run them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/listing.h"
#include "tests/support/peer_checks.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_fixture.h"

namespace {

using tooltest::Certstore;
using tooltest::Quoted;

// Follows one instance from creation to removal, and the order matters: the refused names that
// differ only in case need "Main Site" to exist, and the count of one directory entry holds only
// until the removal below.
TEST_F(Certstore, OpcUaInstances) {
  auto created = Json({"ua", "create", "Main Site"});
  // Json gives each value as JSON text, so a boolean compares with bare true or false, while a
  // string needs Quoted to carry its quotation marks.
  EXPECT_EQ(created["changed"], "true");
  EXPECT_EQ(created["certificate.state"], Quoted("valid"));
  EXPECT_EQ(created["private_key"], Quoted("stored"));
  // The name goes into the URI percent-encoded: the space of "Main Site" becomes %20.
  EXPECT_NE(created["uri"].find("UA%20Main%20Site"), std::string::npos);
  // Creating an existing instance is no error and makes no new certificate. The equal thumbprint
  // proves that, where "changed" alone would only claim it.
  auto again = Json({"ua", "create", "Main Site"});
  EXPECT_EQ(again["changed"], "false");
  EXPECT_EQ(again["certificate.thumbprint"], created["certificate.thumbprint"]);
  EXPECT_EQ(Json({"ua", "show", "Main Site"})["certificate.name"], Quoted("Example Server/UA Main Site"));
  // Each case holds the arguments, the exit status and a text the answer must contain. A name or
  // call that is refused as such ends with 2, a well-formed name without an instance with 1. The
  // file name adds 22 bytes to the instance name: 300 gives 322, and 240, which would fit a usual
  // limit of 255 by itself, gives 262 and is refused too.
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
  // "true" here also shows that the earlier remove without --yes left the instance in place.
  // Removing it again reports that nothing changed.
  EXPECT_EQ(Json({"ua", "remove", "Main Site", "--yes"})["changed"], "true");
  EXPECT_EQ(Json({"ua", "remove", "Main Site", "--yes"})["changed"], "false");
  Cases({{{"ua", "show", "Main Site"}, 1, "no OPC UA instance"}});
}

// ua list names the instances of the machine with their state; a
// certificate beside another instance's key is a key mismatch in ua show,
// ua list and check alike.
TEST_F(Certstore, OpcUaListAndAKeyThatIsNotTheCertificates) {
  EXPECT_EQ(Tool({"ua", "list"}).out, "No OPC UA instance is on this machine.\n");
  // The key ending in <length> holds the number of elements of a JSON array, so an empty list can
  // be told from a missing one.
  EXPECT_EQ(Json({"ua", "list"})["instances.<length>"], "0");
  // Three are created and one removed, so that the list has to drop an instance that once existed.
  for (const char* name : {"Main Site", "Backup", "Gone"}) ASSERT_EQ(Tool({"ua", "create", name}).status, 0);
  ASSERT_EQ(Tool({"ua", "remove", "Gone", "-y"}).status, 0);
  EXPECT_FALSE(Json({"ua", "list"})["instances.<length>"] == "3");
  // Takes off the outer quotation marks of a JSON string and undoes no escapes. The text must have
  // both marks: on an empty one substr throws.
  auto unquoted = [](std::string text) { return text.substr(1, text.size() - 2); };
  const std::string main = unquoted(Json({"ua", "show", "Main Site"})["paths.certificate"]);
  const std::string backup = unquoted(Json({"ua", "show", "Backup"})["paths.certificate"]);
  // Backup keeps its own key but now has Main Site's certificate, which is valid in itself. The
  // target exists already, so the copy fails without overwrite_existing.
  std::filesystem::copy_file(main, backup, std::filesystem::copy_options::overwrite_existing);

  auto list = Json({"ua", "list"});
  ASSERT_EQ(list["instances.<length>"], "2");
  // Backup comes first although it was created second, so the indexes below do not follow the
  // order of creation.
  EXPECT_EQ(list["instances.0.name"], Quoted("Backup"));
  EXPECT_EQ(list["instances.0.state"], Quoted("key_mismatch"));
  // "stored" says that a key is there, not that it fits the certificate; the state reports that.
  EXPECT_EQ(list["instances.0.private_key"], Quoted("stored"));
  EXPECT_EQ(list["instances.1.name"], Quoted("Main Site"));
  EXPECT_EQ(list["instances.1.state"], Quoted("valid"));
  const tooltest::ToolResult table = Tool({"ua", "list"});
  EXPECT_NE(table.out.find("NAME"), std::string::npos) << table.out;
  // The table writes the state with a space, the JSON with an underscore.
  EXPECT_NE(table.out.find("key mismatch"), std::string::npos) << table.out;

  auto shown = Json({"ua", "show", "Backup"});
  // The outer state judges certificate and key as a pair, certificate.state the certificate by
  // itself.
  EXPECT_EQ(shown["state"], Quoted("key_mismatch"));
  EXPECT_EQ(shown["certificate.state"], Quoted("valid"));  // the certificate alone is fine
  EXPECT_NE(Tool({"ua", "show", "Backup"}).out.find("state:        key mismatch"), std::string::npos);
  EXPECT_EQ(Json({"ua", "show", "Main Site"})["state"], Quoted("valid"));

  const tooltest::ToolResult checked = Tool({"check", "--all-ua"});
  EXPECT_EQ(checked.status, 2) << checked.out;
  // rfind with position 0 can match only at the start, so this asks for the first words of the
  // output. One bad instance makes the whole check critical, though Main Site is valid.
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
  // The fingerprint is taken over the certificate's DER encoding, whatever file form holds it, so
  // equal lines from a PEM and a DER file mean the same certificate.
  auto fingerprint = [](const std::string& path, const char* form) {
    return OpenSsl({"x509", "-inform", form, "-in", path, "-noout", "-fingerprint", "-sha1"});
  };
  const std::string expected = fingerprint(der, "DER");
  // Kept to compare with the public half that openssl later derives from the exported private key.
  const std::string publicKey = OpenSsl({"x509", "-inform", "DER", "-in", der, "-noout", "-pubkey"});

  // Without --format the export is PEM. It holds nothing secret, hence mode 0644, against 0600 for
  // the PKCS#12 files below.
  EXPECT_EQ(Json({"ua", "export", "Main Site", "--out", File("ua.pem")})["changed"], "true");
  EXPECT_EQ(FileMode(File("ua.pem")), 0644);
  EXPECT_EQ(fingerprint(File("ua.pem"), "PEM"), expected);
  EXPECT_EQ(ReadText(File("ua.pem")).find("PRIVATE"), std::string::npos);
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--out", File("ua.der"), "--format", "der"}).status, 0);
  EXPECT_EQ(ReadText(File("ua.der")), ReadText(der));
  const tooltest::ToolResult out = Tool({"ua", "export", "Main Site", "--out", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  // Equality with the file also shows that no message is mixed into standard output.
  EXPECT_EQ(out.out, ReadText(File("ua.pem")));

  // openssl takes the first line without its newline as the password, so the files open below only
  // if the tool drops the newline as well.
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
    // -nodes leaves the key in dump.pem unencrypted, so that pkey can read it without a password.
    // Both rounds write the same dump file.
    std::vector<std::string> info = {"pkcs12", "-info", "-in", p12, "-passin", "file:" + File("p12.pass"),
                                     "-nodes", "-out", File("dump.pem")};
    if (legacy) info.push_back("-legacy");
    const auto read = RunOpenSsl(info);
    ASSERT_EQ(read.status, 0) << read.out;
    // The digest of the MAC tells the two forms apart, so a --legacy that had no effect would fail
    // here.
    EXPECT_NE(read.out.find(legacy ? "MAC: sha1" : "MAC: sha256"), std::string::npos) << read.out;
    EXPECT_EQ(fingerprint(File("dump.pem"), "PEM"), expected);
    // Matching public keys prove that the private key in the file belongs to the certificate.
    EXPECT_EQ(OpenSsl({"pkey", "-in", File("dump.pem"), "-pubout"}), publicKey);
  }

  ASSERT_TRUE(WriteText(File("there.pem"), "already here\n"));
  // A line with nothing before its newline is an empty password, which export refuses with status
  // 1.
  ASSERT_TRUE(WriteText(File("empty.pass"), "\n"));
  const std::string root = sandbox_.ProfileDir() + "UA/";
  const std::vector<std::string> p12 = {"--format", "p12", "--with-key", "--password-file", File("p12.pass")};
  // Takes args by value and returns the longer copy, so the shared PKCS#12 options can be added to
  // several cases.
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto before = testing_support::FilesAndModesBelow(sandbox_.ProfileDir());
  // Combinations of options that cannot work end with 2; what depends on the files, the password
  // or the instance ends with 1. --force does not open the guarded directories: the cases that
  // pass it there are refused all the same.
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
  // The cases run singly, with the tree compared after each, so that a change is pinned on the
  // refusal that caused it.
  for (const tooltest::Case& refusal : refusals) {
    Cases({refusal});
    EXPECT_EQ(testing_support::FilesAndModesBelow(sandbox_.ProfileDir()), before) << refusal.expect;
  }
  EXPECT_EQ(ReadText(File("there.pem")), "already here\n");
  for (const char* name : {"x.pem", "x.p12"}) EXPECT_FALSE(testing_support::PathExists(File(name))) << name;
  // A link to the instance's own file is followed, and refused.
  ASSERT_EQ(::symlink(der.c_str(), File("link.der").c_str()), 0);
  // The link's own path lies elsewhere, so the refusal depends on resolving it. With --force
  // given, the existing file cannot be the reason.
  Cases({{{"ua", "export", "Main Site", "--out", File("link.der"), "--format", "der", "--force"}, 1,
          "lies in the OPC UA"}});
  EXPECT_EQ(testing_support::FilesAndModesBelow(sandbox_.ProfileDir()), before);
  // --force replaces a file of the user's.
  ASSERT_EQ(Tool({"ua", "export", "Main Site", "--out", File("there.pem"), "--force"}).status, 0);
  EXPECT_EQ(fingerprint(File("there.pem"), "PEM"), expected);
}

}  // namespace
