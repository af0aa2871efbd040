/*
 * Hands the application's settings to callers as CString values. Each function asks
 * tovplatform::settings anew and keeps nothing itself.
 */
#include "platform/util.h"

#include "platform/settings_internal.h"

namespace tovutil {

tovwin::CString GetAppVersion() { return tovwin::CString(tovplatform::settings::AppVersion()); }

tovwin::CString GetProductRegistryKey() {
  using namespace tovplatform::settings;
  return tovwin::CString("Software\\" + CompanyName() + "\\" + ProductName() + "\\" + AppVersion());
}

tovwin::CString GetComputerName() { return tovwin::CString(tovplatform::settings::ComputerName()); }

tovwin::CString GetSharedAppProfileDir(bool withSeparator) {
  std::string dir = tovplatform::settings::SharedProfileDir();
  // Counts on SharedProfileDir ending in a separator; the size check keeps a bare "/" whole and
  // pop_back off an empty string.
  if (!withSeparator && dir.size() > 1) dir.pop_back();
  return tovwin::CString(dir);
}

void GetCurrentUser(tovwin::CString& user) {
  user = tovwin::CString(tovplatform::settings::CurrentUser());
}

}  // namespace tovutil
