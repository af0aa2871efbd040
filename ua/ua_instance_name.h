// Which texts can name an OPC UA instance. The name becomes a directory
// below the OPC UA root and part of a registry key name ("UA {name}"); the
// registry ignores case and the file system does not, so two names that
// differ only in case would share one key while keeping two folders.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovcert::ua {

enum class UAInstanceNameCheck {
  kAcceptable,
  kEmpty,          // "" (or null)
  kSeparator,      // holds '/' or a backslash
  kDotName,        // is "." or holds ".."
  kControl,        // holds a control character (below 0x20, or 0x7F)
  kCaseConflict,   // an existing instance's folder has this name in another case
};

// CheckUAInstanceName judges `name` as the name of an OPC UA instance.
// The case test looks at the folders directly below the OPC UA root
// (CUACertInstance::GetProfileDir); on kCaseConflict `existing` is set to
// the folder's name, else it is emptied. A folder of exactly `name` is no
// conflict: it is that instance.
TOV_EXPORT UAInstanceNameCheck CheckUAInstanceName(const char* name, tovwin::CString& existing);

}  // namespace tovcert::ua
