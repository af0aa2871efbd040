// The check mode of every command that changes something: run with
// --dry-run on a populated sandbox, it leaves every file and directory as
// it was, to the byte and the inode, opens nothing for writing and makes,
// renames or deletes nothing even for a moment; and it predicts the
// "changed" and the exit status that the real run then reports.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/thumbprint.h"
#include "tests/tools/certstore_ca_fixture.h"

namespace {

using tooltest::Case;
using tooltest::Flat;
using tooltest::Quoted;
using tooltest::ToolResult;
using testing_support::ReadText;

// Tree is every entry below `root` (the root included) with what makes it
// the same entry: type and mode, inode, and a regular file's bytes or a
// link's target.
std::map<std::string, std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  auto note = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::string state = std::to_string(info.st_mode) + ":" + std::to_string(info.st_ino);
    if (S_ISREG(info.st_mode)) state += ":" + ReadText(path.string());
    if (S_ISLNK(info.st_mode)) state += ":" + fs::read_symlink(path).string();
    entries[path.string()] = state;
  };
  note(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) note(entry.path());
  return entries;
}

// Writes is each line of an strace log that makes, opens for writing,
// renames or deletes something, unless it names an absolute path outside
// `root` (such as /dev/null). A path relative to a directory descriptor
// counts: it may lie below the root.
std::vector<std::string> Writes(const std::string& log, const std::string& root) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool open = line.find("open") != std::string::npos && line.find("creat") == std::string::npos;
    const bool writing = !open || line.find("O_WRONLY") != std::string::npos ||
                         line.find("O_RDWR") != std::string::npos || line.find("O_CREAT") != std::string::npos ||
                         line.find("O_TRUNC") != std::string::npos;
    if (!writing || line.find('(') == std::string::npos) continue;
    const std::size_t quote = line.find('"');
    const std::string path = quote == std::string::npos ? "" : line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    if (!path.empty() && path[0] == '/' && path.rfind(root, 0) != 0) continue;
    found.push_back(line);
  }
  return found;
}

// The top-level keys of a flattened document: its shape.
std::set<std::string> Keys(const std::map<std::string, std::string>& doc) {
  std::set<std::string> keys;
  for (const auto& [path, value] : doc) keys.insert(path.substr(0, path.find('.')));
  return keys;
}

class DryRun : public tooltest::CertstoreCa {
 protected:
  // Traced runs certstore under strace, its log in a directory outside the
  // sandbox, and gives the log; the run's stdout and status are kept.
  std::string Traced(const std::vector<std::string>& args, ToolResult& result) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("certstore-dry-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "trace").string();
    const std::string out = (dir / "out").string();
    // LeakSanitizer cannot run under ptrace: in a sanitized build the
    // traced run leaves leaks to the untraced real runs.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; exec \"$@\" >'" +
                                         out + "' 2>/dev/null",
                                     "sh",
                                     "strace", "-f", "-qq", "-o", log, "-e",
                                     "trace=openat,?open,?creat,?rename,renameat,renameat2,?unlink,unlinkat,?mkdir,"
                                     "mkdirat,?rmdir,?link,linkat,?symlink,symlinkat",
                                     CERTSTORE_PATH, "--root", Root()};
    argv.insert(argv.end(), args.begin(), args.end());
    result.status = testing_support::Run(argv).status;
    result.out = ReadText(out);
    const std::string trace = ReadText(log);
    std::filesystem::remove_all(dir);
    return trace;
  }

  bool CanTrace() const { return testing_support::Run({"strace", "-qq", "-o", "/dev/null", "true"}).status == 0; }
};

TEST_F(DryRun, ChangesNothingAndPredictsTheRealRun) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  // A CA-issued certificate waiting to be accepted for the first
  // Substation Messaging Client store.
  const std::string request = File("smc.csr");
  ASSERT_EQ(Tool({"request", "Substation Messaging Client", "--out", request}).status, 0);
  ASSERT_TRUE(ca_->Sign(request, File("smc.pem"), 90));
  // And one for the OPC UA instance.
  ASSERT_EQ(Tool({"ua", "request", "Main Site", "--out", File("ua.csr")}).status, 0);
  ASSERT_TRUE(ca_->Sign(File("ua.csr"), File("ua.pem"), 90));
  const std::string peer = testing_support::ThumbprintOf(File("peers.pem"));
  ASSERT_EQ(peer.size(), 40u);
  const bool traced = CanTrace();
  // Where tracing is not allowed the sandbox is still compared.
  if (!traced) std::cerr << "strace cannot trace here; only the sandbox is compared\n";

  // Each step's dry run, then its real run (with `extra`, such as --yes)
  // on the same state; the steps run in order, so that each command is
  // seen both changing something and finding nothing to change.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> extra;
    int status;
    const char* changed;
  } steps[] = {
      {{"install"}, {}, 0, "false"},
      {{"generate", "Varnholt"}, {}, 0, "false"},
      {{"organization", "ACME Works"}, {}, 0, "true"},
      {{"organization", "ACME Works"}, {}, 0, "false"},
      {{"trust", "add", "Varnholt", File("peers.pem")}, {}, 0, "true"},
      {{"trust", "add", "Varnholt", File("peers.pem")}, {}, 0, "false"},
      {{"trust", "remove", "Varnholt", peer}, {}, 0, "true"},
      {{"trust", "remove", "Varnholt", peer}, {}, 0, "false"},
      {{"import", "Unified Gateway", File("good.pem")}, {}, 0, "true"},
      {{"import", "Unified Gateway", File("good.pem")}, {}, 0, "false"},
      {{"import", "Unified Gateway", File("expired.pem")}, {}, 1, "false"},
      {{"accept", "Substation Messaging Client", File("smc.pem")}, {}, 0, "true"},
      {{"accept", "Varnholt", File("smc.pem")}, {}, 1, "false"},
      {{"reissue", "Telemetry Client"}, {}, 0, "true"},
      {{"ua", "create", "Main Site"}, {}, 0, "false"},
      {{"ua", "create", "Second"}, {}, 0, "true"},
      {{"ua", "remove", "Second"}, {"--yes"}, 0, "true"},
      {{"ua", "remove", "Second"}, {"--yes"}, 0, "false"},
      {{"renew", "--ua", "Main Site"}, {}, 0, "false"},
      {{"renew", "Varnholt", "--within", "4000"}, {}, 0, "true"},
      {{"ua", "accept", "Main Site", File("smc.pem")}, {}, 1, "false"},
      {{"ua", "accept", "Main Site", File("ua.pem")}, {}, 0, "true"},
      {{"remove", "Varnholt"}, {"--yes"}, 0, "true"},
      {{"remove", "Varnholt"}, {"--yes"}, 0, "false"},
      {{"install"}, {}, 0, "true"},
  };
  for (const auto& step : steps) {
    std::string joined;
    for (const auto& a : step.args) joined += " " + a;
    SCOPED_TRACE("certstore" + joined);
    std::vector<std::string> dryArgs = step.args;
    dryArgs.insert(dryArgs.end(), {"--dry-run", "--json"});

    const auto before = Tree(Root());
    ToolResult dry;
    if (traced) {
      const std::string trace = Traced(dryArgs, dry);
      EXPECT_EQ(Writes(trace, Root()), std::vector<std::string>()) << "what the dry run would have touched";
    } else {
      dry = Tool(dryArgs);
    }
    EXPECT_EQ(Tree(Root()), before) << "the dry run changed the sandbox";
    const auto predicted = Flat(dry.out);
    EXPECT_EQ(dry.status, step.status) << dry.out;
    EXPECT_EQ(predicted.at("dry_run"), "true");
    EXPECT_EQ(predicted.at("changed"), step.changed);

    std::vector<std::string> realArgs = step.args;
    realArgs.insert(realArgs.end(), step.extra.begin(), step.extra.end());
    realArgs.push_back("--json");
    const ToolResult real = Tool(realArgs);
    const auto reported = Flat(real.out);
    EXPECT_EQ(real.status, dry.status) << real.err;
    EXPECT_EQ(reported.at("dry_run"), "false");
    EXPECT_EQ(reported.at("changed"), predicted.at("changed"));
    EXPECT_EQ(Keys(reported), Keys(predicted)) << "a dry run reports in the real run's shape";
    EXPECT_EQ(Tree(Root()) != before, reported.at("changed") == "true");
  }
}

// A dry run asks nothing and needs no --yes; a real removal without a
// terminal to ask on still refuses.
TEST_F(DryRun, RemoveNeedsNoConfirmation) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  const auto before = Tree(Root());
  Cases({
      {{"remove", "Varnholt", "-n"}, 0, "Varnholt"},
      {{"ua", "remove", "Main Site", "-n"}, 0, "would remove the certificate and key"},
      {{"remove", "Varnholt"}, 2, "refused without --yes"},
  });
  EXPECT_EQ(Tree(Root()), before);
  EXPECT_NE(Tool({"remove", "Varnholt", "-n"}).err.find("Varnholt: would remove the certificate and key"),
            std::string::npos);
}

// On a machine where nothing is laid out yet, a dry run of install names
// every store it would create and creates no directory, no machine secret
// and no registry.
TEST_F(DryRun, InstallOnAFreshMachineCreatesNothing) {
  InstallModules();
  const auto before = Tree(Root());
  auto doc = Json({"install", "-n"});
  EXPECT_EQ(Tree(Root()), before);
  EXPECT_EQ(doc["changed"], "true");
  EXPECT_EQ(doc["stores.<length>"], "6");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(doc["stores." + std::to_string(i) + ".action"], Quoted("created")) << i;
  auto real = Json({"install"});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(real["stores." + std::to_string(i) + ".action"], Quoted("created")) << i;
  EXPECT_EQ(Json({"install"})["stores.0.action"], Quoted("kept"));
}

}  // namespace
