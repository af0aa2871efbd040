/*
 * Works out the product's directories, names and wait times from environment variables, falling
 * back to fixed defaults or to facts about the user and host. Directories pass through one ordered
 * list of sources, while names and numbers have simpler readers of their own. Nothing is kept
 * between calls, so no other thread may change the environment while one of these functions reads
 * it.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "platform/settings_internal.h"

#ifndef TOV_PROJECT_VERSION
#error "TOV_PROJECT_VERSION must be defined by the build"
#endif

namespace tovplatform::settings {

namespace {

// The value of an environment variable, or empty when it is unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// An empty `dir` becomes "/", and a path that already ends in a slash is unchanged, so calls can
// be nested.
std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

bool IsRoot() { return geteuid() == 0; }

std::string Home() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r returns 0 with a null `result` when the user has no entry, so both are checked. The
  // strings in `pw` point into `buffer`; the return copies them out before it goes.
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "/tmp";
}

// A directory setting: the variable itself, else below TOV_ROOT, else the
// system default for root or the per-user default for others.
std::string Directory(const char* variable, const char* below_root, const char* for_root,
                      const char* xdg_variable, const char* xdg_default) {
  std::string value = Env(variable);
  if (!value.empty()) return WithSlash(value);
  std::string root = Env("TOV_ROOT");
  // TOV_ROOT=/srv/t with "registry" gives /srv/t/registry/.
  if (!root.empty()) return WithSlash(WithSlash(root) + below_root);
  // Returned as it stands, so the literal passed in must already end with a slash.
  if (for_root != nullptr && IsRoot()) return for_root;
  std::string base = Env(xdg_variable);
  if (base.empty()) base = WithSlash(Home()) + xdg_default;
  // With HOME=/home/u and no XDG_CONFIG_HOME, an ordinary user's registry directory is
  // /home/u/.config/example-server/.
  return WithSlash(WithSlash(base) + "example-server");
}

std::string Named(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return (value == nullptr || *value == '\0') ? std::string(fallback) : std::string(value);
}

std::string ExecutableDir() {
  std::vector<char> buffer(4096);
  // readlink writes no terminating NUL, so the text is built from the length `n`.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "./";
  return DirectoryOf(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace

std::string SharedProfileDir() {
  return Directory("TOV_SHARED_PROFILE_DIR", "profile", "/var/lib/example-server/", "XDG_DATA_HOME",
                   ".local/share");
}

std::string AppDir() {
  std::string value = Env("TOV_APP_DIR");
  if (!value.empty()) return WithSlash(value);
  std::string root = Env("TOV_ROOT");
  if (!root.empty()) return WithSlash(WithSlash(root) + "app");
  return ExecutableDir();
}

std::string RegistryDir() {
  return Directory("TOV_REGISTRY_DIR", "registry", "/etc/example-server/", "XDG_CONFIG_HOME",
                   ".config");
}

std::string CompanyName() { return Named("TOV_COMPANY_NAME", "Example Company"); }
std::string ProductName() { return Named("TOV_PRODUCT_NAME", "Example Server"); }
std::string ProgId() { return Named("TOV_PROGID", "Example.Server"); }
std::string AppVersion() { return Named("TOV_APP_VERSION", TOV_PROJECT_VERSION); }

int Seconds(const char* variable, int fallback) {
  constexpr long kMostSeconds = 24L * 60 * 60;
  const std::string value = Env(variable);
  // Twelve digits fit a 64-bit long, so there std::stol cannot overflow: "999999999999" parses and
  // is then cut to 86400.
  if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  const long seconds = std::stol(value);
  return static_cast<int>(seconds > kMostSeconds ? kMostSeconds : seconds);
}

int LockWaitSeconds() { return Seconds("TOV_LOCK_WAIT_SECONDS", kDefaultLockWaitSeconds); }

std::string ComputerName() {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string CurrentUser() {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_name != nullptr) {
    return result->pw_name;
  }
  return std::to_string(geteuid());
}

}  // namespace tovplatform::settings
