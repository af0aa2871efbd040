// certstore features, and the commands that read without a store: show
// FILE and organization [NAME], as their users run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ssl/certificate.h"
#include "tests/tools/certstore_fixture.h"

namespace {

using tooltest::Certstore;
using tooltest::kFeatureIds;
using tooltest::Quoted;

TEST_F(Certstore, FeaturesShowAndOrganization) {
  InstallModules();
  // One byte more than any reader takes, so more than a certificate file
  // may hold (sparse: it takes no room).
  const std::string oversized = File("oversized.pem");
  std::ofstream{oversized}.close();
  std::filesystem::resize_file(oversized, tovssl::kMaxInputSize + 1);
  Cases({
               {{"features"}, 0, "Varnholt Native Interface"},
               {{"show", File("good.pem")}, 0, "imported good"},
               {{"show", File("good.der")}, 0, "imported good"},
               {{"show", File("expired.pem")}, 0, "expired"},
               {{"show", File("badsig.pem")}, 0, "bad signature"},
               {{"show", File("missing.pem")}, 1, "no such file"},
               {{"show", Files()}, 1, "not a regular file"},
               {{"show", File("not_a_cert.txt")}, 1, "not a certificate"},
               {{"show", File("key_only.pem")}, 1, "not a certificate"},
               {{"show", oversized}, 1, "oversized.pem: holds more than 64 MiB"},
               {{"organization"}, 0, "Unknown"},
               {{"organization", ""}, 2, "refused"},
               {{"organization", std::string(65, 'x')}, 2, "refused"},
               {{"organization", "Line\nbreak"}, 2, "refused"},
           });

  // Features in list order, with the settings each has.
  auto f = Json({"features"});
  EXPECT_EQ(f["features.<length>"], "5");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f["features." + std::to_string(i) + ".id"], std::to_string(kFeatureIds[i]));
  EXPECT_EQ(f["features.0.store"], Quoted("Varnholt"));
  EXPECT_EQ(f["features.0.friendly_name"], Quoted("Varnholt Native Interface"));
  EXPECT_EQ(f["features.0.key_storage"], Quoted("encrypted_pem"));
  EXPECT_EQ(f["features.2.key_storage"], Quoted("plain_pem"));
  EXPECT_EQ(f["features.2.local"], "true");
  EXPECT_EQ(f["features.3.instance_certificate"], "false");
  EXPECT_EQ(f["features.4.instances.<length>"], "2");
  EXPECT_EQ(f["features.4.instances.1.name"], Quoted("TLS"));

  // show: the fields, and the state by the library's test.
  auto s = Json({"show", File("good.der")});
  EXPECT_EQ(s["name"], Quoted("imported good"));
  EXPECT_EQ(s["state"], Quoted("valid"));
  EXPECT_EQ(s["thumbprint"].size(), 42u);
  EXPECT_TRUE(s["days_left"] == "399" || s["days_left"] == "400") << s["days_left"];
  EXPECT_EQ(Json({"show", File("expired.pem")})["state"], Quoted("expired"));
  EXPECT_EQ(Json({"show", File("badsig.pem")})["state"], Quoted("bad_signature"));

  // The organisation: set once (changed), again (unchanged); a certificate
  // created afterwards carries it.
  auto o = Json({"organization", "Example Works"});
  EXPECT_EQ(o["changed"], "true");
  EXPECT_EQ(o["organization"], Quoted("Example Works"));
  EXPECT_EQ(Json({"organization", "Example Works"})["changed"], "false");
  EXPECT_EQ(Json({"organization"})["organization"], Quoted("Example Works"));
  ASSERT_EQ(Tool({"generate", "varnholt"}).status, 0);
  auto made = Json({"show", sandbox_.ProfileDir() + "CertificateStore/Varnholt/certs/Varnholt.PEM"});
  EXPECT_NE(made["subject"].find("O=Example Works"), std::string::npos) << made["subject"];
}

}  // namespace
