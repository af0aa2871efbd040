// The fixture of the certstore tests: the built program run in a fresh
// sandbox whose application directory holds the store features' modules,
// the certificate files offered to it, and tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"

namespace tooltest {

using testing_support::ReadText;

inline const char* const kModules[] = {"varnholtinterface.so", "drivers/telemetry_client.so",
                                "plugins/unified_gateway.so", "controller_plus_ethernet.so",
                                "substation_messaging_client.so"};
inline const std::uint32_t kFeatureIds[] = {1009, 186, 192, 191, 172};

inline int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// RawControls counts what would drive a terminal in `text`: C0 bytes but
// the line feeds that end lines, DEL, and the C1 characters in UTF-8.
inline int RawControls(const std::string& text) {
  int found = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) ++found;
  }
  return found;
}

// WithoutDaysLeft blanks the DAYS LEFT column of a status table: two runs a
// moment apart can fall either side of the second a certificate's day ends.
inline std::string WithoutDaysLeft(const std::string& table) {
  const std::size_t header = table.find('\n');
  const std::size_t from = table.find("DAYS LEFT");
  if (header == std::string::npos || from == std::string::npos || from > header) return table;
  const std::size_t to = table.find_first_not_of(' ', from + 9);
  std::string masked;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    if (line.size() > from) line.replace(from, std::min(to, line.size()) - from, std::min(to, line.size()) - from, '.');
    masked += line + (end < table.size() ? "\n" : "");
    start = end + 1;
  }
  return masked;
}

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A case: arguments, expected exit status, and a text stdout (status 0) or
// the one stderr line (status != 0) must hold.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string expect;
};

class Certstore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Files());
    const auto made = testing_support::Run({testing_support::PythonCommand(),
                                            std::string(CERTSTORE_TEST_DIR) + "/make_fixtures.py", Files()});
    ASSERT_EQ(made.status, 0) << made.out;
  }

  std::string Files() const { return sandbox_.Path("files/"); }
  std::string File(const std::string& name) const { return Files() + name; }
  std::string Root() const { return sandbox_.Root(); }

  // InstallModules puts the module files of all five store features into
  // the application directory and its drivers/ and plugins/ folders.
  void InstallModules() const {
    for (const char* module : kModules) {
      ASSERT_TRUE(testing_support::WriteTextMakingDirectories(sandbox_.AppDir() + module, ""));
    }
  }

  // ReplaceKey writes the key of the file `pem` over the private key file
  // of FEATURE's first store, as an operator's mistake would.
  void ReplaceKey(const std::string& feature, const std::string& pem) const {
    const ToolResult status = Tool({"status", feature, "--verbose", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    std::string path = Flat(status.out)["stores.0.paths.private_key"];
    ASSERT_GT(path.size(), 2u);
    path = path.substr(1, path.size() - 2);
    ASSERT_TRUE(testing_support::WriteText(path, ReadText(pem)));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // Tool runs certstore with --root pointing at the sandbox.
  ToolResult Tool(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--root", Root()});
    return tooltest::RunTool(args);
  }

  // Json runs a command with --json that must end with `status` (success
  // unless told), and flattens its document.
  std::map<std::string, std::string> Json(std::vector<std::string> args, int status = 0) {
    args.push_back("--json");
    ToolResult r = Tool(args);
    EXPECT_EQ(r.status, status) << r.err;
    seen_ += r.out + r.err;
    return Flat(r.out);
  }

  // Cases runs each case and checks its status and what it printed.
  void Cases(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      const ToolResult r = Tool(c.args);
      std::string joined;
      for (const auto& a : c.args) joined += " " + a;
      SCOPED_TRACE("certstore" + joined + "\nstdout: " + r.out + "\nstderr: " + r.err);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 0) {
        EXPECT_NE(r.out.find(c.expect), std::string::npos);
      } else {
        EXPECT_EQ(Lines(r.err), 1) << "one error line";
        // Whatever the arguments held, the line moves no terminal: every
        // control byte but its closing newline is written as an escape.
        EXPECT_EQ(std::count_if(r.err.begin(), r.err.end() - 1,
                                [](char b) {
                                  const auto byte = static_cast<unsigned char>(b);
                                  return byte < 0x20 || byte == 0x7F;
                                }),
                  0)
            << "a raw control byte in the error line";
        EXPECT_EQ(r.err.rfind("certstore: ", 0), 0u);
        EXPECT_NE(r.err.find(c.expect), std::string::npos);
        // With --json a failure is still one document on stdout, which
        // carries the same message; without it stdout stays empty.
        if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
          EXPECT_NE(Flat(r.out)["error.message"].find(c.expect), std::string::npos);
        } else {
          EXPECT_EQ(r.out, "");
        }
      }
    }
  }

  testing_support::Sandbox sandbox_;
  std::string seen_;  // everything the Json calls printed
};

}  // namespace tooltest
