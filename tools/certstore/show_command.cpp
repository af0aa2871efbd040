// certstore show FILE: the summary of every certificate of a file, PEM,
// DER or a PKCS#7 chain.
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "certificate_description.h"
#include "command.h"
#include "session.h"
#include "store_lookup.h"
#include "descriptors/certificate.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_file.h"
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
  command.add_option("FILE", args.file, "The certificate file")->required();
}

// Describe fills `doc` with the summary of one certificate and prints it.
void Describe(Session& session, const std::string& file, const tovssl::CCertificate& certificate,
              nlohmann::json& doc) {
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  tovssl::certificateinfo_t general;
  certificate.GetGeneral(general);
  const nlohmann::json described = DescribeCertificate(certificate);

  doc = described;
  doc["file"] = file;
  doc["uri"] = general.URI.str();
  nlohmann::json dns = nlohmann::json::array();
  for (const auto& name : general.DNSNames) dns.push_back(name.str());
  nlohmann::json ip = nlohmann::json::array();
  for (const auto& address : general.IPAddresses) ip.push_back(address.str());
  doc["dns_names"] = dns;
  doc["ip_addresses"] = ip;
  doc["comment"] = summary.GeneralExtraText.str();

  const std::string state = described["state"];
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
  session.Text("state:        " + session.Paint(state, StateColour(state)));
}

int RunShow(Session& session, const ShowArgs& args) {
  RequireFile(args.file);
  std::vector<tovssl::CCertificate> certificates;
  switch (tovssl::ReadCertificateFile(args.file.c_str(), certificates)) {
    case tovssl::CertificateFileStatus::kRead:
      break;
    case tovssl::CertificateFileStatus::kDamaged:
      Failed(args.file + ": damaged (some of its certificates do not decode)");
    default:
      Failed(args.file + ": not a certificate (neither PEM, DER nor PKCS#7)");
  }
  nlohmann::json& doc = session.doc();
  if (certificates.size() == 1) {
    Describe(session, args.file, certificates.front(), doc);
    return kExitOk;
  }
  // Several: the document's own fields describe the first, as for a file
  // of one, and "certificates" lists them all.
  nlohmann::json all = nlohmann::json::array();
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    if (i > 0) session.Text("");
    session.Text("certificate " + std::to_string(i + 1) + " of " + std::to_string(certificates.size()));
    nlohmann::json one;
    Describe(session, args.file, certificates[i], one);
    all.push_back(one);
  }
  doc = all.front();
  doc["certificates"] = all;
  return kExitOk;
}

}  // namespace

extern const Command kShowCommand = {"", "show", "Show the summary of every certificate of a file (PEM, DER or PKCS#7)",
                                     Bind<ShowArgs, DeclareShow, RunShow>};

}  // namespace certstore
