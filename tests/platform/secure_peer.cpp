// A second process for the key provider's tests: prints the instance
// password of a feature ("password <id>") or whether a key is installed
// ("installed <name>"), for the calling test to compare.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/secure.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "password") == 0) {
    libsecure::CPassword password;
    libsecure::GetKeyProvider()->RetrieveInstancePassword(
        static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)), password);
    tovwin::CString text;
    password.GetPlainText(text);
    std::printf("%s", text.c_str());
    text.Wipe();
    return 0;
  }
  if (std::strcmp(argv[1], "installed") == 0) {
    std::printf("%s", libsecure::keyutils::IsPrivateKeyInstalled(argv[2]) ? "yes" : "no");
    return 0;
  }
  return 2;
}
