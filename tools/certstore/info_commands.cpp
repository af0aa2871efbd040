// certstore features, show FILE, organization [NAME]: what is installed,
// what a certificate file says, and the organisation new certificates
// carry.
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "session.h"
#include "store_lookup.h"
#include "descriptors/certificate.h"
#include "instance/cert_instance.h"
#include "instance/registered_organization.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"
#include "store/feature_list.h"

namespace certstore {

namespace {

// Backs three subcommands that share one shape: a Declare function binds command-line options to
// an argument struct, and a Run function takes that struct and the session. Each Run function
// reports twice, filling the session's JSON document and also giving the session text or a table,
// so a new value usually has to go in both places. Listing features and showing a file only read,
// while the organisation command writes first when a name is given and then reads the value back.
// The Command objects at the end tie each set together through Bind.
nlohmann::json FeatureJson(const tovcert::store::Feature& feature) {
  nlohmann::json instances = nlohmann::json::array();
  for (std::uint32_t i = 0; i < InstanceCount(feature); ++i)
    instances.push_back({{"index", i}, {"name", InstanceName(feature, i)}});
  // The key_storage words are looked up in Renamed when the document is published: "encrypted PEM"
  // becomes "encrypted_pem". A wording that is missing there would be printed unchanged.
  return {{"id", feature.Id},
          {"store", feature.Name.str()},
          {"friendly_name", feature.FriendlyName.str()},
          {"instances", instances},
          {"key_storage", feature.IsPrivateKeyEncrypted ? "encrypted PEM" : "plain PEM"},
          {"local", feature.IsLocal},
          {"instance_certificate", feature.SupportsInstanceCertificate}};
}

// Bind takes an argument type and a Declare function even for a command without options, so both
// exist here with nothing in them.
struct FeaturesArgs {};

void DeclareFeatures(CLI::App&, FeaturesArgs&) {}

int RunFeatures(Session& session, const FeaturesArgs&) {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows;
  for (const auto& feature : features) {
    list.push_back(FeatureJson(*feature));
    std::string instances;
    for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i) {
      const std::string name = InstanceName(*feature, i);
      // Instances named "A" and "" give "0 A, 1": the index is always shown, and the name follows
      // only when there is one.
      instances += (i == 0 ? "" : ", ") + std::to_string(i) + (name.empty() ? "" : " " + name);
    }
    rows.push_back({std::to_string(feature->Id), feature->Name.str(), feature->FriendlyName.str(),
                    instances, feature->IsPrivateKeyEncrypted ? "encrypted PEM" : "plain PEM",
                    feature->IsLocal ? "yes" : "no",
                    feature->SupportsInstanceCertificate ? "instance certificate" : "trust store only"});
  }
  // Set before the check for an empty list, so the document holds an empty array when nothing is
  // installed.
  session.doc()["features"] = list;
  if (rows.empty()) {
    session.Text("No store feature is installed (no feature module in the application directory).");
  } else {
    // The headings pair with the cells by position, so a new column must take the same place here
    // and in the row built above.
    session.Table({"ID", "STORE", "FRIENDLY NAME", "INSTANCES", "KEY STORAGE", "LOCAL", "HOLDS"}, rows);
  }
  return kExitOk;
}

// The separator depends on what has been joined so far: "a" and "b" give "a, b", and an empty list
// gives "".
std::string Join(const std::vector<tovwin::CString>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : ", ") + text.str();
  return joined;
}

struct ShowArgs {
  std::string file;
};

void DeclareShow(CLI::App& command, ShowArgs& args) {
  command.add_option("FILE", args.file, "The certificate file")->required();
}

int RunShow(Session& session, const ShowArgs& args) {
  RequireFile(args.file);
  tovssl::CCertificate certificate;
  if (!certificate.Import(args.file.c_str()))
    Failed(args.file + ": not a certificate (neither a PEM certificate nor DER)");
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  tovssl::certificateinfo_t general;
  certificate.GetGeneral(general);
  const nlohmann::json described = DescribeCertificate(certificate);

  nlohmann::json& doc = session.doc();
  // This replaces the whole document, so the keys below must be added after it.
  doc = described;
  doc["file"] = args.file;
  doc["uri"] = general.URI.str();
  nlohmann::json dns = nlohmann::json::array();
  for (const auto& name : general.DNSNames) dns.push_back(name.str());
  nlohmann::json ip = nlohmann::json::array();
  for (const auto& address : general.IPAddresses) ip.push_back(address.str());
  doc["dns_names"] = dns;
  doc["ip_addresses"] = ip;
  doc["comment"] = summary.GeneralExtraText.str();

  // A const JSON object cannot gain a missing key on access, so DescribeCertificate must supply
  // "state" here and "days_left" below.
  const std::string state = described["state"];
  session.Text("file:         " + args.file);
  session.Text("name:         " + summary.Name.str());
  session.Text("subject:      " + summary.SubjectRaw.str());
  session.Text("issuer:       " + summary.IssuerRaw.str());
  session.Text("origin:       " + OriginText(certificate));
  session.Text("thumbprint:   " + summary.Thumbprint.str());
  session.Text("valid from:   " + summary.StartDate.ToString().str());
  session.Text("valid until:  " + summary.ExpirationDate.ToString().str() + " (" +
               std::to_string(described["days_left"].get<std::int64_t>()) + " days left)");
  session.Text("URI:          " + general.URI.str());
  session.Text("DNS names:    " + Join(general.DNSNames));
  session.Text("IP addresses: " + Join(general.IPAddresses));
  session.Text("comment:      " + summary.GeneralExtraText.str());
  session.Text("state:        " + session.Paint(state, StateColour(state)));
  return kExitOk;
}

// An absent value means show only; a present one is registered first.
struct OrganizationArgs {
  std::optional<std::string> organization;
};

void DeclareOrganization(CLI::App& command, OrganizationArgs& args) {
  command.add_option("NAME", args.organization, "The organisation to register");
}

int RunOrganization(Session& session, const OrganizationArgs& args) {
  nlohmann::json& doc = session.doc();
  if (args.organization) {
    const tovcert::OrganizationResult result = tovcert::SetRegisteredOrganization(args.organization->c_str());
    switch (result) {
      // Neither this case nor kFailed has a break: both rely on Usage and Failed not returning, or
      // the run would go on to report "changed" as false.
      case tovcert::OrganizationResult::kRefused:
        Usage("organisation \"" + *args.organization + "\" refused: it must be 1 to " +
              std::to_string(tovcert::kRegisteredOrganizationMaxLength) +
              " bytes without control characters");
      case tovcert::OrganizationResult::kFailed:
        Failed("the organisation could not be written to the registry (\"hklm.ini\")");
      case tovcert::OrganizationResult::kUnchanged:
      case tovcert::OrganizationResult::kChanged:
        break;
    }
    // Set only when a name was given; registering the name already in place yields false.
    doc["changed"] = result == tovcert::OrganizationResult::kChanged;
  }
  // What certificates created from now on carry.
  const std::string organization = tovcert::CCertInstance::GetOrganization();
  // The value read back is reported, not the argument.
  doc["organization"] = organization;
  session.Text(organization);
  return kExitOk;
}

}  // namespace

// A namespace-level const is local to its file by default; extern lets other files refer to it.
// The empty first field makes main attach the command directly to the program instead of a group.
extern const Command kFeaturesCommand = {"", "features", "List the installed store features",
                                         Bind<FeaturesArgs, DeclareFeatures, RunFeatures>};
extern const Command kShowCommand = {"", "show", "Show the summary of a certificate file (PEM or DER)",
                                     Bind<ShowArgs, DeclareShow, RunShow>};
extern const Command kOrganizationCommand = {
    "", "organization", "Show the registered organisation that created certificates carry, or set it",
    Bind<OrganizationArgs, DeclareOrganization, RunOrganization>};

}  // namespace certstore
