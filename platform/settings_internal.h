// The platform's settings: where things live and what the product is
// called. Every value is read from the environment at each call, so a test
// or the command-line tool can change it between calls. Internal to the
// platform library and libcert's tools; not installed.
#pragma once

#include <string>

#include "platform/export.h"

namespace tovplatform::settings {

// Directories always end with '/'.
TOV_EXPORT std::string SharedProfileDir();  // TOV_SHARED_PROFILE_DIR
TOV_EXPORT std::string AppDir();            // TOV_APP_DIR
TOV_EXPORT std::string RegistryDir();       // TOV_REGISTRY_DIR
TOV_EXPORT std::string CompanyName();       // TOV_COMPANY_NAME
TOV_EXPORT std::string ProductName();       // TOV_PRODUCT_NAME
TOV_EXPORT std::string ProgId();            // TOV_PROGID
TOV_EXPORT std::string AppVersion();        // TOV_APP_VERSION
TOV_EXPORT std::string ComputerName();      // gethostname
TOV_EXPORT std::string CurrentUser();       // the effective user's name

// Seconds is a wait set by the environment variable `variable`: a whole
// number of seconds (digits only), 0 for not waiting at all, a value past
// a day taken as a day; `fallback` when unset or not such a number, so
// that "-1", "5s" or " 5" never give a wait nobody asked for.
TOV_EXPORT int Seconds(const char* variable, int fallback);

// LockWaitSeconds is how long a process waits for a lock another process
// holds (TOV_LOCK_WAIT_SECONDS, read as Seconds reads it;
// kDefaultLockWaitSeconds by default).
inline constexpr int kDefaultLockWaitSeconds = 60;
TOV_EXPORT int LockWaitSeconds();

}  // namespace tovplatform::settings
