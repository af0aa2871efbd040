// Self-signed instance certificates, checked by real peers: the openssl
// command, python3's cryptography module and a TLS handshake between
// openssl s_server and python3's ssl module.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "instance/cert_instance.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"
#include "platform/timestamp.h"
#include "platform/util.h"
#include "tests/support/peer_checks.h"
#include "tests/support/peer_facts.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/tls_peer.h"

namespace {

using testing_support::ExpectStrictlyValid;
using testing_support::Facts;
using testing_support::PathExists;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::RunPython;
using testing_support::Handshakes;
using testing_support::Sandbox;
using tovcert::CCertInstance;
using Info = tovcert::CCertInstance::cert_instance_info_t;

constexpr std::uint32_t kHour = 3600;
constexpr tovssl::CKeyPair::seed_security_t kSeed = 2048;

// Prints what a peer reads from the certificate file argv[1], one fact a
// line: "dns <name>", "ip <address>", "<attribute> <value>" for the
// subject, "comment <text>", "notafter <unix seconds>".
const char kDescribe[] = R"(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
data = open(sys.argv[1], 'rb').read()
if data.startswith(b'-----'):
    cert = x509.load_pem_x509_certificate(data)
else:
    cert = x509.load_der_x509_certificate(data)
san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
for name in san.get_values_for_type(x509.DNSName):
    print('dns', name)
for address in san.get_values_for_type(x509.IPAddress):
    print('ip', address)
for label, oid in (('CN', NameOID.COMMON_NAME), ('O', NameOID.ORGANIZATION_NAME),
                   ('C', NameOID.COUNTRY_NAME), ('DC', NameOID.DOMAIN_COMPONENT)):
    for attribute in cert.subject.get_attributes_for_oid(oid):
        print(label, attribute.value)
raw = cert.extensions.get_extension_for_oid(x509.ObjectIdentifier('2.16.840.1.113730.1.13')).value.value
length, at = raw[1], 2
if length & 0x80:
    count = length & 0x7f
    length, at = int.from_bytes(raw[2:2 + count], 'big'), 2 + count
print('comment', raw[at:at + length].decode('ascii'))
# not_valid_after_utc came with cryptography 42, which deprecates the
# naive not_valid_after, the only form older releases (Debian 12's 38) have.
not_after = getattr(cert, 'not_valid_after_utc', None)
not_after = not_after or cert.not_valid_after.replace(tzinfo=datetime.timezone.utc)
print('notafter', int(not_after.timestamp()))
)";

// A failed script is reported with its output but does not stop the test here, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::string Describe(const std::string& path) {
  auto described = RunPython(kDescribe, {path});
  EXPECT_EQ(described.status, 0) << described.out;
  return described.out;
}

// A store-like instance below the sandbox's profile directory with an
// unencrypted key file.
struct StoreInstance {
  // Both paths are set in the initialiser list because the body hands out pointers into them. Only
  // the key's directory is created here, along with its parent "store".
  StoreInstance(const Sandbox& box, bool isLocal)
      : certificate(box.ProfileDir() + "store/certs/instance.pem"),
        key(box.ProfileDir() + "store/private/instance.key") {
    std::filesystem::create_directories(box.ProfileDir() + "store/private");
    auto info = std::make_unique<Info>();
    info->IsLocal = isLocal;
    info->Group = "Store Group";
    info->Name = "Instance";
    info->ProfileDirectory = box.ProfileDir().c_str();
    info->Extension = ".pem";
    info->CertificateFileSpec = certificate.c_str();
    info->CrlFileSpec = (box.ProfileDir() + "store/certs/instance.crl").c_str();
    info->KeyInstaller =
        std::make_unique<tovcert::store::UnencryptedFilePemPrivateKeyInstaller>(key.c_str());
    // The instance takes ownership of the info and, through it, of the key installer, so neither
    // can be adjusted after this line.
    instance = std::make_unique<CCertInstance>(std::move(info));
  }

  // Declaration order is also initialisation order, and destruction runs in reverse, so the two
  // path strings outlive the instance that was given pointers to their text.
  std::string certificate;
  std::string key;
  std::unique_ptr<CCertInstance> instance;
};

// The certificate alone, as a trust file for the client.
std::string TrustFile(const Sandbox& box, const tovssl::CCertificate& certificate) {
  // The name is fixed, so a sandbox has one trust file path however many certificates are
  // exported.
  const std::string path = box.Path("trusted.pem");
  EXPECT_TRUE(certificate.ExportPEM(path.c_str(), false));
  return path;
}

TEST(SelfSignedTest, NamesAndAddressesFollowTheLocalFlag) {
  const std::string computer = tovutil::GetComputerName().str();
  const struct {
    bool isLocal;
    std::vector<std::string> dns;
    std::vector<std::string> ip;
  } cases[] = {
      {true, {computer, "localhost", "localhost.localdomain"}, {"127.0.0.1", "::1"}},
      {false, {computer}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.isLocal ? "local" : "not local");
    // Each case needs its own sandbox: Install leaves a complete instance's files as they are, so
    // in a shared one the second case would read the first case's certificate.
    Sandbox box;
    StoreInstance store(box, c.isLocal);
    auto holder = std::make_unique<tovssl::CCertificate>();
    ASSERT_TRUE(store.instance->Install(kHour, holder, kSeed));

    const std::string description = Describe(store.certificate);
    // Whole lists are compared, so an extra name, a missing one or a different order fails, and
    // the non-local case proves that no loopback name or address slips in.
    EXPECT_EQ(Facts(description, "dns"), c.dns);
    EXPECT_EQ(Facts(description, "ip"), c.ip);
    // The common name is "Example Server/" followed by group and name with a space between: "Store
    // Group" and "Instance" give "Store Group Instance".
    EXPECT_EQ(Facts(description, "CN"), std::vector<std::string>{"Example Server/Store Group Instance"});
    EXPECT_EQ(Facts(description, "DC"), std::vector<std::string>{computer});
    ExpectStrictlyValid(store.certificate, store.certificate + ".verify.pem");

    // The store's certificate file holds the certificate alone; the key
    // went to the installer.
    EXPECT_EQ(tovssl::pem_data_t(store.certificate.c_str()).privateKeys.size(), 0u);
    EXPECT_EQ(tovssl::pem_data_t(store.key.c_str()).privateKeys.size(), 1u);
  }
}

TEST(SelfSignedTest, GenericInstanceSubjectCommentAndLifespan) {
  Sandbox box;
  const std::string profile = box.ProfileDir();
  CCertInstance instance("Plant Group", "Main Site", profile.c_str(), ".der", "certs");
  // This is 172800 + 17 = 172817 seconds. The odd 17 would expose a lifespan rounded to minutes,
  // hours or days.
  const std::uint32_t lifespan = 2 * 24 * kHour + 17;

  auto holder = std::make_unique<tovssl::CCertificate>();
  // The exact creation time is not known to the test, so clock readings on both sides of Install
  // bracket it for the checks on the comment and on the expiry.
  const std::int64_t before = tovplatform::CTimeStamp(true).GetUnixSeconds();
  ASSERT_TRUE(instance.Install(lifespan, holder, kSeed));
  const std::int64_t after = tovplatform::CTimeStamp(true).GetUnixSeconds();

  // The directory keeps the name as given, "Main Site", while the file name joins the product,
  // group and name in lower case with underscores for spaces, then adds the extension.
  const std::string path = profile + "Main Site/cert/example_server_plant_group_main_site.der";
  ASSERT_TRUE(PathExists(path));
  const std::string description = Describe(path);
  const std::string computer = tovutil::GetComputerName().str();
  EXPECT_EQ(Facts(description, "CN"),
            std::vector<std::string>{"Example Server/Plant Group Main Site"});
  // Nothing has been registered in this fresh sandbox, so the organization is the fallback text.
  EXPECT_EQ(Facts(description, "O"), std::vector<std::string>{"Unknown"});
  EXPECT_EQ(Facts(description, "C"), std::vector<std::string>{"US"});
  EXPECT_EQ(Facts(description, "DC"), std::vector<std::string>{computer});
  EXPECT_EQ(Facts(description, "dns"), std::vector<std::string>{computer});
  EXPECT_TRUE(Facts(description, "ip").empty());

  // "Generated by user@computer on <time> using <OpenSSL version>"
  tovwin::CString user;
  tovutil::GetCurrentUser(user);
  const std::vector<std::string> comments = Facts(description, "comment");
  ASSERT_EQ(comments.size(), 1u);
  const std::string head = "Generated by " + user.str() + "@" + computer + " on ";
  const std::string tail = " using " + tovssl::GetOpenSSLVersion().str();
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // test for the prefix.
  ASSERT_EQ(comments[0].rfind(head, 0), 0u) << comments[0];
  // This must stop the test when it fails: the sizes are unsigned, so on a shorter comment the
  // subtractions below would wrap around and substr could throw.
  ASSERT_GE(comments[0].size(), head.size() + tail.size());
  EXPECT_EQ(comments[0].substr(comments[0].size() - tail.size()), tail);
  const std::string when =
      comments[0].substr(head.size(), comments[0].size() - head.size() - tail.size());
  // The length is 10 for the date, 1 for the T, 8 for the time, 4 for the point and milliseconds,
  // and 1 for the Z.
  EXPECT_EQ(when.size(), 24u) << when;  // 2026-12-22T15:51:06.123Z
  // The first 19 characters run down to the seconds, and in this layout text order is time order.
  // The fraction is left out because "before" holds whole seconds, scaled by 1000 only to suit the
  // millisecond function.
  EXPECT_GE(when.substr(0, 19), tovplatform::CTimeStamp::FromUnixMilliseconds(before * 1000)
                                    .ToString()
                                    .str()
                                    .substr(0, 19));

  // The lifespan ends exactly `lifespan` seconds after creation.
  const std::vector<std::string> notAfter = Facts(description, "notafter");
  ASSERT_EQ(notAfter.size(), 1u);
  const std::int64_t end = std::stoll(notAfter[0]);
  // Creation lies between the two clock readings, so the end must lie between the same readings
  // moved on by the lifespan. If both fall in one second, the bounds meet and the end must match
  // exactly.
  EXPECT_GE(end, before + lifespan);
  EXPECT_LE(end, after + lifespan);

  ExpectStrictlyValid(path, path + ".verify.pem");
  // The input format is named because this instance's extension is ".der"; its file is binary, not
  // PEM.
  auto text = RunOpenSsl({"x509", "-inform", "DER", "-in", path, "-noout", "-text"});
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("Netscape Comment"), std::string::npos);
  // The private key is looked up under group and name joined by a space, not under the file name.
  EXPECT_TRUE(libsecure::keyutils::IsPrivateKeyInstalled("Plant Group Main Site"));
}

TEST(SelfSignedTest, OrganizationComesFromTheRegistry) {
  Sandbox box;
  tovwin::CRegKey key;
  ASSERT_EQ(key.Create("hklm.ini", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
            tovwin::kRegSuccess);
  // The value is in place before the instance is built and installed, so the certificate has it to
  // pick up.
  ASSERT_EQ(key.SetStringValue("RegisteredOrganization", "Example Works Ltd"), tovwin::kRegSuccess);
  StoreInstance store(box, false);
  auto holder = std::make_unique<tovssl::CCertificate>();
  ASSERT_TRUE(store.instance->Install(kHour, holder, kSeed));
  EXPECT_EQ(Facts(Describe(store.certificate), "O"), std::vector<std::string>{"Example Works Ltd"});
}

// A second Install over existing files reports success, yet both files must stay byte for byte the
// same.
TEST(SelfSignedTest, CreatingOverACompleteInstanceChangesNothing) {
  Sandbox box;
  StoreInstance store(box, true);
  auto first = std::make_unique<tovssl::CCertificate>();
  ASSERT_TRUE(store.instance->Install(kHour, first, kSeed));
  const std::string certificate = ReadText(store.certificate);
  const std::string key = ReadText(store.key);

  auto second = std::make_unique<tovssl::CCertificate>();
  EXPECT_TRUE(store.instance->Install(kHour, second, kSeed));
  EXPECT_EQ(ReadText(store.certificate), certificate);
  EXPECT_EQ(ReadText(store.key), key);
  tovwin::CString created, onDisk;
  tovssl::CCertificate installed;
  ASSERT_TRUE(installed.Import(store.certificate.c_str()));
  ASSERT_TRUE(second->GetThumbprint(created));
  ASSERT_TRUE(installed.GetThumbprint(onDisk));
  // The second holder received a newly created certificate that was not written out. After a
  // successful Install, a caller therefore cannot assume that its holder matches the certificate
  // on disk.
  EXPECT_NE(created, onDisk);
}

TEST(SelfSignedTest, RefusedOrFailedCreationWritesNothing) {
  Sandbox box;
  StoreInstance store(box, false);
  // An empty holder is refused: Install needs an existing certificate object to fill, and the
  // const pointer could not be given one.
  const std::unique_ptr<tovssl::CCertificate> none;
  EXPECT_FALSE(store.instance->Install(kHour, none, kSeed));

  auto holder = std::make_unique<tovssl::CCertificate>();
  // One past the largest signed 32-bit value, 2147483647 + 1 = 2147483648. Converting to unsigned
  // before adding keeps the sum from overflowing a signed type.
  const std::uint32_t tooLong = std::uint32_t{std::numeric_limits<std::int32_t>::max()} + 1;
  EXPECT_FALSE(store.instance->Install(tooLong, holder, kSeed));
  EXPECT_FALSE(store.instance->Install(kHour, holder, 1024));  // no such key strength
  // Checked once after all three refusals, so a file left behind by any of them fails the test.
  EXPECT_FALSE(PathExists(store.certificate));
  EXPECT_FALSE(PathExists(store.key));
}

TEST(SelfSignedTest, TlsHandshakeWithALocalInstance) {
  Sandbox box;
  StoreInstance store(box, true);
  auto holder = std::make_unique<tovssl::CCertificate>();
  ASSERT_TRUE(store.instance->Install(kHour, holder, kSeed));

  const std::string computer = tovutil::GetComputerName().str();
  // A self-signed certificate is its own issuer, so the client can verify the server only by
  // trusting that same certificate. The last name is one the certificate lacks.
  const std::string out = Handshakes(store.certificate, store.key, TrustFile(box, *holder),
                                     {computer, "localhost", "127.0.0.1", "elsewhere.example"});
  // The space after the name ends the match there, so a longer name with the same beginning cannot
  // satisfy it.
  EXPECT_NE(out.find("ok " + computer + " "), std::string::npos) << out;
  EXPECT_NE(out.find("ok localhost "), std::string::npos) << out;
  // This passes through the certificate's IP address entry, which only the local flag adds.
  EXPECT_NE(out.find("ok 127.0.0.1 "), std::string::npos) << out;
  // A name the certificate does not carry fails the client's check.
  EXPECT_NE(out.find("failed elsewhere.example"), std::string::npos) << out;
}

// The counterpart to the local handshake: this instance carries the computer name alone, so
// localhost must fail even though the certificate itself is trusted.
TEST(SelfSignedTest, TlsHandshakeWithTheGenericInstance) {
  Sandbox box;
  const std::string profile = box.ProfileDir();
  CCertInstance instance("Server", "Main", profile.c_str(), ".pem", "certs");
  auto holder = std::make_unique<tovssl::CCertificate>();
  ASSERT_TRUE(instance.Install(kHour, holder, kSeed));

  // The PEM file written with its key serves as both certificate and key.
  const std::string path = profile + "Main/cert/example_server_server_main.pem";
  const std::string computer = tovutil::GetComputerName().str();
  const std::string out =
      Handshakes(path, path, TrustFile(box, *holder), {computer, "localhost"});
  EXPECT_NE(out.find("ok " + computer + " "), std::string::npos) << out;
  // The computer name succeeds with the same files and trust, which leaves the missing name as the
  // reason for this failure.
  EXPECT_NE(out.find("failed localhost"), std::string::npos) << out;
}

}  // namespace
