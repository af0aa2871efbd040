// Lookups in the library's list of installed features; names match
// without regard to case, so that "varnholt" finds the store Varnholt.
#include "store_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "counted.h"
#include "number_check.h"
#include "session.h"
#include "platform/files.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/settings_internal.h"
#include "store/feature_list.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_instance_name.h"

namespace certstore {

namespace {

// Turns what the user typed into something a command can work on, and ends the command with Usage
// or Failed when it can't. For one store the path runs from the typed text to a feature, then to a
// checked index, then to an open context. Later steps rely on the earlier ones, since the context
// is opened by the feature's id and the index as given. Nothing is cached: each lookup asks the
// library for its feature list again. OPC UA instances take a separate path, by directory name
// instead of feature.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Builds the tail of the unknown-feature message, such as "installed: Alpha (1), Beta (2)", so
// that the user sees both spellings that ResolveFeature takes.
std::string InstalledList(const tovcert::store::FeatureList& features) {
  if (features.empty()) return "none are installed";
  std::string list = "installed:";
  for (std::size_t i = 0; i < features.size(); ++i) {
    list += (i == 0 ? " " : ", ");
    list += features[i]->Name.str() + " (" + std::to_string(features[i]->Id) + ")";
  }
  return list;
}

}  // namespace

std::vector<FeatureRef> Installed() {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  // The elements are shared pointers, so the features stay alive after the local list is gone.
  return {features.begin(), features.end()};
}

FeatureRef ResolveFeature(const std::string& text) {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  const std::string wanted = Lower(text);
  for (const auto& feature : features) {
    // The id is compared as decimal text, so "7" finds feature 7 but "07" does not. The first
    // match in the library's order wins, should one feature's friendly name equal another's store
    // name.
    if (std::to_string(feature->Id) == text || Lower(feature->Name.str()) == wanted ||
        Lower(feature->FriendlyName.str()) == wanted) {
      return feature;
    }
  }
  // Usage does not return, which is why no value follows it.
  Usage("unknown store feature \"" + text + "\"; " + InstalledList(features));
}

std::uint32_t InstanceCount(const tovcert::store::Feature& feature) {
  // A feature that names no instances still has one, at index 0. The result is thus at least 1,
  // and CheckIndex can subtract 1 from it without wrapping.
  return feature.InstanceCertificateFriendlyNames.empty()
             ? 1u
             : static_cast<std::uint32_t>(feature.InstanceCertificateFriendlyNames.size());
}

std::string InstanceName(const tovcert::store::Feature& feature, std::uint32_t index) {
  // The bound is the list of names, not InstanceCount: index 0 of a feature without names is valid
  // but has no name to read.
  if (index < feature.InstanceCertificateFriendlyNames.size())
    return feature.InstanceCertificateFriendlyNames[index].str();
  return "";
}

void CheckIndex(const tovcert::store::Feature& feature, std::uint32_t index) {
  const std::uint32_t count = InstanceCount(feature);
  // Indexes count from 0: with 3 instances, 0 to 2 pass and 3 is refused.
  if (index >= count) {
    Usage("store feature " + feature.Name.str() + " has " + Counted(count, "instance") +
          (count == 1 ? " (index 0)" : " (index 0 to " + std::to_string(count - 1) + ")") +
          ", not index " + std::to_string(index));
  }
}

tovcert::store::ContextHandle Context(const tovcert::store::Feature& feature, std::uint32_t index, bool lookOnly) {
  tovcert::store::DirectoryCheck refusal;
  tovcert::store::ContextHandle context = lookOnly ? tovcert::store::OpenContext(feature.Id, index, &refusal)
                                                   : tovcert::store::CreateContext(feature.Id, index, &refusal);
  // The refusal is looked at before the null context. The other way round, a directory with wrong
  // permissions could be reported as a store that is not installed.
  if (refusal.Refused()) Failed(DirectoryRefusal(refusal));
  if (!context) Failed("store feature " + feature.Name.str() + " is not installed");
  CheckRegistryDirectory();
  return context;
}

std::string DirectoryRefusal(const tovcert::store::DirectoryCheck& check) {
  using tovcert::store::DirectoryTrust;
  std::string mend;
  // Callers here pass only refused checks; for kTrusted the advice would stay empty and the line
  // would end in "; ".
  switch (check.trust) {
    case DirectoryTrust::kForeignOwner:
      mend = "chown it to " + tovplatform::settings::CurrentUser() + ", or run certstore as its owner";
      break;
    case DirectoryTrust::kWritableByOthers: mend = "chmod go-w it"; break;
    case DirectoryTrust::kUnusable: mend = "make it a directory this user can read"; break;
    case DirectoryTrust::kTrusted: break;
  }
  return check.path.str() + " " + tovcert::store::DirectoryTrustText(check.trust) + "; " + mend;
}

void CheckRegistryDirectory() {
  const std::string dir = tovplatform::settings::RegistryDir();
  // Only a foreign owner or foreign write access ends the command here. A missing or unusable
  // directory passes. Failed does not return, so the first two cases do not run on into the next.
  switch (tovplatform::CheckOwnDirectory(dir.c_str())) {
    case tovplatform::OwnDirectory::kForeignOwner:
      Failed(DirectoryRefusal({tovcert::store::DirectoryTrust::kForeignOwner, tovwin::CString(dir)}));
    case tovplatform::OwnDirectory::kWritableByOthers:
      Failed(DirectoryRefusal({tovcert::store::DirectoryTrust::kWritableByOthers, tovwin::CString(dir)}));
    case tovplatform::OwnDirectory::kTrusted:
    case tovplatform::OwnDirectory::kMissing:
    case tovplatform::OwnDirectory::kUnusable:
      break;
  }
}

void CheckUADirectories(const tovcert::ua::CUACertInstance& instance) {
  const tovcert::store::DirectoryCheck check = instance.CheckDirectories(false);
  // The instance's own directories are reported before the registry directory; only the first
  // refusal found is shown.
  if (check.Refused()) Failed(DirectoryRefusal(check));
  CheckRegistryDirectory();
}

std::string StoreLabel(const tovcert::store::Feature& feature, std::uint32_t index) {
  std::string label = feature.Name.str();
  // A lone instance at index 0 is just "Varnholt"; the second of two is "Varnholt [1 Backup]", or
  // "Varnholt [1]" without a name. An index above 0 is shown even if the feature counts one
  // instance.
  if (InstanceCount(feature) > 1 || index > 0) {
    label += " [" + std::to_string(index);
    const std::string name = InstanceName(feature, index);
    if (!name.empty()) label += " " + name;
    label += "]";
  }
  return label;
}

void FeatureArgument(CLI::App& command, StoreArgs& args) {
  // The options write into `args` when the command line is parsed, so it must outlive this call.
  command.add_option("FEATURE", args.feature, "Store feature: id, store name or friendly name")
      ->type_name("")
      ->required();
  // Parsing can only hold the number to the range of the 32-bit field. Whether the feature has
  // such an instance is known once it is resolved, so CheckIndex must follow.
  command.add_option("--index", args.index, "Instance index (default 0)")
      ->type_name("N")
      ->transform(WholeNumber(0, UINT32_MAX));
}

CLI::Option* OptionalFeatureArgument(CLI::App& command, std::string& feature, const std::string& help) {
  // The check runs only on a word that was given, so leaving FEATURE out passes and `feature`
  // keeps its value. An empty result from the check means the word is accepted.
  return command.add_option("FEATURE", feature, help)
      ->type_name("")
      ->check(
          [](const std::string& word) {
            return word.empty() ? std::string("an empty word names no store feature (leave FEATURE out for every store)")
                                : std::string();
          },
          "");
}

FeatureRef InstanceFeature(const StoreArgs& args) {
  FeatureRef feature = ResolveFeature(args.feature);
  // The index is checked before the certificate support, so a bad index is a usage error even for
  // a store that holds trust only.
  CheckIndex(*feature, args.index);
  if (!feature->SupportsInstanceCertificate)
    Failed("store feature " + feature->Name.str() + " holds a trust store only (no instance certificate)");
  return feature;
}

void CheckUAName(const std::string& name) {
  using tovcert::ua::UAInstanceNameCheck;
  tovwin::CString existing;
  const std::string quoted = "OPC UA instance name \"" + name + "\"";
  // Only kAcceptable returns; the other cases end in Usage. The message for a control character
  // leaves the name out, as quoting it would carry that character into the output. `existing` is
  // used only for a case conflict.
  switch (tovcert::ua::CheckUAInstanceName(name.c_str(), existing)) {
    case UAInstanceNameCheck::kAcceptable: return;
    case UAInstanceNameCheck::kEmpty: Usage("the OPC UA instance name is empty");
    case UAInstanceNameCheck::kSeparator: Usage(quoted + " holds '/' or a backslash");
    case UAInstanceNameCheck::kDotName: Usage(quoted + " is \".\" or holds \"..\"");
    case UAInstanceNameCheck::kControl: Usage("the OPC UA instance name holds a control character");
    case UAInstanceNameCheck::kCaseConflict:
      Usage(quoted + " differs only in case from the existing instance \"" + existing.str() +
            "\" (they would share one registry key)");
  }
}

std::vector<std::string> UAInstanceNames() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep a missing or unreadable root from throwing: the loop ends and the
  // names found so far are returned, none if the root did not open.
  for (fs::directory_iterator it(tovcert::ua::CUACertInstance::GetProfileDir(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statError;
    // is_directory follows links, so a link to a directory would pass without the second test. An
    // entry whose status cannot be read counts as no directory and is skipped.
    if (!it->is_directory(statError) || it->is_symlink(statError)) continue;
    const std::string name = it->path().filename().string();
    tovwin::CString existing;
    // The name is tested before an instance is built from it, so a stray directory with an unfit
    // name is passed over without an error.
    if (tovcert::ua::CheckUAInstanceName(name.c_str(), existing) != tovcert::ua::UAInstanceNameCheck::kAcceptable)
      continue;
    const tovcert::ua::CUACertInstance instance(name.c_str());
    // A removed instance leaves its directories behind; it is no instance.
    if (tovplatform::FileExists(instance.CertificateFileSpec.c_str()) ||
        libsecure::keyutils::FindPrivateKey(instance.KeyName) == libsecure::KeyPresence::kPresent)
      names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the output repeatable. It goes by byte value, so
  // "Zeta" comes before "alpha".
  std::sort(names.begin(), names.end());
  return names;
}

// The checks run from existence to kind, access and size, so a directory is named as such and not
// judged by its size. stat follows links, so a link to a regular file is accepted. A file of
// exactly the size limit still passes.
void RequireFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) Failed(path + ": no such file");
  if (!S_ISREG(info.st_mode)) Failed(path + ": not a regular file");
  if (::access(path.c_str(), R_OK) != 0) Failed(path + ": cannot be read");
  // The readers take no more than this; a larger file would only be
  // called "not a certificate".
  if (static_cast<std::uintmax_t>(info.st_size) > tovssl::kMaxInputSize)
    Failed(path + ": holds more than " + std::to_string(tovssl::kMaxInputSize >> 20) +
           " MiB, more than a certificate or key file may");
}

}  // namespace certstore
