// The certificates `renew` and `check` go by: every store instance with an
// instance certificate (of one feature, or of all) and the OPC UA
// instances named with --ua, and what each certificate is like now: its
// state, origin and the time left until its end of validity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store_lookup.h"

namespace CLI {
class App;
}
namespace tovssl {
class CCertificate;
}
namespace tovcert::ua {
class CUACertInstance;
}

namespace certstore {

// One certificate renew and check look at: an instance of a feature store,
// or an OPC UA instance named with --ua.
struct Target {
  FeatureRef feature;  // null for an OPC UA instance
  std::uint32_t index = 0;
  std::string uaName;
  std::string label;
};

// What a target's certificate is like right now.
struct Look {
  std::string state = "missing";   // a StateName: valid, not yet valid, expired, key mismatch, ...
  std::string origin;              // self-signed, CA-issued; "" without a certificate
  std::string issuer;              // of a CA-issued certificate
  std::string thumbprint;
  std::string validFrom;           // ISO 8601; "" without a certificate
  std::string validUntil;          // ISO 8601; "" without a certificate
  std::optional<std::int64_t> notBefore;  // Unix seconds of the start and the end of validity
  std::optional<std::int64_t> notAfter;
  std::optional<std::int64_t> secondsLeft;
  std::optional<std::int64_t> daysLeft;
};

// TargetArgs name what renew and check look at: FEATURE ("" for every
// store) with one of its instances (--index) or all, less the features
// excluded, and the OPC UA instances given with --ua, or all of them.
struct TargetArgs {
  std::string feature;
  std::optional<std::uint32_t> index;
  std::vector<std::string> excluded;
  std::vector<std::string> uaNames;
  bool allUa = false;
};

// UaOption declares --ua NAME (repeatable) on `command`, with `what` as
// its help text.
void UaOption(CLI::App& command, TargetArgs& args, const char* what);

// Targets are the stores with instance certificates of FEATURE (only
// instance --index when it is given, which needs FEATURE), or of every
// installed feature without one, less those of the excluded features; then
// the OPC UA instances named, and with allUa every one on the machine
// (UAInstanceNames), each once. An unknown feature or index, or a name
// that cannot name an OPC UA instance, is a usage error.
std::vector<Target> Targets(const TargetArgs& args);

// LookAt reads the target's certificate as it is now. A store's state is
// the library's verification of the instance; an OPC UA certificate whose
// key is not stored is "missing". With `lookOnly` (a dry run) nothing is
// laid out or recovered on disk while the store is read.
Look LookAt(const Target& target, bool lookOnly = false);

// UAInstanceState is the state of an OPC UA instance's certificate with
// its key, as a StateName: "missing" when the key provider holds no key
// for it that opens, "key mismatch" when the stored key is not the
// certificate's (decided after expiry and signature, as for a store),
// otherwise the certificate's own state.
std::string UAInstanceState(const tovcert::ua::CUACertInstance& instance, const tovssl::CCertificate& certificate);

// TargetJson is the target's names in the JSON document: "store" (its
// label), "feature", "index" and "ua_instance", null where they do not
// apply.
nlohmann::json TargetJson(const Target& target);

// OrNull is the value in JSON, or null when there is none (an empty text).
template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json OrNull(const std::string& text);

// DaysText says how long the certificate has left: "12 days left", or
// since when it has ended: "expired 3 days ago"; "" without a
// certificate.
std::string DaysText(const Look& look);

}  // namespace certstore
