// The fixture of the tests that install one certificate over another: a
// fresh sandbox with two self-signed certificates and their keys, "old"
// and "new", made by the openssl command.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/openssl_keys.h"
#include "tests/support/sandbox.h"

namespace testing_support {

class OldAndNewCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeSelfSigned(box_, "old", old_);
    MakeSelfSigned(box_, "new", new_);
  }

  Sandbox box_;
  CertificateWithKey old_;
  CertificateWithKey new_;
};

}  // namespace testing_support
