// certstore show FILE: the summary of every certificate of a file, PEM,
// DER or a PKCS#7 chain ("-": standard input); show --store FEATURE
// [--index N]: that of a store's certificate, with the store's state
// (which takes its key into account).
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "certificate_description.h"
#include "command.h"
#include "file_argument.h"
#include "session.h"
#include "store_lookup.h"
#include "descriptors/certificate.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_file.h"
#include "platform/ssl/certificate_info.h"
#include "store/verification.h"

namespace certstore {

namespace {

std::string Join(const std::vector<tovwin::CString>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : ", ") + text.str();
  return joined;
}

struct ShowArgs {
  std::string file;
  std::string store;
  std::uint32_t index = 0;
};

void DeclareShow(CLI::App& command, ShowArgs& args) {
  command.add_option("FILE", args.file, "The certificate file (- for standard input)");
  command.add_option("--store", args.store, "A store's certificate instead of a file")->type_name("FEATURE");
  command.add_option("--index", args.index, "The instance of the store (default 0)")->type_name("N");
}

// Describe fills `doc` with the summary of one certificate and prints it.
// A store's state (`storeState`, when not empty) judges its certificate
// with its key; the certificate alone is judged as any file's.
void Describe(Session& session, const std::string& file, const tovssl::CCertificate& certificate,
              const std::string& storeState, nlohmann::json& doc) {
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  tovssl::certificateinfo_t general;
  certificate.GetGeneral(general);
  const nlohmann::json described = DescribeCertificate(certificate);

  doc = described;
  if (!storeState.empty()) {
    doc["certificate_state"] = described["state"];
    doc["state"] = storeState;
  }
  doc["file"] = file;
  doc["uri"] = general.URI.str();
  nlohmann::json dns = nlohmann::json::array();
  for (const auto& name : general.DNSNames) dns.push_back(name.str());
  nlohmann::json ip = nlohmann::json::array();
  for (const auto& address : general.IPAddresses) ip.push_back(address.str());
  doc["dns_names"] = dns;
  doc["ip_addresses"] = ip;
  doc["comment"] = summary.GeneralExtraText.str();

  const std::string state = doc["state"];
  session.Text("file:         " + file);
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
  session.Text("state:        ", state, StateColour(state));
}

int RunShow(Session& session, const ShowArgs& input) {
  if (input.file.empty() == input.store.empty()) Usage("show takes a FILE or --store FEATURE (one of them)");
  ShowArgs args = input;
  std::string storeState;
  std::string storeLabel;
  if (!args.store.empty()) {
    const FeatureRef feature = InstanceFeature({args.store, args.index});
    const tovcert::store::ContextHandle context = Context(*feature, args.index);
    tovwin::CString text;
    storeState = StateName(tovcert::store::CheckInstanceCertificate(context, text, kPasswords));
    args.file = context->GetInstanceCertificateFileSpec().str();
    storeLabel = StoreLabel(*feature, args.index);
    if (!tovplatform::FileExists(args.file.c_str())) Failed(storeLabel + ": no certificate (" + args.file + ")");
  }
  const InputFile file(args.file);
  RequireFile(file.path());
  std::vector<tovssl::CCertificate> certificates;
  switch (tovssl::ReadCertificateFile(file.path().c_str(), certificates)) {
    case tovssl::CertificateFileStatus::kRead:
      break;
    case tovssl::CertificateFileStatus::kDamaged:
      Failed(file.name() + ": damaged (some of its certificates do not decode)");
    default:
      Failed(file.name() + ": not a certificate (neither PEM, DER nor PKCS#7)");
  }
  nlohmann::json& doc = session.doc();
  if (certificates.size() == 1) {
    Describe(session, file.name(), certificates.front(), storeState, doc);
    doc["file"] = args.file;
    doc["store"] = storeLabel;  // null unless --store names one
    return kExitOk;
  }
  // Several: the document's own fields describe the first, as for a file
  // of one, and "certificates" lists them all.
  nlohmann::json all = nlohmann::json::array();
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    if (i > 0) session.Text("");
    session.Text("certificate " + std::to_string(i + 1) + " of " + std::to_string(certificates.size()));
    nlohmann::json one;
    // The store's state is that of its first certificate, with its key.
    Describe(session, file.name(), certificates[i], i == 0 ? storeState : std::string(), one);
    one["file"] = args.file;
    all.push_back(one);
  }
  doc = all.front();
  doc["certificates"] = all;
  doc["store"] = storeLabel;  // null unless --store names one
  return kExitOk;
}

}  // namespace

extern const Command kShowCommand = {"", "show", "Show the summary of every certificate of a file (PEM, DER or PKCS#7)",
                                     Bind<ShowArgs, DeclareShow, RunShow>};

}  // namespace certstore
