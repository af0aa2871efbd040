/*
 * Answers each name by asking the platform's settings at every call, so nothing is cached here.
 */
#include "platform/resource_dll.h"

#include "platform/settings_internal.h"

CResourceDLL& CResourceDLL::GetInstance() {
  // Built on the first call; C++ makes that initialisation thread-safe.
  static CResourceDLL instance;
  return instance;
}

tovwin::CString CResourceDLL::GetCompanyName() const {
  return tovwin::CString(tovplatform::settings::CompanyName());
}

tovwin::CString CResourceDLL::GetVersionIndependentProductName() const {
  return tovwin::CString(tovplatform::settings::ProductName());
}

tovwin::CString CResourceDLL::GetPROGID() const {
  return tovwin::CString(tovplatform::settings::ProgId());
}
