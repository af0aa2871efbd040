// The fixture of the certstore tests that need a certification authority
// of the site (request, accept, and the renew and check of CA-issued
// certificates): the Certstore sandbox with a CA made by the openssl
// command, and issuing a store's certificate through the tool.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_ca.h"
#include "tests/tools/certstore_fixture.h"
#include "tests/tools/tool_run.h"

namespace tooltest {

inline const char kStores[] = "CertificateStore/";

// The text a flattened JSON string stands for.
inline std::string Unquote(const std::string& json) {
  if (json.size() < 2 || json.front() != '"') return json;
  std::string text;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] == '\\' && i + 2 < json.size()) ++i;
    text += json[i];
  }
  return text;
}

class CertstoreCa : public tooltest::Certstore {
 protected:
  void SetUp() override {
    Certstore::SetUp();
    std::filesystem::create_directories(sandbox_.Path("ca/"));
    ca_ = std::make_unique<testing_support::TestCa>(sandbox_.Path("ca/"), "Site CA");
  }

  std::string StoreFile(const std::string& store, const std::string& name) const {
    return sandbox_.ProfileDir() + kStores + store + "/certs/" + name;
  }

  // Issue has the tool request a certificate for FEATURE, the CA sign it
  // for `days` days, and the tool accept it.
  void Issue(const std::string& feature, int days) {
    const std::string request = File("issue.csr");
    const ToolResult made = Tool({"request", feature, "--out", request, "--force"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(ca_->Sign(request, File("issued.pem"), days));
    const ToolResult accepted = Tool({"accept", feature, File("issued.pem")});
    ASSERT_EQ(accepted.status, 0) << accepted.err;
  }

  std::unique_ptr<testing_support::TestCa> ca_;
};

}  // namespace tooltest
