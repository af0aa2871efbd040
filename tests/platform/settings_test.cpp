// Where the platform says things live and what it says the product is
// called, for each way the environment can set them.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/resource_dll.h"
#include "platform/settings_internal.h"
#include "platform/util.h"
#include "tests/support/sandbox.h"

namespace {

using Environment = std::vector<std::pair<const char*, const char*>>;

// A null value removes the variable while an empty string sets it to empty, so a case can test the
// two states separately. Pairs are applied in order, so the last one for a name wins.
void Apply(const Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      // The final 1 makes setenv replace a value that is already there; with 0 a case would keep
      // the value left by the case before it.
      setenv(name, value, 1);
    }
  }
}

// The three directories, as the platform reports them now.
std::vector<std::string> Directories() {
  // The order is fixed: the tests compare the whole vector with their expected lists and pick out
  // elements 0 and 2 by index.
  return {tovutil::GetSharedAppProfileDir(true).str(), tovplatform::GetAppDir().str(),
          tovplatform::settings::RegistryDir()};
}

// parent_path drops the slash along with the file name, so it is put back: /build/tests/run
// becomes /build/tests/, the form in which the platform reports directories.
std::string ExecutableDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

TEST(SettingsTest, DirectoriesFollowTheRootAndTheirOwnSettings) {
  testing_support::Sandbox sandbox;
  const std::string root = sandbox.Root();
  // Cuts one character, so it relies on Root() ending in a slash: /tmp/box/ gives /tmp/box.
  const std::string bare_root = root.substr(0, root.size() - 1);
  struct Case {
    const char* what;
    // Holds bare pointers, so the strings behind them must outlive the cases. bare_root does,
    // being declared earlier in the test.
    Environment environment;
    std::vector<std::string> expected;  // profile, app, registry
  };
  const std::vector<std::string> below_root{root + "profile/", root + "app/", root + "registry/"};
  const Case cases[] = {
      {"below the sandbox root", {}, below_root},
      {"a root without its trailing slash", {{"TOV_ROOT", bare_root.c_str()}}, below_root},
      {"each directory's own setting wins",
       {{"TOV_SHARED_PROFILE_DIR", "/srv/profile"}, {"TOV_APP_DIR", "/opt/app/"}, {"TOV_REGISTRY_DIR", "/etc/reg"}},
       {"/srv/profile/", "/opt/app/", "/etc/reg/"}},
      {"an empty setting counts as unset",
       {{"TOV_SHARED_PROFILE_DIR", ""}, {"TOV_APP_DIR", ""}, {"TOV_REGISTRY_DIR", ""}},
       below_root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one process, so root and settings are put back first. Otherwise the
    // slashless root of the second case would still be in force in the third.
    setenv("TOV_ROOT", root.c_str(), 1);
    Apply({{"TOV_SHARED_PROFILE_DIR", nullptr}, {"TOV_APP_DIR", nullptr}, {"TOV_REGISTRY_DIR", nullptr}});
    Apply(c.environment);  // read at each call: no restart needed
    EXPECT_EQ(Directories(), c.expected);
    const std::string profile = c.expected[0];
    // With false the same directory comes back without its trailing slash: /srv/profile/ is
    // expected as /srv/profile.
    EXPECT_EQ(tovutil::GetSharedAppProfileDir(false).str(), profile.substr(0, profile.size() - 1));
  }
}

TEST(SettingsTest, WithoutARootTheSystemOrPerUserDefaultsApply) {
  testing_support::Sandbox sandbox;
  // While a root is set the directories are found below it and the defaults are not reached. The
  // children forked below inherit this removal.
  unsetenv("TOV_ROOT");
  if (geteuid() == 0) {
    // The app directory has no fixed default path: it is expected to be the directory of the
    // running binary.
    EXPECT_EQ(Directories(), (std::vector<std::string>{"/var/lib/example-server/", ExecutableDir(),
                                                       "/etc/example-server/"}));
  }

  // The per-user defaults, in a process that is not root (CI runs as root).
  struct Case {
    const char* what;
    Environment environment;
    std::string profile, registry;
  };
  // Settings are given with and without a trailing slash, and the result must have exactly one
  // either way. In the second case an unset and an empty XDG variable both fall back to HOME.
  const Case cases[] = {
      {"the XDG directories", {{"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/config/"}, {"HOME", "/h"}},
       "/x/data/example-server/", "/x/config/example-server/"},
      {"below the home directory", {{"XDG_DATA_HOME", nullptr}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/h/"}},
       "/h/.local/share/example-server/", "/h/.config/example-server/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    // A child per case keeps the changed environment and the dropped user out of the parent, which
    // could not get root back for the next case.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(result[0]);
      // The group has to go first, because after setuid the process no longer has the right to
      // change it. Exit code 3 reports that this failed, 4 a short write.
      if (geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      Apply(c.environment);
      const std::string answer = Directories()[0] + "\n" + Directories()[2];
      ::_exit(::write(result[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 4);
    }
    ::close(result[1]);
    std::string answer;
    char chunk[512];
    // A read may return part of the answer, so it is gathered until end of file. That comes only
    // once every write end is closed, which is why the parent closes its own copy before reading.
    for (ssize_t n; (n = ::read(result[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    ::close(result[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw status is printed on failure, with the exit code in its second byte: a child that
    // left with 3 shows as 768.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, c.profile + "\n" + c.registry);
  }
}

TEST(SettingsTest, ProductNamesHaveDefaultsAndSettings) {
  testing_support::Sandbox sandbox;
  // Asks again at every call, so the comparisons after Apply fail if the resource object holds on
  // to values it read earlier.
  const auto names = [] {
    const CResourceDLL& resources = CResourceDLL::GetInstance();
    return std::vector<std::string>{resources.GetCompanyName().str(),
                                    resources.GetVersionIndependentProductName().str(),
                                    resources.GetPROGID().str(), tovutil::GetAppVersion().str()};
  };
  const std::vector<std::string> defaults{"Example Company", "Example Server", "Example.Server",
                                          LIBCERT_PROJECT_VERSION};
  // Holds only if the four variables are unset or empty when the test starts.
  EXPECT_EQ(names(), defaults);
  Apply({{"TOV_COMPANY_NAME", "Acme Ltd"}, {"TOV_PRODUCT_NAME", "Data Server"}, {"TOV_PROGID", "Acme.Data"},
         {"TOV_APP_VERSION", "7.2"}});
  EXPECT_EQ(names(), (std::vector<std::string>{"Acme Ltd", "Data Server", "Acme.Data", "7.2"}));
  Apply({{"TOV_COMPANY_NAME", ""}, {"TOV_PRODUCT_NAME", ""}, {"TOV_PROGID", ""}, {"TOV_APP_VERSION", ""}});
  EXPECT_EQ(names(), defaults);
}

// The lock wait is whole seconds; anything else is the default, never a
// wait of its own making (a negative or partly numeric value included).
TEST(SettingsTest, LockWaitIsWholeSecondsOrTheDefault) {
  testing_support::Sandbox sandbox;
  struct Case {
    const char* value;  // nullptr: unset
    int seconds;
  };
  // Zero is a valid wait, not a missing one, and leading zeros are still decimal. A number that is
  // merely too large is capped at 86400, one day, whereas one too long for a 64-bit integer counts
  // as unreadable and gives 60.
  const Case cases[] = {
      {nullptr, 60}, {"", 60},   {"0", 0},     {"1", 1},    {"007", 7},          {"600", 600},
      {"-1", 60},    {"5s", 60}, {" 5", 60},   {"1.5", 60}, {"99999999", 86400}, {"999999999999999999999", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    Apply({{"TOV_LOCK_WAIT_SECONDS", c.value}});
    EXPECT_EQ(tovplatform::settings::LockWaitSeconds(), c.seconds);
  }
}

}  // namespace
