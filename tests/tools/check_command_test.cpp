// certstore check as a monitoring system runs it: the status line,
// performance data and exit status over the states a store can be in.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::CertstoreCa;
using tooltest::Lines;
using tooltest::Quoted;
using tooltest::ToolResult;
using tooltest::Unquote;

// One state of the sandbox, reached by running `setup` (in addition to the
// states before it), and what `check` says about it.
struct CheckCase {
  const char* what;
  std::vector<std::vector<std::string>> setup;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> expect;  // regular expressions the status line holds
};

TEST_F(CertstoreCa, CheckFollowsTheMonitoringPluginConvention) {
  // Day counts may read one higher when a certificate was made within the
  // same second, so those are written as alternatives.
  const std::vector<CheckCase> cases = {
      {"nothing installed", {}, {}, 3, {"^CERTSTORE UNKNOWN - no store"}},
      {"every store fresh", {{"install"}}, {}, 0,
       {"^CERTSTORE OK - 5 certificates valid; the first to expire: .* in 36(49|50) days \\| ",
        "days_left_varnholt=36(49|50);30:;7:;0; days_left_telemetry_client=",
        "days_left_substation_messaging_client_1_tls=36(49|50);30:;7:;0;$"}},
      {"one in a year", {{"reissue", "Telemetry Client", "--days", "365"}}, {}, 0,
       {"^CERTSTORE OK - .*the first to expire: Telemetry Client in 36[45] days", "days_left_telemetry_client=36[45];"}},
      {"one within the warning days", {{"reissue", "Telemetry Client", "--days", "20"}}, {}, 1,
       {"^CERTSTORE WARNING - Telemetry Client expires in (19|20) days \\| ", "days_left_telemetry_client=(19|20);30:;7:;0;"}},
      {"fewer warning days", {}, {"--warn-days", "10", "--crit-days", "5"}, 0,
       {"^CERTSTORE OK - ", "days_left_telemetry_client=(19|20);10:;5:;0;"}},
      {"one expires tomorrow", {{"reissue", "Varnholt", "--days", "1"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Varnholt expires in [01] days?; WARNING: Telemetry Client expires in (19|20) days \\| ",
        "days_left_varnholt=[01];30:;7:;0;"}},
      {"thresholds of zero", {}, {"--warn-days", "0", "--crit-days", "0"}, 0, {"^CERTSTORE OK - "}},
      {"a CA-issued one running out", {{"reissue", "Varnholt"}, {"__issue__"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Unified Gateway expires in [12] days?; WARNING: Telemetry Client",
        "days_left_unified_gateway=[12];30:;7:;0;"}},
      {"an expired one", {{"import", "172", "--index", "1", "__expired__", "--force"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Unified Gateway expires in [12] days?, Substation Messaging Client \\[1 TLS\\] expired 1 day ago;",
        "days_left_substation_messaging_client_1_tls=-[12];30:;7:;0;"}},
      {"a badly signed one", {{"import", "172", "--index", "1", "__badsig__", "--force"}}, {}, 2,
       {"^CERTSTORE CRITICAL - Unified Gateway expires in [12] days?, Substation Messaging Client \\[1 TLS\\] bad signature;"}},
      {"a missing one", {{"remove", "172", "--index", "1", "--yes"}}, {}, 2,
       {"Substation Messaging Client \\[1 TLS\\] missing;", "days_left_substation_messaging_client_1_tls=U;30:;7:;0;"}},
      {"OPC UA instances", {{"ua", "create", "Main Site", "--days", "20"}}, {"--ua", "Main Site", "--ua", "Gone Site"}, 2,
       {"missing, OPC UA \"Gone Site\" missing; WARNING: Telemetry Client expires in (19|20) days, OPC UA \"Main Site\" expires in (19|20) days \\| ",
        "days_left_ua_main_site=(19|20);30:;7:;0; days_left_ua_gone_site=U;30:;7:;0;$"}},
      {"names a label cannot tell apart", {{"ua", "create", "main-site", "--days", "20"}}, {"--ua", "Main Site", "--ua", "main-site"}, 2,
       {"days_left_ua_main_site=(19|20);30:;7:;0; days_left_ua_main_site_2=(19|20);30:;7:;0;$"}},
      {"a certificate not valid yet", {{"import", "172", "--index", "1", "__notyet__", "--force"}}, {}, 2,
       {"Substation Messaging Client \\[1 TLS\\] not yet valid \\(valid from [0-9]{4}-",
        "days_left_substation_messaging_client_1_tls=[0-9]+;30:;7:;0;"}},
      {"a key that is not the certificate's", {{"__mismatch__"}}, {}, 2,
       {"Unified Gateway key mismatch \\(its private key is not the certificate's\\)"}},
      {"short options", {}, {"-w", "100", "-c", "95"}, 2, {"days_left_telemetry_client=(19|20);100:;95:;0;"}},
      {"the guidelines' long names", {}, {"--warning", "40", "--critical", "3"}, 2,
       {"days_left_telemetry_client=(19|20);40:;3:;0;"}},
      {"bad value", {}, {"--warn-days", "x"}, 3, {"^CERTSTORE UNKNOWN - --warn-days"}},
      {"negative value", {}, {"--crit-days", "-1"}, 3, {"^CERTSTORE UNKNOWN - "}},
      {"critical above warning", {}, {"--warn-days", "5", "--crit-days", "10"}, 3,
       {"^CERTSTORE UNKNOWN - --crit-days \\(10\\) is more than --warn-days \\(5\\)$"}},
      {"unknown option", {}, {"--bogus"}, 3, {"^CERTSTORE UNKNOWN - .*--bogus.*certstore check --help"}},
      {"stray argument", {}, {"extra"}, 3, {"^CERTSTORE UNKNOWN - "}},
      {"bad OPC UA name", {}, {"--ua", "../x"}, 3, {"^CERTSTORE UNKNOWN - OPC UA instance name"}},
      // A line feed in an argument forges no second status line.
      {"a name that holds a status line", {}, {"--ua", "x/\nCERTSTORE OK - everything fine"}, 3,
       {"^CERTSTORE UNKNOWN - OPC UA instance name \"x/\\\\nCERTSTORE OK - everything fine\" holds"}},
  };
  const std::regex perfItem("^([a-z0-9_]+)=(-?[0-9]+|U);[0-9]+:;[0-9]+:;0;$");
  bool installed = false;
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::vector<std::string> step : c.setup) {
      if (step.front() == "install" && !installed) {
        InstallModules();
        installed = true;
      }
      if (step.front() == "__issue__") {
        Issue("Unified Gateway", 2);
        continue;
      }
      if (step.front() == "__mismatch__") {
        ReplaceKey("Unified Gateway", File("other_key.pem"));
        continue;
      }
      for (std::string& a : step) {
        if (a == "__expired__") a = File("expired.pem");
        if (a == "__badsig__") a = File("badsig.pem");
        if (a == "__notyet__") a = File("not_yet_valid.pem");
      }
      const ToolResult r = Tool(step);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(Lines(r.out), 1) << r.out;
    EXPECT_EQ(tooltest::RawControls(r.out), 0) << r.out;
    const std::string line = r.out.substr(0, r.out.size() - 1);
    for (const std::string& part : c.expect) EXPECT_TRUE(std::regex_search(line, std::regex(part))) << part << "\n" << line;

    // Performance data: after " | ", space-separated label=value;W:;C:;0; with
    // labels a monitoring system takes as they are, each once.
    const std::size_t bar = line.find(" | ");
    if (c.status == 3) {
      EXPECT_EQ(bar, std::string::npos) << line;
      continue;
    }
    ASSERT_NE(bar, std::string::npos) << line;
    std::istringstream items(line.substr(bar + 3));
    std::string item;
    std::set<std::string> labels;
    while (items >> item) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(item, m, perfItem)) << item;
      EXPECT_TRUE(labels.insert(m[1]).second) << item;
    }
    EXPECT_GE(labels.size(), 5u);

    // --json says the same, with the exit status.
    args.push_back("--json");
    const ToolResult j = Tool(args);
    EXPECT_EQ(j.status, c.status);
    auto doc = tooltest::Flat(j.out);
    // (Made a moment later, a day count may differ at a day's boundary.)
    const std::string jsonLine = Unquote(doc["line"]);
    for (const std::string& part : c.expect) EXPECT_TRUE(std::regex_search(jsonLine, std::regex(part))) << part << "\n" << jsonLine;
    EXPECT_EQ(doc["status"], Quoted(line.substr(10, line.find(' ', 10) - 10)));
    EXPECT_EQ(doc["exit"], std::to_string(c.status));
    EXPECT_EQ(doc["stores.<length>"], std::to_string(labels.size()));
  }
  const ToolResult help = Tool({"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("3 UNKNOWN"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("bad usage"), std::string::npos) << help.out;
}

// A threshold of W days warns for a certificate with fewer than W whole
// days left, not for one with W and a half; days left count down from the
// end, so a certificate that ended an hour ago has -1.
TEST_F(CertstoreCa, CheckThresholdsAndDayCountsAtTheirEdges) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"import", "Varnholt", File("ten_and_a_half_days.pem")}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* line;
  } cases[] = {
      {{"--warn-days", "10", "--crit-days", "5"}, 0, "^CERTSTORE OK - "},
      {{"--warn-days", "11", "--crit-days", "5"}, 1, "^CERTSTORE WARNING - Varnholt expires in 10 days"},
      {{"--warn-days", "20", "--crit-days", "10"}, 1, "^CERTSTORE WARNING - Varnholt expires in 10 days"},
      {{"--warn-days", "20", "--crit-days", "11"}, 2, "^CERTSTORE CRITICAL - Varnholt expires in 10 days"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = Tool(args);
    SCOPED_TRACE(c.args[1] + "/" + c.args[3] + ": " + r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.line)));
    EXPECT_TRUE(std::regex_search(r.out, std::regex(" days_left_varnholt=10;")));
  }

  ASSERT_EQ(Tool({"import", "Varnholt", File("ended_an_hour_ago.pem"), "--force"}).status, 0);
  const ToolResult ended = Tool({"check"});
  EXPECT_EQ(ended.status, 2);
  EXPECT_TRUE(std::regex_search(ended.out, std::regex(" days_left_varnholt=-1;"))) << ended.out;
  EXPECT_EQ(tooltest::Flat(Tool({"status", "--json"}).out)["stores.0.days_left"], "-1");
}

// A threshold range of the monitoring-plugin guidelines: "[@]start:end",
// where a bare "N" is 0:N, an empty end is infinity and "~" as start minus
// infinity; a value alerts outside the range, or inside it after '@'.
struct PluginRange {
  explicit PluginRange(std::string text) {
    if (!text.empty() && text.front() == '@') {
      inside = true;
      text.erase(0, 1);
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
      end = std::stod(text);
      return;
    }
    const std::string first = text.substr(0, colon);
    const std::string second = text.substr(colon + 1);
    if (first == "~") start = -std::numeric_limits<double>::infinity();
    else if (!first.empty()) start = std::stod(first);
    if (!second.empty()) end = std::stod(second);
  }
  bool Alerts(double value) const {
    const bool within = start <= value && value <= end;
    return inside ? within : !within;
  }
  bool inside = false;
  double start = 0;
  double end = std::numeric_limits<double>::infinity();
};

TEST(PluginRangeGrammar, ReadsTheGuidelinesExamples) {
  const struct {
    const char* range;
    double value;
    bool alerts;
  } cases[] = {
      {"10", 11, true}, {"10", -1, true}, {"10", 5, false},    {"10:", 9, true},     {"10:", 3649, false},
      {"~:10", 11, true}, {"~:10", -50, false}, {"10:20", 21, true}, {"@10:20", 15, true}, {"@10:20", 9, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PluginRange(c.range).Alerts(c.value), c.alerts) << c.range << " " << c.value;
}

// A monitoring system reads the thresholds of each performance value by
// the range grammar: a healthy store does not alert, one with ten days
// left warns but is not critical, a missing one has no value.
TEST_F(CertstoreCa, CheckPerformanceDataAlertsAsTheRangeGrammarReadsIt) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"import", "Varnholt", File("ten_and_a_half_days.pem")}).status, 0);
  ASSERT_EQ(Tool({"remove", "172", "--index", "1", "--yes"}).status, 0);
  const ToolResult r = Tool({"check"});
  const std::size_t bar = r.out.find(" | ");
  ASSERT_NE(bar, std::string::npos) << r.out;
  std::istringstream items(r.out.substr(bar + 3));
  std::string item;
  int read = 0;
  while (items >> item) {
    SCOPED_TRACE(item);
    // label=value[UOM];warn;crit;min;max
    const std::size_t equals = item.find('=');
    ASSERT_NE(equals, std::string::npos);
    std::vector<std::string> fields;
    std::istringstream parts(item.substr(equals + 1));
    for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u);  // the empty maximum ends the item
    EXPECT_EQ(fields[3], "0");
    const std::string label = item.substr(0, equals);
    if (label == "days_left_substation_messaging_client_1_tls") {
      EXPECT_EQ(fields[0], "U");
      continue;
    }
    const double days = std::stod(fields[0]);
    const bool warns = PluginRange(fields[1]).Alerts(days);
    const bool critical = PluginRange(fields[2]).Alerts(days);
    EXPECT_EQ(warns, label == "days_left_varnholt");
    EXPECT_FALSE(critical);
    ++read;
  }
  EXPECT_EQ(read, 4);
}

// Each store can be its own service; features can be left out, and every
// OPC UA instance of the machine taken in.
TEST_F(CertstoreCa, CheckScopesAndItsUsualOptions) {
  InstallModules();
  ASSERT_EQ(Tool({"install"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Second", "--days", "20"}).status, 0);
  ASSERT_EQ(Tool({"ua", "create", "Gone"}).status, 0);
  ASSERT_EQ(Tool({"ua", "remove", "Gone", "--yes"}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::set<std::string> labels;  // the performance labels, all of them
    const char* line;              // a regular expression the status line holds
  } cases[] = {
      {{"Varnholt"}, 0, {"days_left_varnholt"}, "^CERTSTORE OK - 1 certificate valid"},
      {{"substation messaging client", "--index", "1"}, 0, {"days_left_substation_messaging_client_1_tls"}, "^CERTSTORE OK"},
      {{"172"}, 0, {"days_left_substation_messaging_client_0_mms", "days_left_substation_messaging_client_1_tls"}, "^CERTSTORE OK"},
      {{"--exclude", "Varnholt", "--exclude", "172"}, 0, {"days_left_telemetry_client", "days_left_unified_gateway"}, "^CERTSTORE OK - 2 "},
      {{"Varnholt", "--all-ua"}, 1, {"days_left_varnholt", "days_left_ua_main_site", "days_left_ua_second"},
       "^CERTSTORE WARNING - OPC UA \"Second\" expires in (19|20) days \\|"},
      {{"Varnholt", "--all-ua", "--ua", "Second", "-w", "10"}, 0, {"days_left_varnholt", "days_left_ua_second", "days_left_ua_main_site"}, "^CERTSTORE OK"},
      {{"--index", "1"}, 3, {}, "^CERTSTORE UNKNOWN - --index needs FEATURE"},
      {{"Varnholt", "--index", "1"}, 3, {}, "^CERTSTORE UNKNOWN - store feature Varnholt has 1 instance"},
      {{"--exclude", "nosuch"}, 3, {}, "^CERTSTORE UNKNOWN - unknown store feature \"nosuch\""},
      {{"nosuch"}, 3, {}, "^CERTSTORE UNKNOWN - unknown store feature \"nosuch\""},
      // An empty variable in the command line checks no store, not all.
      {{""}, 3, {}, "^CERTSTORE UNKNOWN - FEATURE: an empty word names no store feature"},
      {{"Varnholt", "--exclude", "Varnholt"}, 3, {}, "^CERTSTORE UNKNOWN - no store left to check once the excluded"},
      {{"--exclude", "172", "Varnholt"}, 0, {"days_left_varnholt"}, "^CERTSTORE OK - 1 certificate valid"},
      {{"--ua", "Main Site", "Varnholt"}, 0, {"days_left_varnholt", "days_left_ua_main_site"}, "^CERTSTORE OK - 2 "},
      {{"-t", "x"}, 3, {}, "^CERTSTORE UNKNOWN - "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = Tool(args);
    SCOPED_TRACE(c.args.front() + ": " + r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.line)));
    std::set<std::string> labels;
    const std::size_t bar = r.out.find(" | ");
    if (bar != std::string::npos) {
      std::istringstream items(r.out.substr(bar + 3));
      for (std::string item; items >> item;) labels.insert(item.substr(0, item.find('=')));
    }
    EXPECT_EQ(labels, c.labels);
  }

  for (const char* option : {"-V", "--version"}) {
    const ToolResult version = Tool({"check", option});
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_TRUE(std::regex_match(version.out, std::regex("certstore check [0-9][^\n]*\n"))) << version.out;
  }
}

// A check that cannot finish in time says UNKNOWN by itself. The real
// stall: strace holds the check's read of a certificate file for seconds,
// far longer than the bound.
TEST_F(CertstoreCa, CheckThatRunsOutOfTimeIsUnknown) {
  if (testing_support::Run({"strace", "-qq", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(Tool({"ua", "create", "Main Site"}).status, 0);
  std::string path = tooltest::Flat(Tool({"ua", "show", "Main Site", "--json"}).out)["paths.certificate"];
  path = path.substr(1, path.size() - 2);
  const auto stalled = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh",
                                     "strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=openat",
                                     "-e", "inject=openat:delay_enter=6000000", CERTSTORE_PATH, "--root", Root(),
                                     "check", "--ua", "Main Site"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::Run(argv);
  };

  const testing_support::RunResult text = stalled({"-t", "1"});
  EXPECT_EQ(text.status, 3);
  EXPECT_EQ(text.out, "CERTSTORE UNKNOWN - the check did not finish within 1 second\n");
  const testing_support::RunResult json = stalled({"--timeout", "1", "--json"});
  EXPECT_EQ(json.status, 3);
  auto doc = tooltest::Flat(json.out);
  EXPECT_EQ(doc["status"], Quoted("UNKNOWN"));
  EXPECT_EQ(doc["exit"], "3");
  EXPECT_EQ(doc["line"], Quoted("CERTSTORE UNKNOWN - the check did not finish within 1 second"));

  // A check that finishes in time is not cut short.
  const ToolResult quick = Tool({"check", "--ua", "Main Site", "-t", "100"});
  EXPECT_EQ(quick.status, 0) << quick.out;
}

}  // namespace
