// certstore show FILE: the summary of any certificate file, PEM or DER.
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
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"

namespace certstore {

namespace {

std::string Join(const std::vector<tovwin::CString>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : ", ") + text.str();
  return joined;
}

struct ShowArgs {
  std::string file;
};

void DeclareShow(CLI::App& command, ShowArgs& args) {
  command.add_option("FILE", args.file, "The certificate file (- for standard input)")->required();
}

int RunShow(Session& session, const ShowArgs& args) {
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

  const std::string state = described["state"];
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
