// The deploy hook of the commands that replace one store's certificate
// (reissue, import, accept): run once for each certificate that really
// changed, told which one in its environment, bounded in time, and a
// failure that leaves the new certificate in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::ReadText;
using tooltest::CertstoreCa;
using tooltest::Lines;
using tooltest::Quoted;
using tooltest::ToolResult;
using tooltest::Unquote;

// The hook writes one line per run with every variable it was given
// ("unset" for one it was not), says something on its standard output
// (which must not reach certstore's), and notes a key in its environment.
const char kHookScript[] =
    "printf 'F=%s I=%s U=%s C=%s K=%s O=%s N=%s\\n' \"${CERTSTORE_FEATURE-unset}\" \"${CERTSTORE_INDEX-unset}\" "
    "\"${CERTSTORE_UA_NAME-unset}\" \"${CERTSTORE_CERTIFICATE-unset}\" \"${CERTSTORE_KEY-unset}\" "
    "\"${CERTSTORE_OLD_THUMBPRINT-unset}\" \"${CERTSTORE_NEW_THUMBPRINT-unset}\" >> \"$1\"\n"
    "env | grep -q -- '-----BEGIN' && echo 'a PEM text in the environment' >> \"$1\"\n"
    "echo 'the hook on its standard output'\n";

// Ends is true once process `pid` is gone, or dead and waiting to be
// reaped. (A killed process takes a moment to end; the wait for it is
// bounded and measures nothing.)
bool Ends(const std::string& pid) {
  auto ended = [&pid] {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
  };
  for (int i = 0; i < 600 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ended();
}

class DeployHook : public CertstoreCa {
 protected:
  void SetUp() override {
    CertstoreCa::SetUp();
    ASSERT_TRUE(testing_support::WriteText(File("hook.sh"), kHookScript));
  }

  std::string Hook() const { return "sh '" + File("hook.sh") + "' '" + File("hook.log") + "'"; }
  std::string Log() const {
    std::ifstream in(File("hook.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Store is the verbose status row of one store instance, flattened.
  std::map<std::string, std::string> Store(const std::string& feature, int index) {
    auto status = Json({"status", "--verbose"});
    for (int i = 0; status.count("stores." + std::to_string(i) + ".feature"); ++i) {
      const std::string row = "stores." + std::to_string(i) + ".";
      if (status[row + "feature"] != Quoted(feature) || status[row + "index"] != std::to_string(index)) continue;
      std::map<std::string, std::string> found;
      for (const auto& [key, value] : status)
        if (key.rfind(row, 0) == 0) found[key.substr(row.size())] = Unquote(value);
      return found;
    }
    ADD_FAILURE() << "no store " << feature << " " << index;
    return {};
  }
};

TEST_F(DeployHook, RunsOnceForEachReplacedCertificateWithItsNames) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"request", "Unified Gateway", "--out", File("gateway.csr")}).status, 0);
  ASSERT_TRUE(ca_->Sign(File("gateway.csr"), File("issued.pem"), 30));

  struct HookCase {
    std::vector<std::string> args;
    std::string feature;
    int index;
    bool replaces;  // false: the store holds that certificate already, and no hook runs
  };
  const std::vector<HookCase> cases = {
      {{"reissue", "Varnholt"}, "Varnholt", 0, true},
      {{"import", "Telemetry Client", File("good.pem")}, "Telemetry Client", 0, true},
      {{"import", "telemetry client", File("good.pem")}, "Telemetry Client", 0, false},
      {{"reissue", "172", "--index", "1"}, "Substation Messaging Client", 1, true},
      {{"accept", "Unified Gateway", File("issued.pem")}, "Unified Gateway", 0, true},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto before = Store(c.feature, c.index);
    ASSERT_TRUE(testing_support::WriteText(File("hook.log"), ""));
    std::vector<std::string> args = {"--root", Root(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--deploy-hook", Hook()});
    // Variables left from an outer run must not describe this one.
    const ToolResult r =
        tooltest::RunTool({args, {{"CERTSTORE_UA_NAME", "stale"}, {"CERTSTORE_OLD_THUMBPRINT", "stale"}}, false, {}, {}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = tooltest::Flat(r.out);  // the hook's own output is not in it
    EXPECT_EQ(doc["changed"], c.replaces ? "true" : "false");
    const auto after = Store(c.feature, c.index);
    if (!c.replaces) {
      EXPECT_EQ(Log(), "");
      EXPECT_EQ(after.at("thumbprint"), before.at("thumbprint"));
      continue;
    }
    EXPECT_NE(after.at("thumbprint"), before.at("thumbprint"));
    EXPECT_EQ(Log(), "F=" + c.feature + " I=" + std::to_string(c.index) + " U=unset C=" +
                         after.at("paths.certificate") + " K=" + after.at("paths.private_key") +
                         " O=" + before.at("thumbprint") + " N=" + after.at("thumbprint") + "\n");
    EXPECT_NE(r.err.find("the hook on its standard output"), std::string::npos) << r.err;
  }
}

TEST_F(DeployHook, ReadsNothingOfCertstoresStandardInput) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  const ToolResult r = tooltest::RunTool(
      {{"--root", Root(), "reissue", "Varnholt", "--deploy-hook", "cat > '" + File("hook.log") + "'"}, {}, false,
       "meant for certstore, not for the hook\n", {}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(testing_support::PathExists(File("hook.log"))) << "the hook ran";
}

TEST_F(DeployHook, AFailingOrOverlongHookFailsTheCommandAndKeepsTheNewCertificate) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  Cases({
      {{"reissue", "Varnholt", "--deploy-hook", "true", "--deploy-hook-timeout", "0"}, 2, "--deploy-hook-timeout"},
      {{"reissue", "Varnholt", "--deploy-hook-timeout", "x"}, 2, "--deploy-hook-timeout"},
  });

  struct FailCase {
    std::string hook;
    std::vector<std::string> extra;
    std::string says;
  };
  const std::vector<FailCase> cases = {
      {"exit 3", {}, "the deploy hook exited with status 3"},
      {"kill -TERM $$", {}, "the deploy hook was ended by signal 15"},
      {"/no/such/program", {}, "the deploy hook exited with status 127"},
      // The shell and what it started in the background are both stopped.
      {"sleep 600 & echo $! > '" + File("sleeper.pid") + "'; wait", {"--deploy-hook-timeout", "1"},
       "the deploy hook did not finish within 1 second and was stopped"},
      // A hook that ignores SIGTERM is killed.
      {"trap '' TERM; while :; do sleep 1; done", {"--deploy-hook-timeout", "1"},
       "the deploy hook did not finish within 1 second and was stopped"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.hook);
    const std::string old = Store("Varnholt", 0).at("thumbprint");
    std::vector<std::string> args = {"reissue", "Varnholt", "--json", "--deploy-hook", c.hook};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, 1);
    const std::string now = Store("Varnholt", 0).at("thumbprint");
    EXPECT_NE(now, old) << "the new certificate stays";
    const std::string last = r.err.substr(r.err.rfind("certstore: "));
    EXPECT_EQ(Lines(last), 1) << r.err;
    EXPECT_NE(last.find("Varnholt: " + c.says), std::string::npos) << r.err;
    EXPECT_NE(last.find("the new certificate " + now + " is in place"), std::string::npos) << r.err;
    auto doc = tooltest::Flat(r.out);
    EXPECT_EQ(doc["changed"], "true");
    EXPECT_NE(doc["error.message"].find(c.says), std::string::npos) << r.out;
  }

  // The background sleeper of the stopped hook was killed with it.
  const std::string pid = ReadText(File("sleeper.pid"));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(Ends(pid.substr(0, pid.find('\n')))) << "the hook's background process outlived it";
}

// Ctrl-C or kill while the hook runs ends certstore as the signal would,
// and the hook with everything it started ends too: nothing is left
// running to reload a server after certstore has gone.
TEST_F(DeployHook, ASignalToCertstoreStopsTheHookBeforeCertstoreEnds) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const std::string old = Store("Varnholt", 0).at("thumbprint");
    tooltest::ToolRun run;
    run.args = {"--root", Root(), "reissue", "Varnholt", "--deploy-hook",
                "sleep 600 & echo \"hook-sleeper=$! started\" >&2; wait"};
    tooltest::Disturbance interrupt;
    interrupt.signal = signal;
    interrupt.signalAfter = " started";
    const ToolResult r = tooltest::RunTool(run, interrupt);
    const std::size_t at = r.err.find("hook-sleeper=");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string sleeper = r.err.substr(at + 13, r.err.find(' ', at) - at - 13);
    const bool sleeperEnded = Ends(sleeper);
    // What outlived certstore goes now, the hook's shell with it (its group).
    if (!sleeperEnded) ::kill(-::getpgid(std::stoi(sleeper)), SIGKILL);
    EXPECT_TRUE(sleeperEnded) << "the hook's process outlived certstore";
    EXPECT_EQ(r.signal, signal) << r.err;
    const std::string now = Store("Varnholt", 0).at("thumbprint");
    EXPECT_NE(now, old) << "the new certificate stays";
    EXPECT_NE(r.err.find("certstore: Varnholt: ended by signal " + std::to_string(signal) +
                         " while the deploy hook ran; the hook was stopped; the new certificate " + now +
                         " is in place\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
