// Finding what a subcommand works on: the installed store feature that the
// user names, its instances and the labels they go by, the names of OPC UA
// instances, and the files the user offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/secure.h"
#include "store/context.h"
#include "store/feature.h"
#include "store/generation.h"
#include "store/store_directory.h"
#include "ua/ua_cert_instance.h"

namespace CLI {
class App;
class Option;
}

namespace certstore {

using FeatureRef = std::shared_ptr<const tovcert::store::Feature>;

// Installed is the installed store features, in the library's order.
std::vector<FeatureRef> Installed();

// ResolveFeature finds the installed store feature that `text` names by
// id, store name or friendly name, ignoring case. Unknown: a usage error
// that lists the installed features.
FeatureRef ResolveFeature(const std::string& text);
// InstanceCount is the number of instance certificates of `feature` (1
// when it names none).
std::uint32_t InstanceCount(const tovcert::store::Feature& feature);
// InstanceName is the friendly name of instance `index`, or "".
std::string InstanceName(const tovcert::store::Feature& feature, std::uint32_t index);
// CheckIndex refuses an index past the feature's instances (usage error).
void CheckIndex(const tovcert::store::Feature& feature, std::uint32_t index);

// StoreArgs are the arguments that name one store instance: FEATURE and
// --index. The argument structs of single-store subcommands extend it.
struct StoreArgs {
  std::string feature;
  std::uint32_t index = 0;
};
// FeatureArgument declares FEATURE (required) and --index.
void FeatureArgument(CLI::App& command, StoreArgs& args);
// OptionalFeatureArgument declares FEATURE as an argument `command` may
// leave out, bound to `feature` and described by `help`. Left out it
// stands for every store feature; given as an empty word it is bad usage,
// so that a script's empty variable never widens a command to every store.
CLI::Option* OptionalFeatureArgument(CLI::App& command, std::string& feature, const std::string& help);
// InstanceFeature is the feature a single-store subcommand works on
// (FEATURE, --index): an unknown feature or index is a usage error, a
// store without an instance certificate fails (exit status 1).
FeatureRef InstanceFeature(const StoreArgs& args);

// Context is the context of store instance `index` of `feature`. Fails
// (exit status 1) when the library gives none: with DirectoryRefusal's
// line when a directory of the store is refused, with "store feature ...
// is not installed" otherwise; and with CheckRegistryDirectory's line.
// With `lookOnly` (a dry run) it is the library's OpenContext: nothing is
// laid out or recovered on disk.
tovcert::store::ContextHandle Context(const tovcert::store::Feature& feature, std::uint32_t index,
                                      bool lookOnly = false);

// DirectoryRefusal is the one line for a directory the library refuses:
// the path, the rule it breaks and how to mend it ("... is writable by
// group or others; chmod go-w it").
std::string DirectoryRefusal(const tovcert::store::DirectoryCheck& check);
// CheckRegistryDirectory fails (exit status 1) with DirectoryRefusal's
// line when the registry directory, where the key provider's secret and
// the stored keys lie, is someone else's or writable by others: the
// library then reads nothing there, and every key it holds would look
// missing.
void CheckRegistryDirectory();
// CheckUADirectories fails the same way when the OPC UA root, the
// instance's folder or its certificate directory is refused, or the
// registry directory (which holds the instance's key) is.
void CheckUADirectories(const tovcert::ua::CUACertInstance& instance);

// kPasswords is where the store commands have the passwords of encrypted
// store keys come from: the library's key provider.
inline const tovcert::store::RetrieveInstancePasswordCb kPasswords =
    tovcert::store::DefaultRetrieveInstancePasswordCb;
// kLookPasswords is kPasswords for a dry run: the same passwords, but a
// missing machine secret is not created for them.
inline const tovcert::store::RetrieveInstancePasswordCb kLookPasswords =
    libsecure::keyutils::RetrieveExistingInstancePassword;
// Passwords is kLookPasswords when `lookOnly`, else kPasswords.
inline const tovcert::store::RetrieveInstancePasswordCb& Passwords(bool lookOnly) {
  return lookOnly ? kLookPasswords : kPasswords;
}

// StoreLabel names one store instance in progress lines and tables: the
// store name, with "[index name]" for features with several instances.
std::string StoreLabel(const tovcert::store::Feature& feature, std::uint32_t index);

// CheckUAName refuses (usage error) a name that cannot safely name an OPC
// UA instance.
void CheckUAName(const std::string& name);

// UAInstanceNames is the OPC UA instances on this machine, sorted: every
// directory below the OPC UA root whose name can name an instance and that
// holds the instance's certificate file, or whose instance has a key in
// the key provider. Entries that are links are not followed.
std::vector<std::string> UAInstanceNames();

// RequireFile fails (exit status 1) with a clear line when `path` is
// missing, not a regular file, cannot be read, or is larger than any
// file the toolkit reads (tovssl::kMaxInputSize).
void RequireFile(const std::string& path);

}  // namespace certstore
