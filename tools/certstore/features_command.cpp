// certstore features: the installed store features with their settings.
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "session.h"
#include "store_lookup.h"
#include "store/feature_list.h"

namespace certstore {

namespace {

// The instances' "index" is the number that --index takes, counted from 0.
nlohmann::json FeatureJson(const tovcert::store::Feature& feature) {
  nlohmann::json instances = nlohmann::json::array();
  for (std::uint32_t i = 0; i < InstanceCount(feature); ++i)
    instances.push_back({{"index", i}, {"name", InstanceName(feature, i)}});
  return {{"id", feature.Id},
          {"store", feature.Name.str()},
          {"friendly_name", feature.FriendlyName.str()},
          {"instances", instances},
          {"key_storage", feature.IsPrivateKeyEncrypted ? "encrypted PEM" : "plain PEM"},
          {"local", feature.IsLocal},
          {"instance_certificate", feature.SupportsInstanceCertificate}};
}

// Empty, because Bind takes an argument type and a declaring function for every command, also for
// one without options of its own.
struct FeaturesArgs {};

void DeclareFeatures(CLI::App&, FeaturesArgs&) {}

int RunFeatures(Session& session, const FeaturesArgs&) {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows;
  for (const auto& feature : features) {
    // Each feature is gathered twice in one pass, as an object for the JSON document and as a row
    // of text for the table.
    list.push_back(FeatureJson(*feature));
    std::string instances;
    for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i) {
      const std::string name = InstanceName(*feature, i);
      // Builds one cell such as "0, 1 Backup" for two instances of which only the second has a
      // name: the comma comes before every entry but the first, and the space only with a name.
      instances += (i == 0 ? "" : ", ") + std::to_string(i) + (name.empty() ? "" : " " + name);
    }
    // The cells follow the order of the headings given to session.Table below; a new column has to
    // be added in both places.
    rows.push_back({std::to_string(feature->Id), feature->Name.str(), feature->FriendlyName.str(),
                    instances, feature->IsPrivateKeyEncrypted ? "encrypted PEM" : "plain PEM",
                    feature->IsLocal ? "yes" : "no",
                    feature->SupportsInstanceCertificate ? "instance certificate" : "trust store only"});
  }
  // Set before the test for an empty list, so that the document holds "features" as an empty array
  // when nothing is installed. That case is no failure: the exit status is still kExitOk.
  session.doc()["features"] = list;
  if (rows.empty()) {
    session.Text("No store feature is installed (no feature module in the application directory).");
  } else {
    session.Table({"ID", "STORE", "FRIENDLY NAME", "INSTANCES", "KEY STORAGE", "LOCAL", "HOLDS"}, rows);
  }
  return kExitOk;
}

}  // namespace

extern const Command kFeaturesCommand = {"", "features", "List the installed store features",
                                         Bind<FeaturesArgs, DeclareFeatures, RunFeatures>,
                                         "certstore features\n"
                                         "certstore features --json"};

}  // namespace certstore
