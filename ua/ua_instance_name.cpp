// Judging OPC UA instance names.
#include "ua/ua_instance_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ua/ua_cert_instance.h"

namespace tovcert::ua {

UAInstanceNameCheck CheckUAInstanceName(const char* name, tovwin::CString& existing) {
  existing.Empty();
  const tovwin::CString wanted(name);
  if (wanted.IsEmpty()) return UAInstanceNameCheck::kEmpty;
  for (char c : wanted.view()) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
    // character; unsigned it is 195.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return UAInstanceNameCheck::kSeparator;
    if (byte < 0x20 || byte == 0x7F) return UAInstanceNameCheck::kControl;
  }
  // "a..b" is refused and "a.b" passes; "../a" has already ended as kSeparator.
  if (wanted == "." || wanted.view().find("..") != std::string_view::npos) return UAInstanceNameCheck::kDotName;

  const std::string root = CUACertInstance::GetProfileDir();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
  if (!dir) return UAInstanceNameCheck::kAcceptable;
  while (const dirent* entry = ::readdir(dir.get())) {
    const tovwin::CString folder(entry->d_name);
    // An exact match is skipped, not accepted at once: with "Line" and "LINE" both there, "Line"
    // still conflicts with "LINE".
    if (folder == wanted || folder.CompareNoCase(wanted) != 0) continue;
    struct stat info {};
    // lstat does not follow links, so a link to a folder is no conflict. The joined path relies on
    // a root ending in '/'.
    if (::lstat((root + entry->d_name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    existing = folder;
    return UAInstanceNameCheck::kCaseConflict;
  }
  return UAInstanceNameCheck::kAcceptable;
}

}  // namespace tovcert::ua
