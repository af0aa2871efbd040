// Generating and installing instance certificates on real stores in the
// sandbox; keys read back by the openssl command.
#include "store/generation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/secure.h"
#include "store/context.h"
#include "store/feature.h"
#include "tests/store/store_test_support.h"
#include "tests/support/run.h"
#include "tests/support/scoped_fault.h"

namespace tovcert::store {
namespace {

using storetest::CountingCallback;
using storetest::Snapshot;
using testing_support::RunOpenSsl;

class GenerationTest : public storetest::StoreTest {};

// The key must open with the feature's password and must not open without it, and its public half
// must equal the certificate's. Together these tie the three results of one generation: the
// encryption, the file mode and the pairing.
TEST_F(GenerationTest, EncryptedKeyOpensOnlyWithTheFeaturesPassword) {
  ContextHandle context = CreateContext(storetest::kVarnholt, 0);
  ASSERT_TRUE(context);
  ASSERT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
  EXPECT_EQ(Names(Files(context)),
            (std::vector<std::string>{"Varnholt.PEM", "Varnholt_private_key.PEM"}));
  const std::string key = context->GetInstanceCertificatePrivateKeyFileSpec().str();
  EXPECT_EQ(testing_support::FileMode(key), 0600);
  EXPECT_EQ(RunOpenSsl({"pkey", "-in", key, "-noout", "-passin",
                        "file:" + PasswordFile(storetest::kVarnholt)})
                .status,
            0);
  // The openssl command ignores a password given for a key that is not encrypted, so the check
  // above would also pass for a plain key. This failure is what shows that the key was written
  // encrypted.
  EXPECT_NE(RunOpenSsl({"pkey", "-in", key, "-noout", "-passin", "pass:"}).status, 0);
  // The certificate file holds the certificate alone, and it matches the key.
  const std::string certificate = context->GetInstanceCertificateFileSpec().str();
  tovssl::pem_data_t written(certificate.c_str(), "");
  EXPECT_EQ(written.certificates.size(), 1u);
  EXPECT_TRUE(written.privateKeys.empty());
  // Both commands print the public key as the same kind of PEM block, so comparing their output as
  // text is enough to match the key with the certificate.
  const auto pub = [](const std::vector<std::string>& args) { return RunOpenSsl(args).out; };
  EXPECT_EQ(pub({"x509", "-in", certificate, "-noout", "-pubkey"}),
            pub({"pkey", "-in", key, "-pubout", "-passin",
                 "file:" + PasswordFile(storetest::kVarnholt)}));
}

TEST_F(GenerationTest, UnencryptedKeyOpensWithoutAPasswordAndNeedsNoCallback) {
  ContextHandle context = CreateContext(storetest::kUnifiedGateway, 0);
  ASSERT_TRUE(context);
  // The callback is empty: an unencrypted store never asks for a password.
  ASSERT_TRUE(GenerateInstanceCertificate(context, 3600, nullptr));
  const std::string key = context->GetInstanceCertificatePrivateKeyFileSpec().str();
  // The same command has to fail on an encrypted store's key, so its success here shows that this
  // key was written plain.
  EXPECT_EQ(RunOpenSsl({"pkey", "-in", key, "-noout", "-passin", "pass:"}).status, 0);
  EXPECT_EQ(testing_support::FileMode(key), 0600);
}

TEST_F(GenerationTest, ACompleteStoreStaysByteForByte) {
  ContextHandle context = CreateContext(storetest::kVarnholt, 0);
  ASSERT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
  // The CRL completes the set of three files. Generating a new certificate removes it, as the
  // repair test below shows, so finding it afterwards also proves that nothing was replaced.
  ASSERT_TRUE(testing_support::WriteText(context->GetCrlFileSpec().str(), "crl"));
  const Snapshot before = Files(context);
  ASSERT_EQ(before.size(), 3u);
  // No key is generated for it: it succeeds while key generation fails.
  const auto noKeys = testing_support::ScopedFault::Always(tovplatform::fault::Op::kKeyGenerate);
  // The lifespan differs from the 3600 the store was made with: asking for another lifespan is no
  // reason to replace a certificate that has its key.
  EXPECT_TRUE(GenerateInstanceCertificate(context, 7200, DefaultRetrieveInstancePasswordCb));
  EXPECT_EQ(Files(context), before);
}

TEST_F(GenerationTest, RepairsAStoreWhoseKeyIsMissingOrDoesNotOpen) {
  ContextHandle context = CreateContext(storetest::kVarnholt, 0);
  const std::string certificate = context->GetInstanceCertificateFileSpec().str();
  const std::string key = context->GetInstanceCertificatePrivateKeyFileSpec().str();
  const std::string crl = context->GetCrlFileSpec().str();

  ASSERT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
  const std::string first = Thumbprint(First(certificate));
  ASSERT_TRUE(std::filesystem::remove(key));
  // Written only so that its removal can be seen: the CRL belongs to the old certificate, and the
  // names expected after the repair no longer include it.
  ASSERT_TRUE(testing_support::WriteText(crl, "crl"));
  EXPECT_TRUE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
  EXPECT_EQ(Names(Files(context)),
            (std::vector<std::string>{"Varnholt.PEM", "Varnholt_private_key.PEM"}));
  const std::string second = Thumbprint(First(certificate));
  // Only the key was missing, yet the certificate changes too, because a newly generated key
  // cannot match the old certificate.
  EXPECT_NE(second, first);

  // A key that does not open with the password counts as missing.
  CountingCallback other;
  EXPECT_TRUE(GenerateInstanceCertificate(context, 3600, other.Get()));
  EXPECT_NE(Thumbprint(First(certificate)), second);
  // The rewritten key opens with the password this callback gave, so the repair left a pair that
  // the same callback can use from then on.
  EXPECT_EQ(tovssl::pem_data_t(key.c_str(), other.password.c_str()).privateKeys.size(), 1u);
}

TEST_F(GenerationTest, DeclinesEmptyHandlesAndStoresWithoutInstanceCertificates) {
  CountingCallback callback;
  ContextHandle controller = CreateContext(storetest::kControllerPlus, 0);
  ASSERT_TRUE(controller);
  // Taken after the context is created, so that whatever creating it puts on disk is not counted
  // against the calls below.
  const Snapshot before = Files(sandbox_.ProfileDir());
  EXPECT_FALSE(GenerateInstanceCertificate(controller, 3600, callback.Get()));
  // Calling an empty callback would throw, so a plain false here means that the store was declined
  // before any password was asked for. The same holds for the empty handle below.
  EXPECT_FALSE(GenerateInstanceCertificate(controller, 3600, nullptr));
  EXPECT_FALSE(GenerateInstanceCertificate(ContextHandle(), 3600, callback.Get()));
  EXPECT_FALSE(GenerateInstanceCertificate(ContextHandle(), 3600, nullptr));
  EXPECT_EQ(callback.calls, 0);
  EXPECT_EQ(Files(sandbox_.ProfileDir()), before);

  // The password starts with a known text so that leaving it alone can be told from clearing it:
  // for an empty handle GetPassword must do nothing to it.
  libsecure::CPassword password("untouched");
  GetPassword(ContextHandle(), password);
  tovwin::CString text;
  password.GetPlainText(text);
  EXPECT_EQ(text.str(), "untouched");
}

// The exception reaches the caller, unlike in import and reissue, where a throwing callback ends
// as a failed result. It must leave no file behind, neither a certificate without its key nor a
// partly written key.
TEST_F(GenerationTest, EmptyCallbackOnAnEncryptedStoreRaises) {
  ContextHandle context = CreateContext(storetest::kVarnholt, 0);
  EXPECT_THROW((void)GenerateInstanceCertificate(context, 3600, nullptr), std::bad_function_call);
  EXPECT_TRUE(Files(context).empty());
}

TEST_F(GenerationTest, GetPasswordIsTheFeaturesForEveryInstance) {
  const auto text = [](const ContextHandle& context) {
    libsecure::CPassword password;
    GetPassword(context, password);
    tovwin::CString plain;
    password.GetPlainText(plain);
    return plain.str();
  };
  libsecure::CPassword expected;
  DefaultRetrieveInstancePasswordCb(storetest::kSubstation, expected);
  tovwin::CString expectedText;
  expected.GetPlainText(expectedText);
  // Two empty passwords would compare equal and prove nothing, so the expected one must hold text
  // before the instances are compared with it.
  ASSERT_FALSE(expectedText.IsEmpty());
  EXPECT_EQ(text(CreateContext(storetest::kSubstation, 0)), expectedText.str());
  EXPECT_EQ(text(CreateContext(storetest::kSubstation, 1)), expectedText.str());
  // Instances 0 and 1 of one feature share a password, while another feature has its own: the
  // password follows the feature's id and not the instance's index.
  EXPECT_NE(text(CreateContext(storetest::kVarnholt, 0)), expectedText.str());
}

TEST_F(GenerationTest, InstallGivesEveryInstanceACertificate) {
  int calls = 0;
  // Counts the requests and passes them on, so the keys are still encrypted with the real
  // passwords. The counter is captured by reference and can be set back to zero between the two
  // runs.
  const RetrieveInstancePasswordCb counted = [&calls](std::uint32_t id,
                                                      libsecure::CPassword& password) {
    ++calls;
    DefaultRetrieveInstancePasswordCb(id, password);
  };
  Install(counted);
  // One password per encrypted store: for writing its key (a missing key
  // file is found missing without one).
  const int encryptedStores = calls;
  EXPECT_GT(encryptedStores, 0);
  const std::string base = sandbox_.ProfileDir() + "CertificateStore/";
  const auto names = [&](const std::string& store) { return Names(Files(base + store + "/certs/")); };
  EXPECT_EQ(names("Varnholt"),
            (std::vector<std::string>{"Varnholt.PEM", "Varnholt_private_key.PEM"}));
  EXPECT_EQ(names("Telemetry Client"),
            (std::vector<std::string>{"Telemetry Client.PEM", "Telemetry Client_private_key.PEM"}));
  EXPECT_EQ(names("Unified Gateway"),
            (std::vector<std::string>{"Unified Gateway.PEM", "Unified Gateway_private_key.PEM"}));
  // This feature has two instances in one directory: the first uses the bare name, the second adds
  // _1 before the rest. The comparison depends on order, so the names stand in byte order, with
  // '.' before '_' and '1' before 'p'.
  EXPECT_EQ(names("Substation Messaging Client"),
            (std::vector<std::string>{
                "Substation Messaging Client.PEM", "Substation Messaging Client_1.PEM",
                "Substation Messaging Client_1_private_key.PEM",
                "Substation Messaging Client_private_key.PEM"}));
  // Only its directories.
  EXPECT_TRUE(std::filesystem::is_directory(base + "Controller Plus Ethernet/certs/"));
  EXPECT_TRUE(names("Controller Plus Ethernet").empty());

  // The certificates live the default lifespan (notBefore lies a day back).
  const tovssl::CCertificate made = First(base + "Varnholt/certs/Varnholt.PEM");
  EXPECT_EQ(storetest::Lifespan(made), GetDefaultLifespanSeconds());

  // A second run leaves every store as it was and asks once per encrypted
  // store, for checking its key.
  const Snapshot before = Files(base);
  // Starting again from zero makes the second run's count comparable by itself; carried on, it
  // would come to twice encryptedStores.
  calls = 0;
  Install(counted);
  EXPECT_EQ(Files(base), before);
  EXPECT_EQ(calls, encryptedStores);
}

// When the key provider gives no password (its machine secret is damaged),
// no encrypted key can be opened, and none can be written: what is in
// place stays, byte for byte, and the generation fails.
TEST_F(GenerationTest, NoPasswordFromTheKeyProviderLeavesEveryStoreAlone) {
  Install(DefaultRetrieveInstancePasswordCb);
  ContextHandle context = CreateContext(storetest::kVarnholt, 0);
  ASSERT_TRUE(testing_support::WriteText(context->GetCrlFileSpec().str(), "crl"));
  const std::string base = sandbox_.ProfileDir() + "CertificateStore/";
  const Snapshot before = Files(base);
  // Damaged only after Install, which needs the working secret to write the encrypted keys that
  // must survive.
  ASSERT_TRUE(testing_support::WriteText(sandbox_.RegistryDir() + "machine.secret", "short"));
  libsecure::CPassword password("untouched");
  DefaultRetrieveInstancePasswordCb(storetest::kVarnholt, password);
  // The password held text before the call, so being empty now shows that the provider cleared it.
  // The rest of the test depends on this.
  ASSERT_TRUE(password.IsEmpty());

  // Elsewhere a key that does not open counts as missing and is replaced together with its
  // certificate. With an empty password that rule must not apply, or a good pair and its CRL would
  // be lost.
  EXPECT_FALSE(GenerateInstanceCertificate(context, 3600, DefaultRetrieveInstancePasswordCb));
  EXPECT_EQ(Files(base), before);
  Install(DefaultRetrieveInstancePasswordCb);
  // Install gives no result to check here, so the snapshot over all stores, taken before the
  // damage, is what shows that it left them alone.
  EXPECT_EQ(Files(base), before);
}

}  // namespace
}  // namespace tovcert::store
