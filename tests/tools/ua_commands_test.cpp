// certstore ua create, show, remove as their users run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "tests/tools/certstore_fixture.h"

namespace {

using tooltest::Certstore;
using tooltest::Quoted;

TEST_F(Certstore, OpcUaInstances) {
  auto created = Json({"ua", "create", "Main Site"});
  EXPECT_EQ(created["changed"], "true");
  EXPECT_EQ(created["certificate.state"], Quoted("valid"));
  EXPECT_EQ(created["private_key"], Quoted("stored"));
  EXPECT_NE(created["uri"].find("UA%20Main%20Site"), std::string::npos);
  auto again = Json({"ua", "create", "Main Site"});
  EXPECT_EQ(again["changed"], "false");
  EXPECT_EQ(again["certificate.thumbprint"], created["certificate.thumbprint"]);
  EXPECT_EQ(Json({"ua", "show", "Main Site"})["certificate.name"], Quoted("Example Server/UA Main Site"));
  Cases({
               {{"ua", "create", "main site"}, 2, "differs only in case from the existing instance \"Main Site\""},
               {{"ua", "remove", "MAIN SITE", "--yes"}, 2, "differs only in case"},
               {{"ua", "create", "a/b"}, 2, "'/'"},
               {{"ua", "create", "a\\b"}, 2, "backslash"},
               {{"ua", "create", ".."}, 2, "\"..\""},
               {{"ua", "create", "x..y"}, 2, "\"..\""},
               {{"ua", "create", "tab\there"}, 2, "control character"},
               {{"ua", "create", ""}, 2, "empty"},
               {{"ua", "show", "Other Site"}, 1, "no OPC UA instance \"Other Site\""},
               {{"ua", "remove", "Main Site"}, 2, "--yes"},
               // Names the certificate or the file system cannot hold say so.
               {{"ua", "create", "Ünïcode Sité"}, 2, "UA%20Ünïcode%20Sité holds characters outside ASCII"},
               {{"ua", "create", std::string(300, 'x')}, 2, "too long for a file name (322 bytes"},
               {{"ua", "create", std::string(240, 'x')}, 2, "too long for a file name (262 bytes"},
           });
  // The refused names left nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox_.ProfileDir() + "UA"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(Json({"ua", "remove", "Main Site", "--yes"})["changed"], "true");
  EXPECT_EQ(Json({"ua", "remove", "Main Site", "--yes"})["changed"], "false");
  Cases({{{"ua", "show", "Main Site"}, 1, "no OPC UA instance"}});
}

}  // namespace
