// tovutil: facts about the running product, machine and user, and the
// case-insensitive ordering of texts.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovutil {

// GetAppVersion is the application version, e.g. "1.0".
TOV_EXPORT tovwin::CString GetAppVersion();
// GetProductRegistryKey is the registry key below which the product keeps
// its keys and settings, "Software\{company}\{product}\{version}" (the
// names as the platform's settings give them now). The one place that
// spells it.
TOV_EXPORT tovwin::CString GetProductRegistryKey();
// GetComputerName is the host name.
TOV_EXPORT tovwin::CString GetComputerName();
// GetSharedAppProfileDir is the shared application profile directory,
// ending with '/' when `withSeparator` is true and without it otherwise.
// It creates nothing.
TOV_EXPORT tovwin::CString GetSharedAppProfileDir(bool withSeparator);
// GetCurrentUser fills `user` with the effective user's name.
TOV_EXPORT void GetCurrentUser(tovwin::CString& user);

// compare_no_case_t orders texts by CString::CompareNoCase: a before b when
// the comparison is negative.
struct TOV_EXPORT compare_no_case_t {
  bool operator()(const tovwin::CString& a, const tovwin::CString& b) const {
    return a.CompareNoCase(b) < 0;
  }
};

}  // namespace tovutil
