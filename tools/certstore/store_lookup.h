// Finding what a subcommand works on: the installed store feature that the
// user names, its instances and the labels they go by, the names of OPC UA
// instances, and the files the user offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/feature.h"

namespace certstore {

using FeatureRef = std::shared_ptr<const tovcert::store::Feature>;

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

// StoreLabel names one store instance in progress lines and tables: the
// store name, with "[index name]" for features with several instances.
std::string StoreLabel(const tovcert::store::Feature& feature, std::uint32_t index);

// CheckUAName refuses (usage error) a name that cannot safely name an OPC
// UA instance.
void CheckUAName(const std::string& name);

// RequireFile fails with a clear line when `path` is missing or not a
// regular file.
void RequireFile(const std::string& path);

}  // namespace certstore
