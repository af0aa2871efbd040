// CResourceDLL is the product resource provider: the names under which the
// product presents itself. Its values come from the platform's settings.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

class TOV_EXPORT CResourceDLL {
 public:
  // GetInstance is the process's provider.
  static CResourceDLL& GetInstance();

  tovwin::CString GetCompanyName() const;
  tovwin::CString GetVersionIndependentProductName() const;
  tovwin::CString GetPROGID() const;
};
