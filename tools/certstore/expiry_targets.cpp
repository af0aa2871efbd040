// A store's look comes from the library's verification of the instance
// and its certificate's origin; an OPC UA instance's from its certificate
// file and whether the key provider holds its key.
#include "expiry_targets.h"

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "descriptors/certificate.h"
#include "platform/secure.h"
#include "platform/growable_buffer.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/key_pair.h"
#include "session.h"
#include "store_lookup.h"
#include "store/ca_issued.h"
#include "store/certificate_check.h"
#include "store/context.h"
#include "store/feature_list.h"
#include "store/verification.h"
#include "ua/ua_cert_instance.h"

namespace certstore {

namespace {

// Origin and issuer do not depend on the summary, so they are set even when it cannot be read and
// the dates stay unset.
void Describe(const tovssl::CCertificate& certificate, Look& look) {
  look.origin = OriginName(certificate);
  if (look.origin == "CA-issued") look.issuer = certificate.GetIssuerRaw().str();
  tovcert::CCertificate summary;
  if (!summary.InitializeFromCert(certificate)) return;
  look.thumbprint = summary.Thumbprint.str();
  look.validFrom = summary.StartDate.ToString().str();
  look.validUntil = summary.ExpirationDate.ToString().str();
  const std::int64_t until = summary.ExpirationDate.GetUnixSeconds();
  // Both ends are kept as Unix seconds beside their text, so that callers can calculate with them
  // without parsing.
  look.notBefore = summary.StartDate.GetUnixSeconds();
  look.notAfter = until;
  look.secondsLeft = until - static_cast<std::int64_t>(std::time(nullptr));
  look.daysLeft = DaysLeft(until);
}

}  // namespace

// For a store, lookOnly goes to both the context and the password callback, so the two agree on
// how the instance is opened. The OPC UA branch does not use it.
Look LookAt(const Target& target, bool lookOnly) {
  Look look;
  tovssl::CCertificate certificate;
  if (target.feature) {
    const tovcert::store::ContextHandle context = Context(*target.feature, target.index, lookOnly);
    tovwin::CString text;
    look.state = StateName(tovcert::store::CheckInstanceCertificate(context, text, Passwords(lookOnly)));
    if (tovcert::store::GetInstanceCertificateOrigin(context, &certificate) != tovcert::store::CertificateOrigin::kNone)
      Describe(certificate, look);
    return look;
  }
  const tovcert::ua::CUACertInstance instance(target.uaName.c_str());
  // Comes before the import, because an import that fails is reported as a missing certificate,
  // whatever the cause.
  CheckUADirectories(instance);
  if (!certificate.Import(instance.CertificateFileSpec.c_str())) return look;
  // Described before the state is worked out, so a certificate with a lost or wrong key still
  // shows its origin and dates.
  Describe(certificate, look);
  look.state = UAInstanceState(instance, certificate);
  return look;
}

// The first fault found decides the answer: an absent key, then a fault of the certificate itself,
// then a key that does not belong to it.
std::string UAInstanceState(const tovcert::ua::CUACertInstance& instance, const tovssl::CCertificate& certificate) {
  // A certificate whose key is not stored (or does not open) is of no use,
  // as a store's certificate without its key.
  CGrowableBuffer bytes;  // wiped when released
  if (libsecure::keyutils::LoadPrivateKey(instance.KeyName.c_str(), bytes) != libsecure::KeyPresence::kPresent)
    return "missing";
  const tovcert::store::VerifyStatus status = tovcert::store::CheckCertificate(certificate);
  // A certificate that is not yet valid goes on to the key tests, so that a wrong key is reported
  // now and not when its validity begins. Its own state is returned only if the key matches.
  if (status != tovcert::store::VerifyStatus::kPassed && status != tovcert::store::VerifyStatus::kNotYetValid)
    return StateName(status);
  tovssl::CKeyPair keyPair;
  // Bytes that are stored but do not parse as a key count as no key at all.
  if (!keyPair.BinToPk(bytes)) return "missing";
  if (!tovssl::IsCertificateForKey(certificate, keyPair)) return "key mismatch";
  return StateName(status);
}

void UaOption(CLI::App& command, TargetArgs& args, const char* what) {
  // One name per --ua, so that a FEATURE after it stays FEATURE.
  command.add_option("--ua", args.uaNames, what)->type_name("NAME")->allow_extra_args(false);
}

// Checks the arguments while it builds the list, so a wrong name or index is found before a caller
// looks at a certificate.
std::vector<Target> Targets(const TargetArgs& args) {
  std::set<std::uint32_t> excluded;
  // Compared by Id after resolving, so an exclusion holds however the feature was written on the
  // command line.
  for (const std::string& name : args.excluded) excluded.insert(ResolveFeature(name)->Id);
  if (args.index && args.feature.empty()) Usage("--index needs FEATURE: the index of which store feature's instance");
  std::vector<FeatureRef> features;
  if (!args.feature.empty()) {
    features.push_back(ResolveFeature(args.feature));
    if (!features.front()->SupportsInstanceCertificate)
      Failed("store feature " + features.front()->Name.str() + " holds a trust store only (no instance certificate)");
  } else {
    tovcert::store::FeatureList installed;
    tovcert::store::GetFeatures(installed);
    features.assign(installed.begin(), installed.end());
  }
  std::vector<Target> targets;
  // The index needs FEATURE, as checked above, so the list has exactly one entry here and front()
  // is the feature meant.
  if (args.index) CheckIndex(*features.front(), *args.index);
  for (const FeatureRef& feature : features) {
    // Exclusion also applies to a feature asked for by name: naming and excluding the same one
    // leaves no store targets.
    if (!feature->SupportsInstanceCertificate || excluded.count(feature->Id) != 0) continue;
    for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i)
      if (!args.index || *args.index == i) targets.push_back({feature, i, "", StoreLabel(*feature, i)});
  }
  // A copy, since args is const and the names found on the machine may be added. Those given with
  // --ua stay in front, and the set below drops the repeats that the two sources share.
  std::vector<std::string> uaNames = args.uaNames;
  if (args.allUa) {
    const std::vector<std::string> all = UAInstanceNames();
    uaNames.insert(uaNames.end(), all.begin(), all.end());
  }
  std::set<std::string> seen;
  for (const std::string& name : uaNames) {
    CheckUAName(name);
    if (!seen.insert(name).second) continue;
    targets.push_back({nullptr, 0, name, "OPC UA \"" + name + "\""});
  }
  return targets;
}

// Null marks what does not apply to this kind of target, so the keys are the same for both.
nlohmann::json TargetJson(const Target& target) {
  nlohmann::json j;
  j["store"] = target.label;
  j["feature"] = target.feature ? nlohmann::json(target.feature->Name.str()) : nlohmann::json(nullptr);
  j["index"] = target.feature ? nlohmann::json(target.index) : nlohmann::json(nullptr);
  j["ua_instance"] = target.feature ? nlohmann::json(nullptr) : nlohmann::json(target.uaName);
  return j;
}

nlohmann::json OrNull(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

// Expired is decided by the seconds, not by the days, and "0 days left" means that less than a
// full day remains.
std::string DaysText(const Look& look) {
  if (!look.daysLeft) return "";
  const std::int64_t days = *look.daysLeft;
  if (look.secondsLeft && *look.secondsLeft < 0) {
    // Whole days since the end, as a person counts them (days left is
    // rounded down, so one second past the end is already -1).
    const std::int64_t ago = -*look.secondsLeft / 86400;
    // With 90000 seconds past the end the division gives 1, "expired 1 day ago"; anything under
    // 86400 gives 0 and is worded here.
    if (ago == 0) return "expired less than a day ago";
    return "expired " + std::to_string(ago) + (ago == 1 ? " day ago" : " days ago");
  }
  return std::to_string(days) + (days == 1 ? " day left" : " days left");
}

}  // namespace certstore
