// The certificate summary, filled from certificates that the openssl
// command made.
#include "descriptors/certificate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "tests/support/openssl_keys.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/support/thumbprint.h"

namespace {

using testing_support::OpenSslThumbprint;
using testing_support::RunOpenSsl;
using testing_support::Sandbox;

class CertificateSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = box_.Path("key.pem");
    ASSERT_TRUE(testing_support::MakeKeyFile(key_));
  }

  // MakeCertificate writes a self-signed certificate for `subject` to
  // `name` in the sandbox, PEM unless `der`, with the extensions given as
  // openssl -addext texts.
  std::string MakeCertificate(const std::string& name, const std::string& subject,
                              const std::vector<std::string>& extensions = {}, bool der = false) {
    const std::string path = box_.Path(name);
    std::vector<std::string> args{"req", "-x509", "-new", "-key", key_, "-subj", subject,
                                  "-days", "30", "-outform", der ? "DER" : "PEM", "-out", path};
    for (const std::string& extension : extensions) {
      args.push_back("-addext");
      args.push_back(extension);
    }
    auto made = RunOpenSsl(args);
    EXPECT_EQ(made.status, 0) << made.out;
    return path;
  }

  // openssl's date of `which` ("startdate" or "enddate") in the form of
  // CTimeStamp::ToString.
  static std::string Date(const std::string& path, const std::string& which) {
    auto printed =
        RunOpenSsl({"x509", "-in", path, "-noout", "-" + which, "-dateopt", "iso_8601"});
    std::string date = printed.out.substr(printed.out.find('=') + 1, 19);
    date[10] = 'T';
    return date + ".000Z";
  }

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  Sandbox box_;
  std::string key_;
};

TEST_F(CertificateSummaryTest, FillsEveryFieldFromACertificate) {
  const std::string path = MakeCertificate(
      "full.pem", "/CN=Plant Server/O=Example Works",
      {"subjectAltName=URI:urn:example:plant,DNS:plant.example,IP:10.1.2.3,IP:10.9.9.9",
       "nsComment=made for the summary"});
  tovssl::CCertificate certificate;
  ASSERT_TRUE(certificate.Import(path.c_str()));

  tovcert::CCertificate summary;
  EXPECT_TRUE(summary.InitializeFromCert(certificate));
  EXPECT_FALSE(summary.NamedByThumbprint);
  EXPECT_TRUE(summary.FilePath.IsEmpty());
  EXPECT_EQ(summary.Name, "Plant Server");
  EXPECT_EQ(summary.GeneralText, "urn:example:plant");
  EXPECT_EQ(summary.GeneralListEntry, "10.1.2.3");
  EXPECT_EQ(summary.GeneralExtraText, "made for the summary");
  EXPECT_EQ(summary.Thumbprint.str(), OpenSslThumbprint(path));
  EXPECT_EQ(summary.StartDate.ToString().str(), Date(path, "startdate"));
  EXPECT_EQ(summary.ExpirationDate.ToString().str(), Date(path, "enddate"));
  EXPECT_EQ(summary.X509Version, 3);
  EXPECT_NE(summary.SubjectRaw.str().find("CN=Plant Server"), std::string::npos);
  EXPECT_EQ(summary.SubjectRaw, summary.IssuerRaw);
}

TEST_F(CertificateSummaryTest, NameIsCommonNameElseOrganizationElseUnitElseUnknown) {
  const struct {
    const char* subject;
    const char* name;
  } cases[] = {
      {"/OU=Unit/O=Org/CN=Alpha", "Alpha"},
      {"/OU=Unit/O=Org", "Org"},
      {"/OU=Unit/L=Town", "Unit"},
      {"/L=Town/C=DE", "<unknown>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = MakeCertificate("name" + std::to_string(n++) + ".pem", c.subject);
    tovcert::CCertificate summary;
    ASSERT_TRUE(summary.InitializeFromCert(path.c_str())) << c.subject;
    EXPECT_EQ(summary.Name, c.name) << c.subject;
  }
}

TEST_F(CertificateSummaryTest, SecondFillKeepsListEntryAndCommentWhenTheCertificateHasNone) {
  const std::string first = MakeCertificate(
      "first.pem", "/CN=First",
      {"subjectAltName=URI:urn:first,IP:192.168.0.1", "nsComment=first comment"});
  // A version 1 certificate (no extensions at all) with another lifetime.
  const std::string request = box_.Path("second.csr");
  const std::string second = box_.Path("second.der");
  auto requested =
      RunOpenSsl({"req", "-new", "-key", key_, "-subj", "/CN=Second/O=Other", "-out", request});
  ASSERT_EQ(requested.status, 0) << requested.out;
  auto issued = RunOpenSsl({"x509", "-req", "-in", request, "-signkey", key_, "-days", "5",
                             "-outform", "DER", "-out", second});
  ASSERT_EQ(issued.status, 0) << issued.out;

  tovcert::CCertificate summary;
  ASSERT_TRUE(summary.InitializeFromCert(first.c_str()));
  ASSERT_EQ(summary.X509Version, 3);
  ASSERT_TRUE(summary.InitializeFromCert(second.c_str()));

  EXPECT_EQ(summary.GeneralListEntry, "192.168.0.1");
  EXPECT_EQ(summary.GeneralExtraText, "first comment");
  EXPECT_EQ(summary.Name, "Second");
  EXPECT_TRUE(summary.GeneralText.IsEmpty());
  EXPECT_EQ(summary.Thumbprint.str(), OpenSslThumbprint(second));
  EXPECT_EQ(summary.ExpirationDate.ToString().str(), Date(second, "enddate"));
  EXPECT_EQ(summary.FilePath.str(), second);
  EXPECT_NE(summary.SubjectRaw.str().find("CN=Second"), std::string::npos);
  EXPECT_NE(summary.IssuerRaw.str().find("O=Other"), std::string::npos);
  EXPECT_EQ(summary.X509Version, 1);
}

// The version field is an INTEGER of any size; the summary reports it plus
// one. A certificate whose field is the largest 64-bit value reports the
// largest version there is rather than a wrapped, negative one.
TEST_F(CertificateSummaryTest, VersionIsTheFieldPlusOneAndHeldToItsRange) {
  const std::string der =
      testing_support::ReadText(MakeCertificate("v3.der", "/CN=Version", {}, true));
  // openssl writes a v3 certificate: SEQUENCE (long length) { SEQUENCE
  // (long length) { [0] { INTEGER 2 } ...
  const std::string v3Field("\xA0\x03\x02\x01\x02", 5);
  ASSERT_EQ(der.compare(8, v3Field.size(), v3Field), 0);

  const struct {
    std::string field;
    std::int64_t version;
  } cases[] = {
      {std::string("\xA0\x03\x02\x01\x03", 5), 4},
      {std::string("\xA0\x0A\x02\x08\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), INT64_MAX},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string patched = der;
    patched.replace(8, v3Field.size(), c.field);
    const std::size_t grown = c.field.size() - v3Field.size();
    for (std::size_t at : {std::size_t{2}, std::size_t{6}}) {  // both long lengths
      const std::size_t length =
          (static_cast<unsigned char>(patched[at]) << 8 | static_cast<unsigned char>(patched[at + 1])) +
          grown;
      patched[at] = static_cast<char>(length >> 8);
      patched[at + 1] = static_cast<char>(length & 0xFF);
    }
    const std::string path = box_.Path("version" + std::to_string(n++) + ".der");
    ASSERT_TRUE(testing_support::WriteText(path, patched));
    const auto printed = RunOpenSsl({"x509", "-inform", "DER", "-in", path, "-noout", "-text"});
    ASSERT_EQ(printed.status, 0) << printed.out;  // a peer reads it too

    tovcert::CCertificate summary;
    ASSERT_TRUE(summary.InitializeFromCert(path.c_str())) << c.version;
    EXPECT_EQ(summary.X509Version, c.version);
    EXPECT_EQ(summary.Name, "Version");
  }
}

TEST_F(CertificateSummaryTest, NamedByThumbprintWhenTheFileNameIsThumbprintAndFourCharacters) {
  const std::string source = MakeCertificate("source.der", "/CN=Named", {}, true);
  const std::string thumbprint = OpenSslThumbprint(source);
  const std::string der = testing_support::ReadText(source);

  const struct {
    std::string name;
    bool named;
  } cases[] = {
      {Lower(thumbprint) + ".der", true},
      {thumbprint + ".pem", true},
      {Lower(thumbprint) + ".x", false},
      {thumbprint + ".old.der", false},
      {thumbprint.substr(1) + ".der", false},
      {"abc", false},
  };
  for (const auto& c : cases) {
    const std::string path = box_.Path(c.name);
    ASSERT_TRUE(testing_support::WriteText(path, der));
    tovcert::CCertificate summary;
    ASSERT_TRUE(summary.InitializeFromCert(path.c_str())) << c.name;
    EXPECT_EQ(summary.NamedByThumbprint, c.named) << c.name;
    EXPECT_EQ(summary.FilePath.str(), path);
  }
}

TEST_F(CertificateSummaryTest, BareFileNameCountsWhole) {
  const std::string source = MakeCertificate("source.pem", "/CN=Bare");
  const std::string name = Lower(OpenSslThumbprint(source)) + ".pem";
  ASSERT_TRUE(testing_support::WriteText(box_.Path(name), testing_support::ReadText(source)));
  ASSERT_EQ(chdir(box_.Root().c_str()), 0);

  tovcert::CCertificate summary;
  ASSERT_TRUE(summary.InitializeFromCert(name.c_str()));
  EXPECT_TRUE(summary.NamedByThumbprint);
  EXPECT_EQ(summary.FilePath.str(), name);
}

TEST_F(CertificateSummaryTest, FailedImportClearsNamedByThumbprintAndKeepsTheRest) {
  const std::string source = MakeCertificate("source.der", "/CN=Kept",
                                             {"nsComment=kept comment"}, true);
  const std::string path = box_.Path(OpenSslThumbprint(source) + ".der");
  ASSERT_TRUE(testing_support::WriteText(path, testing_support::ReadText(source)));
  const std::string garbage = box_.Path("garbage.der");
  ASSERT_TRUE(testing_support::WriteText(garbage, "not a certificate"));

  for (const std::string& bad : {box_.Path("missing.der"), garbage}) {
    tovcert::CCertificate summary;
    ASSERT_TRUE(summary.InitializeFromCert(path.c_str()));
    ASSERT_TRUE(summary.NamedByThumbprint);
    const tovcert::CCertificate before = summary;
    const tovwin::CString issuer = summary.IssuerRaw;

    EXPECT_FALSE(summary.InitializeFromCert(bad.c_str())) << bad;
    EXPECT_FALSE(summary.NamedByThumbprint);
    EXPECT_EQ(summary, before);
    EXPECT_EQ(summary.FilePath.str(), path);
    EXPECT_EQ(summary.IssuerRaw, issuer);
    EXPECT_EQ(summary.X509Version, 3);
  }
}

TEST_F(CertificateSummaryTest, EqualityAndAssignmentCoverTheEightFieldsOnly) {
  const std::string path = MakeCertificate(
      "eq.pem", "/CN=Equal", {"subjectAltName=URI:urn:eq,IP:10.0.0.1", "nsComment=eq"});
  tovcert::CCertificate filled;
  ASSERT_TRUE(filled.InitializeFromCert(path.c_str()));

  // The four fields outside the comparison make no difference.
  tovcert::CCertificate other;
  ASSERT_TRUE(other.InitializeFromCert(path.c_str()));
  other.NamedByThumbprint = !filled.NamedByThumbprint;
  other.IssuerRaw = "CN=Someone Else";
  other.SubjectRaw = "CN=Someone Else";
  other.X509Version = 1;
  EXPECT_TRUE(filled == other);
  EXPECT_FALSE(filled != other);

  // Each of the eight compared fields does.
  const tovplatform::CTimeStamp shifted =
      tovplatform::CTimeStamp::FromUnixMilliseconds(filled.StartDate.GetUnixMilliseconds() + 1);
  void (*const changes[])(tovcert::CCertificate&, const tovplatform::CTimeStamp&) = {
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp&) { s.FilePath += "x"; },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp&) { s.GeneralListEntry += "x"; },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp&) { s.Name = "equal"; },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp&) { s.GeneralText += "x"; },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp&) { s.SetThumbprint("AB"); },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp&) { s.GeneralExtraText += "x"; },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp& t) { s.StartDate = t; },
      [](tovcert::CCertificate& s, const tovplatform::CTimeStamp& t) { s.SetExpirationDate(t); },
  };
  int field = 0;
  for (auto change : changes) {
    tovcert::CCertificate changed;
    ASSERT_TRUE(changed.InitializeFromCert(path.c_str()));
    change(changed, shifted);
    EXPECT_FALSE(filled == changed) << "field " << field;
    EXPECT_TRUE(filled != changed) << "field " << field;
    ++field;
  }

  // Assignment carries the eight fields; the target keeps its other four.
  tovcert::CCertificate target;
  target.NamedByThumbprint = true;
  target.IssuerRaw = "CN=Target";
  target.SubjectRaw = "CN=Target Subject";
  target.X509Version = 7;
  target = filled;
  EXPECT_TRUE(target == filled);
  EXPECT_EQ(target.Name, "Equal");
  EXPECT_EQ(target.StartDate, filled.StartDate);
  EXPECT_TRUE(target.NamedByThumbprint);
  EXPECT_EQ(target.IssuerRaw, "CN=Target");
  EXPECT_EQ(target.SubjectRaw, "CN=Target Subject");
  EXPECT_EQ(target.X509Version, 7);

  // A copy starts empty and takes the same eight.
  const tovcert::CCertificate copy(filled);
  EXPECT_TRUE(copy == filled);
  EXPECT_TRUE(copy.IssuerRaw.IsEmpty());
  EXPECT_TRUE(copy.SubjectRaw.IsEmpty());
  EXPECT_EQ(copy.X509Version, 0);

  tovcert::CCertificate& self = target;
  target = self;
  EXPECT_TRUE(target == filled);
  EXPECT_EQ(target.IssuerRaw, "CN=Target");
}

}  // namespace
