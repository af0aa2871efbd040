// A row reads the store as the library sees it: its verification, key
// type and origin, its trust store and its certificate file's summary.
#include "store_rows.h"

#include <string>
#include <vector>

#include "certificate_description.h"
#include "descriptors/certificate.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "store/ca_issued.h"
#include "store/context.h"
#include "store/trust_store.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;
using tovcert::store::Feature;

// Reads each store instance into one row that holds the same findings twice, as JSON for programs
// and as text cells for the table. StoreRow opens the context and gathers trust, state, key and
// origin from it; AllRows repeats this for each instance, and ShowRows hands the rows to the
// session. Missing values are null in the JSON and mostly "-" in the table. The cells depend on
// their position, so StoreRow and the header in ShowRows must change together and be given the
// same `verbose`.
std::string KeyTypeName(std::uint32_t type) {
  switch (type) {
    case 1: return "RSA";
    case 2: return "EC";
    case 3: return "other";
    default: return "none";
  }
}

}  // namespace

StatusRow StoreRow(const Feature& feature, std::uint32_t index, bool verbose, bool lookOnly) {
  // Context ends the command on failure, so no half-filled row is returned.
  const ContextHandle context = Context(feature, index, lookOnly);
  StatusRow row;
  nlohmann::json& j = row.json;
  j["feature"] = feature.Name.str();
  j["feature_id"] = feature.Id;
  j["index"] = index;
  j["instance"] = InstanceName(feature, index);
  j["instance_certificate"] = feature.SupportsInstanceCertificate;

  // A trust file that is there but yields nothing is not an empty trust
  // store: the server trusts nobody by it, and the row says so.
  std::int64_t trusted = 0;
  // The certificates are only counted and then dropped. A failed load with no file on disk is an
  // ordinary empty store: "none", with 0 trusted.
  const bool loaded = tovcert::store::LoadTrustStore(context, [&trusted](tovssl::CCertificate&&) { ++trusted; });
  const bool unreadable = !loaded && tovplatform::FileExists(context->GetTrustFileSpec().c_str());
  j["trusted"] = unreadable ? nlohmann::json(nullptr) : nlohmann::json(trusted);
  j["trust_store"] = unreadable ? "unreadable" : (loaded ? "present" : "none");

  // These defaults are what a feature without an instance certificate shows in the table.
  std::string state = "trust only";
  std::string text;
  std::string until;
  std::string days;
  std::string keyType = "-";
  std::string origin = "-";
  if (feature.SupportsInstanceCertificate) {
    tovwin::CString display;
    // A dry run takes the passwords that do not create a missing machine secret, so looking at the
    // state leaves no trace on disk. The key type below is read the same way.
    state = StateName(tovcert::store::CheckInstanceCertificate(context, display, Passwords(lookOnly)));
    text = display.str();
    keyType = KeyTypeName(tovcert::store::GetPrivateKeyType(context, Passwords(lookOnly)));
    tovcert::CCertificate summary;
    // The summary comes from the certificate file alone, apart from the state above. If it cannot
    // be read, `until` and `days` stay empty and become "-" in the table, while the state is still
    // shown.
    if (summary.InitializeFromCert(context->GetInstanceCertificateFileSpec().c_str())) {
      const std::int64_t left = DaysLeft(summary.ExpirationDate.GetUnixSeconds());
      j["valid_until"] = summary.ExpirationDate.ToString().str();
      j["days_left"] = left;
      j["thumbprint"] = summary.Thumbprint.str();
      // The table keeps the first ten characters of the date text; the JSON has it whole.
      until = summary.ExpirationDate.ToString().str().substr(0, 10);
      days = std::to_string(left);
    } else {
      j["valid_until"] = nullptr;
      j["days_left"] = nullptr;
      j["thumbprint"] = nullptr;
    }
    // No key that opens has no key type.
    j["key_type"] = keyType == "none" ? nlohmann::json(nullptr) : nlohmann::json(keyType);
    tovssl::CCertificate certificate;
    // The call also fills `certificate`, from which a CA-issued store takes its issuer. With kNone
    // the table keeps the "-" set above.
    switch (tovcert::store::GetInstanceCertificateOrigin(context, &certificate)) {
      case tovcert::store::CertificateOrigin::kSelfSigned:
        j["origin"] = "self-signed";
        j["issuer"] = nullptr;
        origin = "self-signed";
        break;
      case tovcert::store::CertificateOrigin::kCaIssued:
        j["origin"] = "CA-issued";
        j["issuer"] = certificate.GetIssuerRaw().str();
        origin = OriginText(certificate);
        break;
      case tovcert::store::CertificateOrigin::kNone:
        j["origin"] = nullptr;
        j["issuer"] = nullptr;
        break;
    }
  } else {
    // The keys of the other branch are set to null instead of left out, so a reader finds the same
    // keys for both kinds of store.
    j["origin"] = nullptr;
    j["issuer"] = nullptr;
    j["valid_until"] = nullptr;
    j["days_left"] = nullptr;
    j["thumbprint"] = nullptr;
    j["key_type"] = nullptr;
  }
  j["state"] = state;
  j["text"] = text;
  if (verbose) {
    j["paths"] = {{"directory", context->GetProfileDirectory().str()},
                  {"certificate", context->GetInstanceCertificateFileSpec().str()},
                  {"private_key", context->GetInstanceCertificatePrivateKeyFileSpec().str()},
                  {"crl", context->GetCrlFileSpec().str()},
                  {"trust_store", context->GetTrustFileSpec().str()}};
  }
  // Ten cells, in the order of the ten headings in ShowRows; the two verbose ones must come last.
  row.cells = {feature.Name.str(), std::to_string(index), InstanceName(feature, index), state,
               until.empty() ? "-" : until, days.empty() ? "-" : days, keyType, origin,
               unreadable ? "unreadable" : std::to_string(trusted), text};
  if (verbose) {
    // The thumbprint is null when the certificate could not be read, and get on a null would
    // throw. The JSON carries it without `verbose` too; only the column is extra.
    row.cells.push_back(j["thumbprint"].is_string() ? j["thumbprint"].get<std::string>() : "-");
    row.cells.push_back(context->GetProfileDirectory().str() + "certs/");
  }
  // "trust only" is no certificate state, so it is not given to StateColour.
  row.colour = feature.SupportsInstanceCertificate ? StateColour(state) : Colour::kNone;
  return row;
}

void ShowRows(Session& session, const std::vector<StatusRow>& rows, bool verbose) {
  // Starting from an array makes "stores" an empty list, not null, when there are no rows.
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> cells;
  std::vector<Colour> colours;
  for (const StatusRow& row : rows) {
    list.push_back(row.json);
    cells.push_back(row.cells);
    colours.push_back(row.colour);
  }
  session.doc()["stores"] = list;
  std::vector<std::string> header = {"FEATURE", "INDEX", "INSTANCE", "STATE", "VALID UNTIL",
                                     "DAYS LEFT", "KEY", "ORIGIN", "TRUSTED", "TEXT"};
  if (verbose) {
    header.push_back("THUMBPRINT");
    header.push_back("DIRECTORY");
  }
  // The 3 is the STATE column counted from 0, the one `colours` belongs to.
  if (rows.empty()) session.Text("No store feature is installed.");
  else session.Table(header, cells, 3, colours);
}

std::vector<StatusRow> AllRows(const std::vector<FeatureRef>& features, bool verbose, bool lookOnly) {
  std::vector<StatusRow> rows;
  for (const auto& feature : features) {
    // A feature with 3 named instances gives 3 rows, but only 1 if it holds a trust store only,
    // whatever names it lists.
    const std::uint32_t count = feature->SupportsInstanceCertificate ? InstanceCount(*feature) : 1;
    for (std::uint32_t i = 0; i < count; ++i) rows.push_back(StoreRow(*feature, i, verbose, lookOnly));
  }
  return rows;
}

void ReportStore(Session& session, const Feature& feature, std::uint32_t index, bool changed,
                 const std::string& line, bool dryRun) {
  session.doc()["changed"] = changed;
  session.doc()["dry_run"] = dryRun;
  session.Progress(line);
  // The row is read afresh here, so a command must have saved its change before it reports.
  // `dryRun` serves as `lookOnly`, which keeps the report itself from laying anything out.
  ShowRows(session, {StoreRow(feature, index, false, dryRun)}, false);
}

}  // namespace certstore
