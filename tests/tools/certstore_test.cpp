// certstore as its users run it: the built program in a fresh sandbox,
// one table of cases per group of subcommands, exit statuses, the one
// error line on stderr, and --json read by python3's json module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/byte_text.h"
#include "tests/support/key_bytes.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::ReadText;
using tooltest::Flat;
using tooltest::ToolResult;
using tooltest::ToolRun;
using tooltest::Case;
using tooltest::Certstore;
using tooltest::kFeatureIds;
using tooltest::Lines;
using tooltest::Quoted;

TEST_F(Certstore, UsageHelpAndVersion) {
  InstallModules();
  Cases({
               {{"--help"}, 0, "Usage"},
               {{"status", "--help"}, 0, "--verbose"},
               {{"trust", "add", "--help"}, 0, "FILE"},
               {{"ua", "create", "--help"}, 0, "--days"},
               {{"--version"}, 0, "OpenSSL 3"},
               {{}, 2, "subcommand is required"},
               {{"frobnicate"}, 2, "unknown subcommand \"frobnicate\""},
               {{"trust", "frobnicate"}, 2, "unknown subcommand \"frobnicate\""},
               {{"status", "--bogus"}, 2, "--bogus"},
               {{"show"}, 2, "FILE"},
               {{"generate", "Varnholt", "--days", "0"}, 2, "--days"},
               {{"generate", "Varnholt", "--days", "99999"}, 2, "--days"},
               {{"generate", "Varnholt", "--index", "x"}, 2, "--index"},
               {{"generate", "Varnholt", "--index", "1"}, 2, "index 1"},
               {{"generate", "Substation Messaging Client", "--index", "2"}, 2, "index 0 to 1"},
               {{"remove", "Varnholt"}, 2, "--yes"},
               {{"trust", "remove", "Varnholt", "XYZ"}, 2, "not a thumbprint"},
               // The hint names the subcommand with its group, so that it runs as it stands.
               {{"ua", "create", "Main Site", "--days", "0"}, 2, "(see certstore ua create --help)"},
               {{"trust", "list"}, 2, "(see certstore trust list --help)"},
               {{"trust", "--bogus"}, 2, "(see certstore trust --help)"},
           });
  const ToolResult version = Tool({"--version"});
  EXPECT_NE(version.out.find("libcert "), std::string::npos);
}

TEST_F(Certstore, FeaturesShowAndOrganization) {
  InstallModules();
  Cases({
               {{"features"}, 0, "Varnholt Native Interface"},
               {{"show", File("good.pem")}, 0, "imported good"},
               {{"show", File("good.der")}, 0, "imported good"},
               {{"show", File("expired.pem")}, 0, "expired"},
               {{"show", File("badsig.pem")}, 0, "bad signature"},
               {{"show", File("missing.pem")}, 1, "no such file"},
               {{"show", Files()}, 1, "not a regular file"},
               {{"show", File("not_a_cert.txt")}, 1, "not a certificate"},
               {{"show", File("key_only.pem")}, 1, "not a certificate"},
               {{"organization"}, 0, "Unknown"},
               {{"organization", ""}, 2, "refused"},
               {{"organization", std::string(65, 'x')}, 2, "refused"},
               {{"organization", "Line\nbreak"}, 2, "refused"},
           });

  // Features in list order, with the settings each has.
  auto f = Json({"features"});
  EXPECT_EQ(f["features.<length>"], "5");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f["features." + std::to_string(i) + ".id"], std::to_string(kFeatureIds[i]));
  EXPECT_EQ(f["features.0.store"], Quoted("Varnholt"));
  EXPECT_EQ(f["features.0.friendly_name"], Quoted("Varnholt Native Interface"));
  EXPECT_EQ(f["features.0.key_storage"], Quoted("encrypted PEM"));
  EXPECT_EQ(f["features.2.key_storage"], Quoted("plain PEM"));
  EXPECT_EQ(f["features.2.local"], "true");
  EXPECT_EQ(f["features.3.instance_certificate"], "false");
  EXPECT_EQ(f["features.4.instances.<length>"], "2");
  EXPECT_EQ(f["features.4.instances.1.name"], Quoted("TLS"));

  // show: the fields, and the state by the library's test.
  auto s = Json({"show", File("good.der")});
  EXPECT_EQ(s["name"], Quoted("imported good"));
  EXPECT_EQ(s["state"], Quoted("valid"));
  EXPECT_EQ(s["thumbprint"].size(), 42u);
  EXPECT_TRUE(s["days_left"] == "399" || s["days_left"] == "400") << s["days_left"];
  EXPECT_EQ(Json({"show", File("expired.pem")})["state"], Quoted("expired"));
  EXPECT_EQ(Json({"show", File("badsig.pem")})["state"], Quoted("bad signature"));

  // The organisation: set once (changed), again (unchanged); a certificate
  // created afterwards carries it.
  auto o = Json({"organization", "Example Works"});
  EXPECT_EQ(o["changed"], "true");
  EXPECT_EQ(o["organization"], Quoted("Example Works"));
  EXPECT_EQ(Json({"organization", "Example Works"})["changed"], "false");
  EXPECT_EQ(Json({"organization"})["organization"], Quoted("Example Works"));
  ASSERT_EQ(Tool({"generate", "varnholt"}).status, 0);
  auto made = Json({"show", sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt.PEM"});
  EXPECT_NE(made["subject"].find("O=Example Works"), std::string::npos) << made["subject"];
}

TEST_F(Certstore, GlobalOptionsPointThePlatformAtTheirPlaces) {
  InstallModules();
  // --root wins over settings inherited from the environment.
  ToolRun run{{"--root", Root(), "features", "--json"}, {{"TOV_APP_DIR", File("nowhere")}}, false, {}};
  EXPECT_EQ(Flat(tooltest::RunTool(run).out)["features.<length>"], "5");
  // --app-dir alone moves the application directory.
  ToolRun other{{"--root", Root(), "--app-dir", File(""), "features", "--json"}, {}, false, {}};
  EXPECT_EQ(Flat(tooltest::RunTool(other).out)["features.<length>"], "0");
  // --profile-dir and --registry-dir: the stores and the key provider's
  // secret go where they say.
  ToolRun placed{{"--root", Root(), "--profile-dir", File("p"), "--registry-dir", File("r"), "generate",
                  "Varnholt"},
                 {},
                 false,
                 {}};
  ASSERT_EQ(tooltest::RunTool(placed).status, 0);
  EXPECT_TRUE(testing_support::PathExists(File("p/CertificateStore/Varnholt/certs/Varnholt.PEM")));
  EXPECT_TRUE(testing_support::PathExists(File("r/machine.secret")));
  EXPECT_FALSE(testing_support::PathExists(sandbox_.ProfileDir() + "CertificateStore"));
}

// Output that cannot be written (a full disk, here /dev/full) fails the
// command with one line on stderr, as a monitoring check's UNKNOWN.
TEST_F(Certstore, OutputThatCannotBeWrittenIsAFailure) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"status"}, 1},
      {{"status", "--json"}, 1},
      {{"features"}, 1},
      {{"show", File("good.pem")}, 1},
      {{"check"}, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", CERTSTORE_PATH, "--root",
                                     Root()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing_support::RunResult r = testing_support::Run(argv);
    SCOPED_TRACE(c.args.front() + ": " + r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Lines(r.out), 1);
    EXPECT_NE(r.out.find("certstore: the output could not be written to standard output"), std::string::npos);
  }
}

// A sandbox the tool cannot write, nor read the keys of: the stores and
// the OPC UA instance are made by this user, then the tool runs as the
// user nobody. Every command that would change something fails with one
// line; none reports a success it did not have.
TEST_F(Certstore, ASandboxThatCannotBeWrittenFailsEveryChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the tool as another user, which needs root";
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  std::filesystem::permissions(Root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  const auto asNobody = [this](std::vector<std::string> args) {
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", CERTSTORE_PATH,
                                     "--root", Root()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::Run(argv);
  };
  // A build tree below a directory closed to others (a checkout in a 0700
  // temporary directory) is out of nobody's reach: the tool cannot even
  // start there, which would say nothing about the sandbox.
  if (const testing_support::RunResult started = asNobody({"--version"}); started.status != 0) {
    GTEST_SKIP() << "the user nobody cannot run " << CERTSTORE_PATH << ": " << started.out;
  }
  const struct {
    std::vector<std::string> args;
    std::string expect;  // in the last line, the error
    std::string never;   // anywhere in what was printed
  } cases[] = {
      {{"install"}, "not every store has a certificate", "certificate kept"},
      {{"ua", "create", "Other Site"}, "could not be created or written (" + sandbox_.ProfileDir() + "UA/Other Site/", "certificate created"},
      {{"remove", "Unified Gateway", "--yes"}, "Unified Gateway.PEM: could not be removed", "nothing to remove"},
      {{"ua", "remove", "Main Site", "--yes"}, "example_server_ua_main_site.der: could not be removed", "nothing to remove"},
      {{"trust", "add", "191", File("peers.pem")}, "the trust store could not be written", " added"},
  };
  for (const auto& c : cases) {
    const testing_support::RunResult r = asNobody(c.args);
    SCOPED_TRACE(c.args.front() + ": " + r.out);
    EXPECT_EQ(r.status, 1);
    const std::size_t last = r.out.rfind("certstore: ");
    EXPECT_NE(last, std::string::npos);
    if (last != std::string::npos) {
      EXPECT_NE(r.out.find(c.expect, last), std::string::npos);
    }
    EXPECT_EQ(r.out.find(c.never), std::string::npos);
  }
  // What this user sees is as it was.
  auto status = Json({"status"});
  for (int i = 0; i < 6; ++i) {
    if (status["stores." + std::to_string(i) + ".instance_certificate"] == "true") {
      EXPECT_EQ(status["stores." + std::to_string(i) + ".state"], Quoted("valid"));
    }
  }
}

TEST_F(Certstore, InstallStatusAndTheSingleStoreCommands) {
  InstallModules();
  // install: every store valid, a progress line per store, then the table.
  const ToolResult first = Tool({"install"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Lines(first.err), 6) << first.err;
  EXPECT_NE(first.out.find("Substation Messaging Client"), std::string::npos);
  auto status = Json({"status"});
  ASSERT_EQ(status["stores.<length>"], "6");
  std::vector<std::string> thumbprints;
  for (int i = 0; i < 6; ++i) {
    const std::string row = "stores." + std::to_string(i) + ".";
    if (status[row + "instance_certificate"] == "false") {
      EXPECT_EQ(status[row + "feature"], Quoted("Controller Plus Ethernet"));
      continue;
    }
    EXPECT_EQ(status[row + "state"], Quoted("valid")) << row;
    EXPECT_EQ(status[row + "key_type"], Quoted("RSA"));
    EXPECT_TRUE(status[row + "days_left"] == "3649" || status[row + "days_left"] == "3650") << status[row + "days_left"];
    EXPECT_EQ(status[row + "trusted"], "0");
    EXPECT_NE(status[row + "text"].find("Generated by"), std::string::npos);
    thumbprints.push_back(status[row + "thumbprint"]);
  }
  EXPECT_EQ(status["stores.5.instance"], Quoted("TLS"));
  EXPECT_EQ(status.count("stores.0.paths.certificate"), 0u);
  EXPECT_EQ(Json({"status", "--verbose"}).count("stores.0.paths.certificate"), 1u);

  // A second install changes nothing and keeps every certificate.
  auto again = Json({"install"});
  EXPECT_EQ(again["changed"], "false");
  for (int i = 0, t = 0; i < 6; ++i) {
    if (again["stores." + std::to_string(i) + ".instance_certificate"] == "true") {
      EXPECT_EQ(again["stores." + std::to_string(i) + ".thumbprint"], thumbprints[t++]);
    }
  }

  const std::string good = Json({"show", File("good.pem")})["thumbprint"];
  Cases({
               {{"status", "nosuch"}, 2, "unknown store feature \"nosuch\"; installed: Varnholt (1009)"},
               {{"verify", "VARNHOLT NATIVE INTERFACE"}, 0, "valid"},
               {{"verify", "1009"}, 0, "valid"},
               {{"generate", "Controller Plus Ethernet"}, 1, "trust store only"},
               {{"import", "Varnholt", File("missing.pem")}, 1, "no such file"},
               {{"import", "Varnholt", File("not_a_cert.txt")}, 1, "not a certificate"},
               {{"import", "Varnholt", File("cert_only.pem")}, 1, "no private key"},
               {{"import", "Varnholt", File("encrypted_key.pem")}, 1, "no private key"},
               {{"import", "Varnholt", File("mismatch.pem")}, 1, "does not match"},
               {{"import", "Varnholt", File("good.der")}, 1, "DER"},
               {{"import", "Varnholt", File("expired.pem")}, 1, "expired; --force"},
               {{"import", "Varnholt", File("badsig.pem")}, 1, "signature"},
           });
  // The refused imports left the store as it was.
  EXPECT_EQ(Json({"status", "Varnholt"})["stores.0.thumbprint"], thumbprints[0]);

  // generate keeps, reissue replaces, import puts the file's certificate in.
  auto generated = Json({"generate", "telemetry client"});
  EXPECT_EQ(generated["changed"], "false");
  EXPECT_EQ(generated["stores.0.thumbprint"], thumbprints[1]);
  auto reissued = Json({"reissue", "Telemetry Client", "--days", "30"});
  EXPECT_EQ(reissued["changed"], "true");
  EXPECT_NE(reissued["stores.0.thumbprint"], thumbprints[1]);
  EXPECT_TRUE(reissued["stores.0.days_left"] == "29" || reissued["stores.0.days_left"] == "30");
  auto imported = Json({"import", "Varnholt", File("good.pem")});
  EXPECT_EQ(imported["changed"], "true");
  EXPECT_EQ(imported["stores.0.thumbprint"], good);
  EXPECT_EQ(imported["stores.0.state"], Quoted("valid"));
  auto forced = Json({"import", "172", File("expired.pem"), "--index", "1", "--force"});
  EXPECT_EQ(forced["stores.0.state"], Quoted("expired"));
  EXPECT_EQ(forced["stores.0.instance"], Quoted("TLS"));
  Cases({{{"verify", "172", "--index", "1"}, 1, "expired"}});

  // remove: asks nobody with --yes, then the store reads as missing; a
  // second removal changes nothing.
  EXPECT_EQ(Json({"remove", "Varnholt", "--yes"})["changed"], "true");
  EXPECT_EQ(Json({"remove", "Varnholt", "--yes"})["changed"], "false");
  Cases({{{"verify", "Varnholt"}, 1, "missing"}});
  // With --json too, the document on stdout and the one error line on stderr.
  const ToolResult verified = Tool({"verify", "Varnholt", "--json"});
  EXPECT_EQ(verified.status, 1);
  EXPECT_EQ(Flat(verified.out)["valid"], "false");
  EXPECT_EQ(Lines(verified.err), 1) << verified.err;
  EXPECT_EQ(verified.err.rfind("certstore: Varnholt: the certificate is missing", 0), 0u) << verified.err;
  EXPECT_FALSE(testing_support::PathExists(sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt.PEM"));
}

TEST_F(Certstore, TrustStores) {
  InstallModules();
  const std::string one = Json({"show", File("peers.pem")})["thumbprint"];
  const std::string expired = Json({"show", File("expired.pem")})["thumbprint"];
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
  EXPECT_EQ(added["added.<length>"], "4");
  EXPECT_EQ(added["skipped.<length>"], "1");  // peer one is in both files
  auto list = Json({"trust", "list", "191"});
  ASSERT_EQ(list["certificates.<length>"], "4");
  EXPECT_EQ(list["certificates.0.name"], Quoted("peer one"));
  EXPECT_EQ(list["certificates.0.thumbprint"], one);
  EXPECT_EQ(list["certificates.1.name"], Quoted("peer two"));
  EXPECT_EQ(list["certificates.2.name"], Quoted("imported expired"));
  EXPECT_EQ(list["certificates.2.state"], Quoted("expired"));
  EXPECT_EQ(list["certificates.3.state"], Quoted("bad signature"));
  EXPECT_EQ(Json({"trust", "add", "191", File("peers.pem")})["changed"], "false");
  EXPECT_EQ(Json({"status", "191"})["stores.0.trusted"], "4");

  // Removal by thumbprint, in any case and with colons.
  std::string lower = expired.substr(1, 40);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  std::string colons;
  for (std::size_t i = 0; i < lower.size(); i += 2) colons += (i ? ":" : "") + lower.substr(i, 2);
  EXPECT_EQ(Json({"trust", "remove", "191", colons})["changed"], "true");
  Cases({{{"trust", "remove", "191", colons}, 1, "no certificate"}});
  list = Json({"trust", "list", "191"});
  ASSERT_EQ(list["certificates.<length>"], "3");
  EXPECT_EQ(list["certificates.2.state"], Quoted("bad signature"));

  // A trust file that cannot be read is left alone.
  const std::string trustFile = sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt_trust_store.PEM";
  ASSERT_EQ(Tool({"trust", "list", "Varnholt"}).status, 0);
  ASSERT_TRUE(testing_support::WriteText(trustFile, "damaged\n"));
  Cases({{{"trust", "add", "Varnholt", File("peers.pem")}, 1, "cannot be read"}});
  EXPECT_EQ(ReadText(trustFile), "damaged\n");
}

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

// The key file's PEM lines and the decrypted key's, which no output may
// hold.
std::vector<std::string> KeyLines(const std::string& keyFile, const std::string& password,
                                  const std::string& scratch) {
  std::vector<std::string> lines;
  auto collect = [&lines](const std::string& pem) {
    std::istringstream in(pem);
    std::string line;
    while (std::getline(in, line))
      if (line.size() >= 40 && line.find("-----") == std::string::npos) lines.push_back(line);
  };
  collect(ReadText(keyFile));
  tovssl::pem_data_t data(keyFile.c_str(), password.c_str());
  EXPECT_FALSE(data.privateKeys.empty()) << keyFile;
  if (data.privateKeys.empty()) return lines;
  tovssl::CKeyPair pair;
  pair.SetPrivateKey(std::move(data.privateKeys[0]));
  EXPECT_TRUE(tovssl::WriteUnencryptedPrivateKeyPEM(scratch.c_str(), pair));
  collect(ReadText(scratch));
  std::remove(scratch.c_str());
  return lines;
}

TEST_F(Certstore, NoPasswordOrKeyIsEverPrinted) {
  InstallModules();
  std::string printed;
  const std::vector<std::vector<std::string>> commands = {
      {"install", "--verbose"}, {"install", "--json", "--verbose"}, {"status", "--verbose"},
      {"status", "--json", "--verbose"}, {"verify", "Varnholt", "--json"}, {"features", "--json"},
      {"reissue", "Unified Gateway", "--json"}, {"import", "Telemetry Client", File("good.pem"), "--json"},
      {"ua", "create", "Main Site", "--json"}, {"ua", "show", "Main Site"}, {"trust", "list", "Varnholt", "--json"},
      {"show", sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt_private_key.PEM"},
      {"show", File("good.pem"), "--json"}, {"generate", "Substation Messaging Client", "--index", "1", "--json"},
  };
  for (const auto& args : commands) {
    const ToolResult r = Tool(args);
    printed += r.out + r.err;
  }

  std::vector<std::string> secrets;
  for (std::uint32_t id : kFeatureIds) {
    libsecure::CPassword password;
    libsecure::GetKeyProvider()->RetrieveInstancePassword(id, password);
    tovwin::CString text;
    password.GetPlainText(text);
    ASSERT_GE(text.GetLength(), 20) << id;
    secrets.push_back(text.str());
    text.Wipe();
  }
  const std::string store = sandbox_.ProfileDir() + "CertificateStore/";
  const std::pair<std::string, std::size_t> keys[] = {
      {"Varnholt/certs/Varnholt_private_key.PEM", 0},
      {"Telemetry Client/certs/Telemetry Client_private_key.PEM", 1},
      {"Unified Gateway/certs/Unified Gateway_private_key.PEM", 2},
      {"Substation Messaging Client/certs/Substation Messaging Client_private_key.PEM", 4},
      {"Substation Messaging Client/certs/Substation Messaging Client_1_private_key.PEM", 4},
  };
  for (const auto& [file, feature] : keys)
    for (const std::string& line : KeyLines(store + file, secrets[feature], File("scratch.pem"))) secrets.push_back(line);
  for (const std::string& line : KeyLines(File("good.pem"), "", File("scratch.pem"))) secrets.push_back(line);
  CGrowableBuffer uaKey;
  ASSERT_TRUE(libsecure::keyutils::LoadKeyFromRegistry("UA Main Site", uaKey));
  secrets.push_back(testing_support::Hex(testing_support::Bytes(uaKey).substr(0, 32)));
  ASSERT_GT(secrets.size(), 50u);

  ASSERT_NE(printed.find("Generated by"), std::string::npos);
  for (const std::string& secret : secrets) EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
}

TEST_F(Certstore, ColourOnlyOnATerminalAndNeverWithNoColor) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::vector<std::string> args = {"--root", Root(), "status"};
  const ToolResult piped = tooltest::RunTool(args);
  const ToolResult terminal = tooltest::RunTool(ToolRun{args, {{"NO_COLOR", "\x01unset"}}, true, {}});
  const ToolResult plain = tooltest::RunTool(ToolRun{args, {{"NO_COLOR", "1"}}, true, {}});
  const ToolResult json = tooltest::RunTool(ToolRun{{"--root", Root(), "status", "--json"}, {{"NO_COLOR", "\x01unset"}}, true, {}});
  EXPECT_NE(terminal.out.find("\033[32mvalid"), std::string::npos) << terminal.out;
  for (const ToolResult* r : {&piped, &plain, &json}) {
    EXPECT_EQ(r->status, 0);
    EXPECT_NE(r->out.find("valid"), std::string::npos);
    EXPECT_EQ(r->out.find('\033'), std::string::npos) << r->out;
  }
}

TEST_F(Certstore, RemoveAsksOnATerminal) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::string certificate = sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt.PEM";
  const std::vector<std::string> args = {"--root", Root(), "remove", "Varnholt"};
  const ToolResult no = tooltest::RunTool(ToolRun{args, {}, true, "n\n"});
  EXPECT_EQ(no.status, 1) << no.out;
  EXPECT_NE(no.out.find("[y/N]"), std::string::npos);
  EXPECT_TRUE(testing_support::PathExists(certificate));
  const ToolResult yes = tooltest::RunTool(ToolRun{args, {}, true, "y\n"});
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_FALSE(testing_support::PathExists(certificate));
}

}  // namespace
