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

// ua list names the instances of the machine with their state; a
// certificate beside another instance's key is a key mismatch in ua show,
// ua list and check alike.
TEST_F(Certstore, OpcUaListAndAKeyThatIsNotTheCertificates) {
  EXPECT_EQ(Tool({"ua", "list"}).out, "No OPC UA instance is on this machine.\n");
  EXPECT_EQ(Json({"ua", "list"})["instances.<length>"], "0");
  for (const char* name : {"Main Site", "Backup", "Gone"}) ASSERT_EQ(Tool({"ua", "create", name}).status, 0);
  ASSERT_EQ(Tool({"ua", "remove", "Gone", "-y"}).status, 0);
  EXPECT_FALSE(Json({"ua", "list"})["instances.<length>"] == "3");
  auto unquoted = [](std::string text) { return text.substr(1, text.size() - 2); };
  const std::string main = unquoted(Json({"ua", "show", "Main Site"})["paths.certificate"]);
  const std::string backup = unquoted(Json({"ua", "show", "Backup"})["paths.certificate"]);
  std::filesystem::copy_file(main, backup, std::filesystem::copy_options::overwrite_existing);

  auto list = Json({"ua", "list"});
  ASSERT_EQ(list["instances.<length>"], "2");
  EXPECT_EQ(list["instances.0.name"], Quoted("Backup"));
  EXPECT_EQ(list["instances.0.state"], Quoted("key mismatch"));
  EXPECT_EQ(list["instances.0.private_key"], Quoted("stored"));
  EXPECT_EQ(list["instances.1.name"], Quoted("Main Site"));
  EXPECT_EQ(list["instances.1.state"], Quoted("valid"));
  const tooltest::ToolResult table = Tool({"ua", "list"});
  EXPECT_NE(table.out.find("NAME"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("key mismatch"), std::string::npos) << table.out;

  auto shown = Json({"ua", "show", "Backup"});
  EXPECT_EQ(shown["state"], Quoted("key mismatch"));
  EXPECT_EQ(shown["certificate.state"], Quoted("valid"));  // the certificate alone is fine
  EXPECT_NE(Tool({"ua", "show", "Backup"}).out.find("state:        key mismatch"), std::string::npos);
  EXPECT_EQ(Json({"ua", "show", "Main Site"})["state"], Quoted("valid"));

  const tooltest::ToolResult checked = Tool({"check", "--all-ua"});
  EXPECT_EQ(checked.status, 2) << checked.out;
  EXPECT_EQ(checked.out.rfind("CERTSTORE CRITICAL - OPC UA \"Backup\" key mismatch", 0), 0u) << checked.out;
}

}  // namespace
