// certstore show FILE: the summary of any certificate file, PEM or DER;
// show --store FEATURE [--index N]: that of a store's certificate, with
// the store's state (which takes its key into account).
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

int RunShow(Session& session, const ShowArgs& input) {
  if (input.file.empty() == input.store.empty()) Usage("show takes a FILE or --store FEATURE (one of them)");
  ShowArgs args = input;
  std::string storeState;
  if (!args.store.empty()) {
    const FeatureRef feature = InstanceFeature({args.store, args.index});
    const tovcert::store::ContextHandle context = Context(*feature, args.index);
    tovwin::CString text;
    storeState = StateName(tovcert::store::CheckInstanceCertificate(context, text, kPasswords));
    args.file = context->GetInstanceCertificateFileSpec().str();
    if (!tovplatform::FileExists(args.file.c_str()))
      Failed(StoreLabel(*feature, args.index) + ": no certificate (" + args.file + ")");
    session.doc()["store"] = StoreLabel(*feature, args.index);
  }
  const InputFile file(args.file);
  RequireFile(file.path());
  tovssl::CCertificate certificate;
  if (!certificate.Import(file.path().c_str()))
    Failed(file.name() + ": not a certificate (neither a PEM certificate nor DER)");
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  tovssl::certificateinfo_t general;
  certificate.GetGeneral(general);
  const nlohmann::json described = DescribeCertificate(certificate);

  nlohmann::json& doc = session.doc();
  const nlohmann::json store = doc.value("store", nlohmann::json(nullptr));
  doc = described;
  // A store's state judges its certificate with its key; the certificate
  // file alone is judged as any file.
  if (!storeState.empty()) {
    doc["store"] = store;
    doc["certificate_state"] = described["state"];
    doc["state"] = storeState;
  }
  doc["file"] = args.file;
  doc["uri"] = general.URI.str();
  nlohmann::json dns = nlohmann::json::array();
  for (const auto& name : general.DNSNames) dns.push_back(name.str());
  nlohmann::json ip = nlohmann::json::array();
  for (const auto& address : general.IPAddresses) ip.push_back(address.str());
  doc["dns_names"] = dns;
  doc["ip_addresses"] = ip;
  doc["comment"] = summary.GeneralExtraText.str();

  const std::string state = doc["state"];
  session.Text("file:         " + file.name());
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

}  // namespace

extern const Command kShowCommand = {"", "show", "Show the summary of a certificate file (PEM or DER)",
                                     Bind<ShowArgs, DeclareShow, RunShow>};

}  // namespace certstore
