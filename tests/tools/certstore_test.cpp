// certstore as a whole, as its users run it: the built program in a fresh
// sandbox, its global options, usage errors and help, exit statuses, the
// one error line on stderr, output that cannot be written, colour, and
// what no command may do (print a secret, report a change it could not
// make).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"
#include "tests/support/byte_text.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/lock_holder.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/certstore_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::ReadText;
using tooltest::Flat;
using tooltest::ToolResult;
using tooltest::ToolRun;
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
               // A near miss or the start of one name is named back.
               {{"stauts"}, 2, "unknown subcommand \"stauts\"; did you mean \"status\"? (see certstore --help)"},
               {{"instal"}, 2, "did you mean \"install\"?"},
               {{"fea"}, 2, "did you mean \"features\"?"},
               {{"trust", "ad"}, 2, "did you mean \"add\"? (see certstore trust --help)"},
               {{"ua", "lst"}, 2, "did you mean \"list\"?"},
               {{"ua", "shwo"}, 2, "did you mean \"show\"?"},
               {{"re"}, 2, "unknown subcommand \"re\" (see certstore --help)"},
               // A hidden subcommand is never suggested.
               {{"manua"}, 2, "unknown subcommand \"manua\" (see certstore --help)"},
               // A word of a few is told which words there are.
               {{"export", "Varnholt", "--out", "x.pem", "--format", "bogus"}, 2,
                "--format: \"bogus\" is not one of pem, der, p12"},
               {{"completion", "tcsh"}, 2, "\"tcsh\" is not one of bash, zsh, fish"},
               // A name that would clear the screen and go back to the line's
               // start shows its escapes instead.
               {{"generate", "x\x1b[2J\ry"}, 2, "x\\x1b[2J\\x0dy"},
               {{"status", "--bogus"}, 2, "--bogus"},
               // An empty FEATURE (a script's unset variable) is no feature,
               // not every store.
               {{"status", ""}, 2, "FEATURE: an empty word names no store feature"},
               {{"renew", ""}, 2, "FEATURE: an empty word names no store feature"},
               {{"status", "", "--json"}, 2, "an empty word names no store feature"},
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

// Every numeric option names its value with a word in --help and tells a
// word apart from a number out of its range; "010" is ten, not octal.
TEST_F(Certstore, NumericOptionsTellAWordFromANumberOutOfRange) {
  InstallModules();
  struct Numeric {
    std::vector<std::string> command;  // up to the option, which takes the value last
    std::string option;
    std::string word;  // how --help names the value
    std::string outOfRange;
  };
  const Numeric options[] = {
      {{"generate", "Varnholt"}, "--days", "DAYS", "24856"},
      {{"ua", "create", "Main Site"}, "--days", "DAYS", "0"},
      {{"renew"}, "--days", "DAYS", "0"},
      {{"renew"}, "--within", "DAYS", "1000001"},
      {{"renew"}, "--deploy-hook-timeout", "SECONDS", "0"},
      {{"generate", "Varnholt"}, "--index", "N", "4294967296"},
      {{"show"}, "--index", "N", "-1"},
      {{"check"}, "--index", "N", "99999999999999999999999"},
      {{"check"}, "--warn-days", "DAYS", "1000001"},
      {{"check"}, "--crit-days", "DAYS", "1000001"},
      {{"check"}, "--timeout", "SECONDS", "86401"},
  };
  for (const Numeric& o : options) {
    std::vector<std::string> help = o.command;
    help.resize(o.command[0] == "ua" ? 2 : 1);
    help.push_back("--help");
    const ToolResult shown = Tool(help);
    SCOPED_TRACE(help[0] + " " + o.option + "\n" + shown.out);
    const std::size_t at = shown.out.find(o.option);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(shown.out.substr(at, shown.out.find('\n', at) - at).find(" " + o.word), std::string::npos);
    EXPECT_EQ(shown.out.find("UINT"), std::string::npos);
    for (const std::string& value : {std::string("abc"), std::string("1.5"), std::string("0x10"), std::string("")}) {
      std::vector<std::string> args = o.command;
      args.insert(args.end(), {o.option, value});
      const ToolResult r = Tool(args);
      // The monitoring check tells bad usage as UNKNOWN on stdout, exit 3.
      const std::string& said = o.command[0] == "check" ? r.out : r.err;
      EXPECT_EQ(r.status, o.command[0] == "check" ? 3 : 2) << value;
      EXPECT_NE(said.find(o.option + ": \"" + value + "\" is not a number"), std::string::npos) << said;
    }
    std::vector<std::string> args = o.command;
    args.insert(args.end(), {o.option, o.outOfRange});
    const ToolResult r = Tool(args);
    const std::string& said = o.command[0] == "check" ? r.out : r.err;
    EXPECT_NE(said.find(o.option + ": Value " + o.outOfRange + " not in range"), std::string::npos) << said;
  }
  // Leading zeros leave a decimal number: 010 days is ten days.
  ASSERT_EQ(Tool({"generate", "Varnholt", "--days", "010"}).status, 0);
  const auto shown = Json({"status", "Varnholt"});
  EXPECT_TRUE(shown.at("stores.0.days_left") == "9" || shown.at("stores.0.days_left") == "10")
      << shown.at("stores.0.days_left");
}

// A count of one reads in the singular wherever the text output says a
// count: a day and a half left is one day, a certificate that ended a day
// ago expired one day ago.
TEST_F(Certstore, ACountOfOneReadsInTheSingular) {
  InstallModules();
  ASSERT_EQ(Tool({"import", "Varnholt", File("day_and_a_half.pem")}).status, 0);
  ASSERT_EQ(Tool({"import", "Telemetry Client", File("expired.pem"), "--force"}).status, 0);
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"show", "--store", "Varnholt"}, "(1 day left)"},
      {{"show", File("day_and_a_half.pem")}, "(1 day left)"},
      {{"check", "Varnholt", "-w", "0", "-c", "0"}, "1 certificate valid; the first to expire: "},
      {{"check", "Varnholt", "-w", "0", "-c", "0"}, " in 1 day |"},
      {{"check", "Varnholt"}, "expires in 1 day"},
      {{"check", "Telemetry Client"}, "expired 1 day ago"},
      {{"trust", "check", File("good.der")}, "1 certificate, 0 expired"},
      {{"import", "Unified Gateway", File("one_further.pem"), "--key", File("key_only.pem")},
       "1 further certificate of the file (its chain) was installed after the certificate"},
      {{"generate", "Varnholt", "--index", "1"}, "has 1 instance (index 0), not index 1"},
  };
  const std::regex plural("\\b1 (certificate|day|second|instance|store|byte)s\\b");
  for (const auto& [args, expect] : runs) {
    const ToolResult r = Tool(args);
    SCOPED_TRACE(args[0] + "\nstdout: " + r.out + "\nstderr: " + r.err);
    EXPECT_NE((r.out + r.err).find(expect), std::string::npos);
    EXPECT_FALSE(std::regex_search(r.out + r.err, plural));
  }
}

TEST_F(Certstore, WithJsonAFailureIsStillOneDocumentBesideTheErrorLine) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const std::vector<std::pair<std::vector<std::string>, int>> failures = {
      {{"frobnicate"}, 2},                                  // before any subcommand runs
      {{"import", "Varnholt"}, 2},                          // an option missing
      {{"import", "nosuch", File("good.pem")}, 2},          // a bad value, found by the command
      {{"import", "Varnholt", File("missing.pem")}, 1},     // the operation failed
      {{"trust", "remove", "Varnholt", "XYZ"}, 2},
      {{"accept", "Varnholt", File("good.der")}, 1},
  };
  for (const auto& [args, status] : failures) {
    std::vector<std::string> withJson = args;
    withJson.push_back("--json");
    const ToolResult r = Tool(withJson);
    SCOPED_TRACE(args[0] + "\nstdout: " + r.out + "\nstderr: " + r.err);
    EXPECT_EQ(r.status, status);
    ASSERT_EQ(Lines(r.err), 1);
    ASSERT_EQ(r.err.rfind("certstore: ", 0), 0u);
    auto doc = Flat(r.out);
    EXPECT_EQ(doc["changed"], "false");
    EXPECT_EQ(tooltest::Unquote(doc["error.message"]), r.err.substr(11, r.err.size() - 12));
  }
}

TEST_F(Certstore, GlobalOptionsPointThePlatformAtTheirPlaces) {
  InstallModules();
  // --root wins over settings inherited from the environment.
  ToolRun run{{"--root", Root(), "features", "--json"}, {{"TOV_APP_DIR", File("nowhere")}}, false, {}, {}};
  EXPECT_EQ(Flat(tooltest::RunTool(run).out)["features.<length>"], "5");
  // --app-dir alone moves the application directory.
  ToolRun other{{"--root", Root(), "--app-dir", File(""), "features", "--json"}, {}, false, {}, {}};
  EXPECT_EQ(Flat(tooltest::RunTool(other).out)["features.<length>"], "0");
  // --profile-dir and --registry-dir: the stores and the key provider's
  // secret go where they say.
  std::filesystem::create_directories(File("p"));
  std::filesystem::create_directories(File("r"));
  ToolRun placed{{"--root", Root(), "--profile-dir", File("p"), "--registry-dir", File("r"), "generate",
                  "Varnholt"},
                 {},
                 false,
                 {},
                 {}};
  ASSERT_EQ(tooltest::RunTool(placed).status, 0);
  EXPECT_TRUE(testing_support::PathExists(File("p/CertificateStore/Varnholt/certs/Varnholt.PEM")));
  EXPECT_TRUE(testing_support::PathExists(File("r/machine.secret")));
  EXPECT_FALSE(testing_support::PathExists(sandbox_.ProfileDir() + "CertificateStore"));
}

// A directory option naming no directory is a mistake to report, not an
// empty installation to describe.
TEST_F(Certstore, ADirectoryOptionNamingNoDirectoryIsBadUsage) {
  InstallModules();
  ASSERT_TRUE(testing_support::WriteText(File("plain"), ""));
  const std::string missing = File("missing");
  for (const char* option : {"--root", "--profile-dir", "--app-dir", "--registry-dir"}) {
    for (const std::string& place : {missing, File("plain")}) {
      for (const bool json : {false, true}) {
        std::vector<std::string> args = {option, place, "features"};
        if (json) args.push_back("--json");
        const ToolResult r = tooltest::RunTool(args);
        SCOPED_TRACE(std::string(option) + " " + place + "\nstdout: " + r.out + "\nstderr: " + r.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "certstore: " + std::string(option) + " \"" + place + "\": no such directory\n");
        if (json) EXPECT_NE(Flat(r.out)["error.message"].find("no such directory"), std::string::npos);
        else EXPECT_EQ(r.out, "");
      }
    }
  }
  EXPECT_FALSE(testing_support::PathExists(missing));
}

// Redirected runs certstore on `root` through /bin/sh with `redirection`
// applied to it (">/dev/full", "<&-"); its `out` holds stdout and stderr.
testing_support::RunResult Redirected(const std::string& root, const std::string& redirection,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection, CERTSTORE_PATH, "--root",
                                   root};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::Run(argv);
}

// Output that cannot be written (a full disk, here /dev/full, or a closed
// standard output) fails the command with one line on stderr, as a
// monitoring check's UNKNOWN.
TEST_F(Certstore, OutputThatCannotBeWrittenIsAFailure) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const struct {
    const char* redirection;
    std::vector<std::string> args;
    int status;
    const char* why;  // what the line says after "standard output"
  } cases[] = {
      {">/dev/full", {"status"}, 1, ""},
      {">/dev/full", {"status", "--json"}, 1, ""},
      {">/dev/full", {"features"}, 1, ""},
      {">/dev/full", {"show", File("good.pem")}, 1, ""},
      {">/dev/full", {"check"}, 3, ""},
      {">&-", {"status", "--plain"}, 1, ": it is closed"},
      {">&-", {"status", "--json"}, 1, ": it is closed"},
  };
  for (const auto& c : cases) {
    const testing_support::RunResult r = Redirected(Root(), c.redirection, c.args);
    SCOPED_TRACE(std::string(c.redirection) + " " + c.args.front() + ": " + r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Lines(r.out), 1);
    EXPECT_NE(r.out.find("certstore: the output could not be written to standard output" + std::string(c.why)),
              std::string::npos);
  }
}

// A reader that has gone (`certstore install | head -1` once head is done)
// fails the command as any output that could not be written does, and
// never kills it halfway: install still gives every store its
// certificate.
TEST_F(Certstore, AReaderThatHasGoneFailsTheCommandAndLetsTheChangeFinish) {
  InstallModules();
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"install"}, 1},
      {{"status", "--verbose"}, 1},
      {{"status", "--json"}, 1},
      {{"check"}, 3},
  };
  for (const auto& c : cases) {
    ToolRun run;
    run.args = {"--root", Root()};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    tooltest::Disturbance readerGone;
    readerGone.readerGone = true;
    const ToolResult r = tooltest::RunTool(run, readerGone);
    SCOPED_TRACE(c.args.front() + ": " + r.err);
    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("certstore: the output could not be written to standard output"),
              std::string::npos);
  }
  // The first install made every certificate: a second one keeps them all.
  const ToolResult again = Tool({"install"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("new certificate"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("certificate kept"), std::string::npos) << again.err;
}

// Started without a standard stream, the tool holds its number so that no
// file it opens takes it: a closed standard input has no file to give
// (a closed standard output is a row of the output table above), and a
// change made with every stream closed is made whole.
TEST_F(Certstore, ClosedStandardStreamsAreHeldAndNamed) {
  InstallModules();
  const testing_support::RunResult noInput = Redirected(Root(), "<&-", {"show", "-"});
  EXPECT_EQ(noInput.status, 1);
  EXPECT_NE(noInput.out.find("certstore: standard input is closed"), std::string::npos) << noInput.out;
  // What the closed run wrote is what a later run reads.
  ASSERT_EQ(Redirected(Root(), "<&- >&- 2>&-", {"install"}).status, 1);
  const ToolResult verified = Tool({"verify", "Varnholt"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  const ToolResult again = Tool({"install"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("new certificate"), std::string::npos) << again.err;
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
  // One store to be made again, so that install has something to write.
  ASSERT_EQ(Tool({"remove", "Telemetry Client", "--yes"}).status, 0);
  // The sandbox becomes nobody's, its directories closed to writing by
  // anyone: the directories pass the owner and mode rule, and every write
  // below them meets the file system's refusal.
  const auto handOver = [this](uid_t user, std::filesystem::perms dirMode) {
    std::vector<std::filesystem::path> dirs = {Root()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
      if (entry.is_directory() && !entry.is_symlink()) dirs.push_back(entry.path());
    }
    ASSERT_EQ(::lchown(Root().c_str(), user, user), 0);
    for (const auto& dir : dirs) std::filesystem::permissions(dir, dirMode);
  };
  using std::filesystem::perms;
  handOver(65534, perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                      perms::others_read | perms::others_exec);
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
      {{"install"}, "not every store has a certificate", "new certificate"},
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
  // What its owner sees is as it was.
  handOver(0, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
  auto status = Json({"status"});
  for (int i = 0; i < 6; ++i) {
    if (status["stores." + std::to_string(i) + ".instance_certificate"] == "true") {
      const bool removed = status["stores." + std::to_string(i) + ".feature"] == Quoted("Telemetry Client");
      EXPECT_EQ(status["stores." + std::to_string(i) + ".state"], Quoted(removed ? "missing" : "valid"));
    }
  }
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
  const std::map<std::string, std::string> colourTerminal = {{"NO_COLOR", "\x01unset"}, {"TERM", "xterm"}};
  auto with = [&colourTerminal](std::map<std::string, std::string> env) {
    env.insert(colourTerminal.begin(), colourTerminal.end());
    return env;
  };
  std::vector<std::string> noColour = args;
  noColour.push_back("--no-color");
  std::vector<std::string> plainTable = args;
  plainTable.push_back("--plain");
  const ToolResult terminal = tooltest::RunTool(ToolRun{args, colourTerminal, true, {}, {}});
  EXPECT_NE(terminal.out.find("\033[32mvalid"), std::string::npos) << terminal.out;
  const std::vector<std::pair<std::string, ToolResult>> colourless = {
      {"a pipe", tooltest::RunTool(ToolRun{args, colourTerminal, false, {}, {}})},
      {"NO_COLOR", tooltest::RunTool(ToolRun{args, with({{"NO_COLOR", "1"}}), true, {}, {}})},
      {"TERM=dumb", tooltest::RunTool(ToolRun{args, with({{"TERM", "dumb"}}), true, {}, {}})},
      {"--no-color", tooltest::RunTool(ToolRun{noColour, colourTerminal, true, {}, {}})},
      {"--plain", tooltest::RunTool(ToolRun{plainTable, colourTerminal, true, {}, {}})},
      {"--json", tooltest::RunTool(ToolRun{{"--root", Root(), "status", "--json"}, colourTerminal, true, {}, {}})},
  };
  for (const auto& [what, r] : colourless) {
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_NE(r.out.find("valid"), std::string::npos) << what;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << what << "\n" << r.out;
  }
}

TEST_F(Certstore, PlainTablesSplitOnTabsWithADashInEmptyCells) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  struct TableCase {
    std::vector<std::string> args;
    std::string header;    // the first line with the header, "" without one
    std::string firstRow;  // the start of the first row
    int rows;
  };
  const std::vector<TableCase> cases = {
      {{"status", "--plain"}, "FEATURE\tINDEX\tINSTANCE\tSTATE\t", "Varnholt\t0\t-\tvalid\t", 6},
      {{"status", "--plain", "--no-headers"}, "", "Varnholt\t0\t-\tvalid\t", 6},
      {{"features", "--plain"}, "ID\tSTORE\t", "1009\tVarnholt\tVarnholt Native Interface\t0\t", 5},
      {{"status", "--no-headers"}, "", "Varnholt ", 6},
  };
  for (const TableCase& c : cases) {
    const ToolResult r = Tool(c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + "\n" + r.out);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.rows) + (c.header.empty() ? 0 : 1));
    if (!c.header.empty()) {
      EXPECT_EQ(lines[0].rfind(c.header, 0), 0u);
    }
    EXPECT_EQ(lines[c.header.empty() ? 0 : 1].rfind(c.firstRow, 0), 0u);
    for (std::size_t i = c.header.empty() ? 0 : 1; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].rfind("FEATURE", 0) != 0 && lines[i].rfind("ID", 0) != 0) << "a header: " << lines[i];
    if (c.args[1] != "--plain") continue;
    // Every line has as many cells as the table has columns, none empty.
    const auto tabs = std::count(lines[0].begin(), lines[0].end(), '\t');
    for (const std::string& line : lines) {
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), tabs) << line;
      EXPECT_EQ(line.find("\t\t"), std::string::npos) << line;
      EXPECT_NE(line.back(), '\t') << line;
      EXPECT_EQ(line.find("  "), std::string::npos) << "no padding: " << line;
    }
  }
}

}  // namespace

// A certificate whose name, comment, DNS name and URI hold a window title,
// colour and screen codes, CR/LF, DEL and a C1 CSI: no output form lets one
// reach the terminal or fake a row, and JSON keeps every character as an
// escape a reader decodes to the certificate's own text.
TEST_F(Certstore, ControlCharactersFromCertificatesReachNoTerminal) {
  InstallModules();
  ASSERT_EQ(Tool({"import", "Telemetry Client", File("hostile.pem")}).status, 0);
  ASSERT_EQ(Tool({"trust", "add", "191", File("hostile.pem")}).status, 0);
  const std::string name = "\\x1b]0;owned\\x07\\x1b[31mred\\x0d\\nfake row\\x7f\\u009b2J";
  const std::string comment = "note\\x1b[2J\\x0d\\nCERTSTORE OK";
  struct Look {
    std::vector<std::string> args;
    int lines;                           // in text form
    std::vector<std::string> shows;      // escaped, in text form
    std::string jsonKey, jsonValue;      // a field as a JSON reader reads it back
  };
  const std::vector<Look> looks = {
      {{"show", File("hostile.pem")}, 13,
       {"name:         " + name, "comment:      " + comment, "urn:x\\x1b]0;t\\x07\\n", "dns\\x1b[2J.example\\x0d\\n"},
       "name", "\"\\u001b]0;owned\\u0007\\u001b[31mred\\r\\nfake row\x7f\u009b2J\""},
      {{"status"}, 7, {comment}, "stores.1.text", "\"note\\u001b[2J\\r\\nCERTSTORE OK\""},
      {{"trust", "list", "191"}, 2, {name}, "certificates.0.name",
       "\"\\u001b]0;owned\\u0007\\u001b[31mred\\r\\nfake row\x7f\u009b2J\""},
  };
  for (const Look& look : looks) {
    const ToolResult text = Tool(look.args);
    SCOPED_TRACE(look.args.front() + "\n" + text.out);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(tooltest::RawControls(text.out), 0);
    EXPECT_EQ(Lines(text.out), look.lines);
    for (const std::string& shown : look.shows) EXPECT_NE(text.out.find(shown), std::string::npos) << shown;

    std::vector<std::string> args = look.args;
    args.push_back("--json");
    const ToolResult json = Tool(args);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(tooltest::RawControls(json.out), 0) << json.out;
    EXPECT_EQ(Flat(json.out)[look.jsonKey], look.jsonValue);
  }
}

// A registry, store or OPC UA directory that someone else may write (or
// that is someone else's) ends every command that would use it with one
// line naming the path, the rule it breaks and how to mend it, exit status
// 1, and the check with UNKNOWN: never a key state the tool could not see,
// and nothing changed.
TEST_F(Certstore, DirectoriesSomeoneElseMayWriteEndEveryCommandWithTheMend) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  const std::string storage = sandbox_.ProfileDir() + "CertificateStore/Unified Gateway/certs/";
  const std::string writable = " is writable by group or others; chmod go-w it";
  const struct Place {
    const char* what;
    std::string dir;
    bool foreign;
    std::string line;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> check;
  } places[] = {
      {"the registry directory", sandbox_.RegistryDir(), false, sandbox_.RegistryDir() + writable,
       {{"status"}, {"status", "--json"}, {"organization"}, {"install"}, {"verify", "Varnholt"},
        {"ua", "create", "Other Site"}, {"ua", "show", "Main Site"}},
       {"check"}},
      {"a storage directory", storage, false, storage + writable,
       {{"status"}, {"install"}, {"verify", "Unified Gateway"}, {"reissue", "Unified Gateway"},
        {"request", "Unified Gateway", "--out", File("x.csr")}, {"trust", "add", "192", File("peers.pem")},
        {"remove", "Unified Gateway", "--yes"}},
       {"check"}},
      {"a storage directory of another user", storage, true,
       storage + " is owned by another user; chown it to root, or run certstore as its owner",
       {{"status"}, {"import", "Unified Gateway", File("good.pem")}},
       {"check"}},
      {"the OPC UA root", sandbox_.ProfileDir() + "UA/", false, sandbox_.ProfileDir() + "UA/" + writable,
       {{"ua", "create", "Other Site"}, {"ua", "show", "Main Site"}, {"ua", "remove", "Main Site", "--yes"}},
       {"check", "--ua", "Main Site"}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    if (place.foreign && ::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    const auto before = testing_support::FilesAndModesBelow(Root());
    std::filesystem::permissions(place.dir, std::filesystem::perms::all);
    if (place.foreign) {
      std::filesystem::permissions(place.dir, std::filesystem::perms::owner_all);
      ASSERT_EQ(::chown(place.dir.c_str(), 65534, 65534), 0);
    }
    for (const std::vector<std::string>& command : place.commands) {
      const ToolResult r = Tool(command);
      SCOPED_TRACE(command.front() + (command.size() > 1 ? " " + command[1] : ""));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "certstore: " + place.line + "\n");
      // With --json stdout holds the failure document with the same line.
      if (std::find(command.begin(), command.end(), "--json") != command.end()) {
        auto doc = Flat(r.out);
        EXPECT_EQ(doc["changed"], "false");
        EXPECT_EQ(doc["error.message"], Quoted(place.line));
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
    const ToolResult check = Tool(place.check);
    EXPECT_EQ(check.status, 3);
    EXPECT_EQ(check.out, "CERTSTORE UNKNOWN - " + place.line + "\n");

    if (place.foreign) {
      ASSERT_EQ(::chown(place.dir.c_str(), ::geteuid(), ::getegid()), 0);
    }
    std::filesystem::permissions(place.dir, place.dir == sandbox_.RegistryDir()
                                                ? std::filesystem::perms::owner_all
                                                : std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
    EXPECT_EQ(testing_support::FilesAndModesBelow(Root()), before);
  }
}

// A replacement that cannot move the current file aside names the file
// that blocked it: every temporary name of the storage directory taken
// (here by dangling links) blocks reissue, import and both trust changes,
// and nothing changes. One such link alone blocks nothing.
TEST_F(Certstore, ABlockedBackupNamesTheFileThatBlocksIt) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"trust", "add", "192", File("peers.pem")}).status, 0);
  const std::string storage = sandbox_.ProfileDir() + "CertificateStore/Unified Gateway/certs/";
  const std::string peer = Json({"show", File("peers.pem")})["thumbprint"];
  std::filesystem::create_symlink(storage + "nowhere", storage + "TempFile0.PEM");
  ASSERT_EQ(Tool({"reissue", "Unified Gateway"}).status, 0) << "a single dangling link blocks nothing";

  for (unsigned n = 1; n < 4096; ++n)
    std::filesystem::create_symlink(storage + "nowhere", storage + "TempFile" + std::to_string(n) + ".PEM");
  const auto before = testing_support::FilesAndModesBelow(storage);
  const std::string blocked = "every temporary name up to " + storage + "TempFile4095.PEM is taken; remove the stale ones";
  Cases({
      {{"reissue", "Unified Gateway"}, 1, "the certificate of Unified Gateway could not be moved aside (" + blocked},
      {{"import", "Unified Gateway", File("good.pem")}, 1, "the current files could not be moved aside (" + blocked},
      {{"trust", "add", "192", File("mixed.pem")}, 1, "the old trust store could not be moved aside (" + blocked},
      {{"trust", "remove", "192", peer.substr(1, peer.size() - 2)}, 1,
       "the old trust store could not be moved aside (" + blocked},
  });
  EXPECT_EQ(testing_support::FilesAndModesBelow(storage), before);
}

// A lock another process keeps is waited for only so long: every
// replacement of the store, its removal and a registry write then fail
// with the one line that names the lock and the wait, and change nothing.
// Once the holder lets go, the same command succeeds.
class CertstoreLockConcurrency : public Certstore {};

TEST_F(CertstoreLockConcurrency, AHeldLockIsWaitedForThenNamed) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"trust", "add", "192", File("peers.pem")}).status, 0);
  ASSERT_EQ(Tool({"organization", "ACME Works"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  const std::string storage = sandbox_.ProfileDir() + "CertificateStore/Unified Gateway/certs/";
  const std::string uaDirectory = sandbox_.ProfileDir() + "UA/Main Site/cert/";
  const std::string lockFile = sandbox_.RegistryDir() + "hklm.ini.lock";
  const std::string peer = Json({"show", File("peers.pem")})["thumbprint"];
  ::setenv("TOV_LOCK_WAIT_SECONDS", "1", 1);
  {
    testing_support::LockHolder storeHolder(storage);
    testing_support::LockHolder uaHolder(uaDirectory);
    testing_support::LockHolder registryHolder(lockFile);
    ASSERT_TRUE(storeHolder.Holding());
    ASSERT_TRUE(uaHolder.Holding());
    ASSERT_TRUE(registryHolder.Holding());
    const auto before = testing_support::FilesAndModesBelow(Root());
    const std::string held = "another process holds the lock of " + storage + "; waited 1 second for it";
    Cases({
        {{"reissue", "Unified Gateway"}, 1, "the certificate of Unified Gateway could not be moved aside (" + held + ")"},
        {{"import", "Unified Gateway", File("good.pem")}, 1, "could not be moved aside (" + held + ")"},
        {{"trust", "add", "192", File("mixed.pem")}, 1, "the old trust store could not be moved aside (" + held + ")"},
        {{"trust", "remove", "192", peer.substr(1, peer.size() - 2)}, 1, held},
        {{"remove", "Unified Gateway", "--yes"}, 1, "the certificate of Unified Gateway was not removed: " + held},
        {{"ua", "remove", "Main Site", "--yes"}, 1,
         "the certificate of OPC UA instance \"Main Site\" was not removed: another process holds the lock of " +
             uaDirectory + "; waited 1 second for it"},
        {{"organization", "Other Works", "--json"}, 1,
         "another process holds the lock of " + lockFile + "; waited 1 second for it"},
    });
    EXPECT_EQ(testing_support::FilesAndModesBelow(Root()), before);
  }
  EXPECT_EQ(Tool({"reissue", "Unified Gateway"}).status, 0);
  EXPECT_EQ(Tool({"organization", "Other Works"}).status, 0);
  EXPECT_EQ(Tool({"ua", "remove", "Main Site", "--yes"}).status, 0);
}
