// certstore status, install, generate, reissue, import, verify, remove: the
// instance certificates of the feature stores.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "descriptors/certificate.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "store/ca_issued.h"
#include "store/context.h"
#include "store/feature_list.h"
#include "store/generation.h"
#include "store/import_candidate.h"
#include "store/import_reissue.h"
#include "store/trust_store.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;
using tovcert::store::Feature;

// Carries out the subcommands that inspect, create, replace, import and remove the instance
// certificates of the feature stores. StoreCommands pairs the options of each subcommand with its
// handler, which reads them from the Args they fill. A handler for a single store resolves it with
// InstanceFeature, opens a context and calls the store library; StoreRow then reads the store
// afresh and ShowRows reports it as table and JSON. Handlers that change a store take a DiskState
// before the change and ask it afterwards whether anything changed. Errors mostly leave through
// Failed, which throws, so the code after a check can rely on it.
const tovcert::store::RetrieveInstancePasswordCb kPasswords = tovcert::store::DefaultRetrieveInstancePasswordCb;

// A null context becomes a CommandError with status 1, so callers use the result without a check
// of their own.
ContextHandle Context(const Feature& feature, std::uint32_t index) {
  ContextHandle context = tovcert::store::CreateContext(feature.Id, index);
  if (!context) Failed("store feature " + feature.Name.str() + " is not installed");
  return context;
}

// ThumbprintOf is the thumbprint of the store's certificate file, or "".
std::string ThumbprintOf(const ContextHandle& context) {
  // The file is read again on each call, so calling this before and after an operation shows
  // whether the certificate was replaced. A file that does not load gives "", which RunInstall
  // takes as no certificate.
  tovcert::CCertificate summary;
  if (!summary.InitializeFromCert(context->GetInstanceCertificateFileSpec().c_str())) return "";
  return summary.Thumbprint.str();
}

// Any code outside 1 to 3 gives "none", so a further key type would need a case here to be told
// from a store without a key.
std::string KeyTypeName(std::uint32_t type) {
  switch (type) {
    case 1: return "RSA";
    case 2: return "EC";
    case 3: return "other";
    default: return "none";
  }
}

// A status row: its JSON object and its table cells.
struct Row {
  nlohmann::json json;
  // Same order and number as the headers in ShowRows: ten cells, or twelve when verbose.
  std::vector<std::string> cells;
  // Applies to the state cell alone, not to the whole row.
  Colour colour = Colour::kNone;
};

// Collects both forms of a row in one pass, so that table and JSON cannot disagree about a store.
// The JSON has the same keys for every kind of store, with null where a value does not apply; only
// "paths" depends on `verbose`.
Row StoreRow(const Feature& feature, std::uint32_t index, bool verbose) {
  const ContextHandle context = Context(feature, index);
  Row row;
  nlohmann::json& j = row.json;
  j["feature"] = feature.Name.str();
  j["feature_id"] = feature.Id;
  j["index"] = index;
  j["instance"] = InstanceName(feature, index);
  j["instance_certificate"] = feature.SupportsInstanceCertificate;

  // The callback lets go of each certificate it is handed and only counts it: three calls give 3,
  // and a store for which it is never called gives 0.
  std::int64_t trusted = 0;
  tovcert::store::LoadTrustStore(context, [&trusted](tovssl::CCertificate&&) { ++trusted; });
  j["trusted"] = trusted;

  // These values stand as they are for a feature without instance certificates. The date and the
  // days start empty and become "-" when the cells are built.
  std::string state = "trust only";
  std::string text;
  std::string until;
  std::string days;
  std::string keyType = "-";
  std::string origin = "-";
  if (feature.SupportsInstanceCertificate) {
    tovwin::CString display;
    // The call also fills `display`, the explanation that ends up in the TEXT column and under
    // "text".
    state = StateName(tovcert::store::VerifyInstance(context, display, kPasswords));
    text = display.str();
    keyType = KeyTypeName(tovcert::store::GetPrivateKeyType(context, kPasswords));
    tovcert::CCertificate summary;
    if (summary.InitializeFromCert(context->GetInstanceCertificateFileSpec().c_str())) {
      const std::int64_t left = DaysLeft(summary.ExpirationDate.GetUnixSeconds());
      j["valid_until"] = summary.ExpirationDate.ToString().str();
      j["days_left"] = left;
      j["thumbprint"] = summary.Thumbprint.str();
      // The table keeps the first ten characters of the date text, while the JSON above has all of
      // it. A shorter text would be kept whole.
      until = summary.ExpirationDate.ToString().str().substr(0, 10);
      days = std::to_string(left);
    } else {
      // Without a certificate that loads, the keys stay in the document as null; `until` and
      // `days` stay empty and print as "-".
      j["valid_until"] = nullptr;
      j["days_left"] = nullptr;
      j["thumbprint"] = nullptr;
    }
    j["key_type"] = keyType;
    // Receives the store's certificate from the origin call below. It is read only in the
    // CA-issued case, to name the issuer.
    tovssl::CCertificate certificate;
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
        // The table cell keeps the "-" it started with.
        j["origin"] = nullptr;
        j["issuer"] = nullptr;
        break;
    }
  } else {
    // The keys that the other branch sets, all null here, so a script can read them without asking
    // first what kind of store it has.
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
    // A braced list of pairs that each start with a string becomes a JSON object, not an array of
    // arrays.
    j["paths"] = {{"directory", context->GetProfileDirectory().str()},
                  {"certificate", context->GetInstanceCertificateFileSpec().str()},
                  {"private_key", context->GetInstanceCertificatePrivateKeyFileSpec().str()},
                  {"crl", context->GetCrlFileSpec().str()},
                  {"trust_store", context->GetTrustFileSpec().str()}};
  }
  // The state has to stay at position 3, counted from 0, because ShowRows colours that column by
  // number. A new cell needs a header at the same place there.
  row.cells = {feature.Name.str(), std::to_string(index), InstanceName(feature, index), state,
               until.empty() ? "-" : until, days.empty() ? "-" : days, keyType, origin,
               std::to_string(trusted), text};
  if (verbose) {
    // The thumbprint is null when no certificate could be read, and get<std::string>() throws on
    // null, hence the test first.
    row.cells.push_back(j["thumbprint"].is_string() ? j["thumbprint"].get<std::string>() : "-");
    row.cells.push_back(context->GetProfileDirectory().str() + "certs/");
  }
  // "trust only" is no verdict on a certificate, so it is not passed to StateColour.
  row.colour = feature.SupportsInstanceCertificate ? StateColour(state) : Colour::kNone;
  return row;
}

// ShowRows prints the rows as the status table and puts them in the JSON
// document under "stores".
void ShowRows(Session& session, const std::vector<Row>& rows, bool verbose) {
  // Made an array from the start: with no rows the document then says [] and not null.
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> cells;
  std::vector<Colour> colours;
  for (const Row& row : rows) {
    list.push_back(row.json);
    cells.push_back(row.cells);
    colours.push_back(row.colour);
  }
  // Set in text mode too, where the document is not printed. Text and Table print nothing with
  // --json, so neither output needs a test of the mode here.
  session.doc()["stores"] = list;
  std::vector<std::string> header = {"FEATURE", "INDEX", "INSTANCE", "STATE", "VALID UNTIL",
                                     "DAYS LEFT", "KEY", "ORIGIN", "TRUSTED", "TEXT"};
  if (verbose) {
    header.push_back("THUMBPRINT");
    header.push_back("DIRECTORY");
  }
  // The 3 is the STATE column, counted from 0; `colours` has one entry for each row, in the same
  // order.
  if (rows.empty()) session.Text("No store feature is installed.");
  else session.Table(header, cells, 3, colours);
}

// A trust-only feature gets a single row with index 0. For example, one feature with three
// instances and one trust-only feature give four rows, in the order of `features`.
std::vector<Row> AllRows(const std::vector<FeatureRef>& features, bool verbose) {
  std::vector<Row> rows;
  for (const auto& feature : features) {
    const std::uint32_t count = feature->SupportsInstanceCertificate ? InstanceCount(*feature) : 1;
    for (std::uint32_t i = 0; i < count; ++i) rows.push_back(StoreRow(*feature, i, verbose));
  }
  return rows;
}

std::vector<FeatureRef> Installed() {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  return {features.begin(), features.end()};
}

}  // namespace

// The common entry check of the handlers that work on one store's certificate. An unsuitable name,
// index or kind of feature ends the command here, before any context is opened or anything is
// changed.
FeatureRef InstanceFeature(const Args& args) {
  FeatureRef feature = ResolveFeature(args.feature);
  CheckIndex(*feature, args.index);
  if (!feature->SupportsInstanceCertificate)
    Failed("store feature " + feature->Name.str() + " holds a trust store only (no instance certificate)");
  return feature;
}

std::string StoreLabel(const Feature& feature, std::uint32_t index) {
  std::string label = feature.Name.str();
  // A feature with one instance is named plainly. With two instances, index 1 and the instance
  // name "web", the label is the feature name followed by " [1 web]"; without an instance name it
  // is " [1]". An index above 0 is shown whatever the count.
  if (InstanceCount(feature) > 1 || index > 0) {
    label += " [" + std::to_string(index);
    const std::string name = InstanceName(feature, index);
    if (!name.empty()) label += " " + name;
    label += "]";
  }
  return label;
}

// Usable as a declaring function by itself, as verify does, or as the first step of a longer one.
void FeatureArgument(CLI::App& command, Args& args) {
  command.add_option("FEATURE", args.feature, "Store feature: id, store name or friendly name")->required();
  command.add_option("--index", args.index, "Instance index (default 0)");
}

// Call it once the operation is finished: the row is read from the store here, so it shows the
// state after the change. `line` goes to stderr, apart from the table.
void ReportStore(Session& session, const Feature& feature, std::uint32_t index, bool changed,
                 const std::string& line) {
  session.doc()["changed"] = changed;
  session.Progress(line);
  ShowRows(session, {StoreRow(feature, index, false)}, false);
}

namespace {

int RunStatus(Session& session, const Args& args) {
  std::vector<FeatureRef> features;
  // ResolveFeature is used without the checks of InstanceFeature, because a trust-only feature is
  // a proper row here.
  if (args.feature.empty()) features = Installed();
  else features.push_back(ResolveFeature(args.feature));
  ShowRows(session, AllRows(features, args.verbose), args.verbose);
  return kExitOk;
}

// Compares thumbprints from before and after the installation to say what happened to each store.
// A store that fails does not stop the others from being reported; the command fails at the end
// instead.
int RunInstall(Session& session, const Args& args) {
  // Has to come before Install, or the comparison at the end would find no change.
  const DiskState before(StateRoots());
  const std::vector<FeatureRef> features = Installed();
  std::vector<std::vector<std::string>> thumbprints;
  for (const auto& feature : features) {
    std::vector<std::string> per;
    if (feature->SupportsInstanceCertificate)
      for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i) per.push_back(ThumbprintOf(Context(*feature, i)));
    // Trust-only features add an empty list, which keeps position f the same in `thumbprints` and
    // `features`.
    thumbprints.push_back(per);
  }

  // Works on all stores at once and gives no result here; the loop below finds the outcome by
  // reading each store again.
  tovcert::store::Install(kPasswords);

  bool complete = true;
  for (std::size_t f = 0; f < features.size(); ++f) {
    const Feature& feature = *features[f];
    if (!feature.SupportsInstanceCertificate) {
      session.Progress(StoreLabel(feature, 0) + ": trust store only, no instance certificate");
      continue;
    }
    for (std::uint32_t i = 0; i < InstanceCount(feature); ++i) {
      const ContextHandle context = Context(feature, i);
      const std::string now = ThumbprintOf(context);
      tovwin::CString display;
      std::string what;
      // Comes before the comparison of thumbprints: a store with no certificate before or after
      // has "" both times and would otherwise be reported as kept.
      if (now.empty()) {
        what = "no certificate (it could not be created or written)";
        complete = false;
      } else if (tovcert::store::VerifyInstance(context, display, kPasswords) == tovcert::store::kVerifyNothingToTest) {
        // A certificate whose key does not open is no installation; the
        // library found it so and could not replace it.
        what = "certificate " + now + " in place, but its private key does not open and could not be replaced";
        // The certificate file is there, yet the store counts as incomplete, so the exit status is
        // 1.
        complete = false;
      } else if (now == thumbprints[f][i]) {
        // The same thumbprint as before the installation. A store that had none has "" in the
        // list, so its first certificate counts as new.
        what = "certificate kept";
      } else {
        what = "new certificate " + now;
      }
      session.Progress(StoreLabel(feature, i) + ": " + what);
    }
  }
  session.doc()["changed"] = before.Changed();
  ShowRows(session, AllRows(features, args.verbose), args.verbose);
  // Thrown last, so that the progress lines and the table of all stores come out before the error.
  if (!complete) Failed("not every store has a certificate (see the lines above)");
  return kExitOk;
}

int RunGenerate(Session& session, const Args& args) {
  const FeatureRef feature = InstanceFeature(args);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  // Generating also succeeds when the store already has its certificate. Only the comparison with
  // this thumbprint tells the two apart: equal means kept, different, or "" before, means new.
  const std::string old = ThumbprintOf(context);
  if (!tovcert::store::GenerateInstanceCertificate(context, LifespanSeconds(args.days), kPasswords))
    Failed("the certificate of " + StoreLabel(*feature, args.index) + " could not be created or written");
  const std::string now = ThumbprintOf(context);
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": " +
                (now == old ? "certificate kept (it is in place; reissue replaces it)" : "new certificate " + now));
  return kExitOk;
}

int RunReissue(Session& session, const Args& args) {
  const FeatureRef feature = InstanceFeature(args);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  // Receives the place where the old certificate was kept, for the message when it could not be
  // put back.
  tovwin::CString kept;
  const tovcert::store::ReissueStatus status = tovcert::store::ReissueInstance(
      context, LifespanSeconds(args.days), kPasswords, nullptr, &kept);
  // Tested before the general failure, whose message promises that the old certificate is in
  // place. Here it is not, and the user needs the path to recover it.
  if (status == tovcert::store::ReissueStatus::kRestoreFailed)
    Failed("the certificate of " + StoreLabel(*feature, args.index) +
           " could not be reissued, and the old one could not be put back: it is kept as " + kept.str());
  if (status != tovcert::store::ReissueStatus::kReissued)
    Failed("the certificate of " + StoreLabel(*feature, args.index) +
           " could not be reissued; the old one is in place");
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": new certificate " + ThumbprintOf(context));
  return kExitOk;
}

// CheckImportFile reads the import file once and names what is wrong with
// it in one line: the import needs a PEM file with a certificate and its
// unencrypted key. It hands the file as read over to the import, which
// does not read it again.
tovcert::store::import_candidate_t CheckImportFile(const std::string& path, bool force) {
  using tovcert::store::ImportStatus;
  RequireFile(path);
  tovcert::store::import_candidate_t candidate = tovcert::store::ReadImportFile(tovwin::CString(path));
  // Failed does not return, so the cases that end in it need no break. The two that --force can
  // override go on to the return, and the candidate keeps its status of expired or badly signed.
  switch (candidate.status) {
    case ImportStatus::kDerCertificate:
      Failed(path + ": a DER certificate holds no private key; import needs a PEM file with the certificate and its key");
    case ImportStatus::kUnreadable:  // a regular, readable file that the toolkit still cannot read
    case ImportStatus::kNoCertificate:
      Failed(path + ": not a certificate (no PEM certificate in it)");
    case ImportStatus::kNoPrivateKey:
    case ImportStatus::kEncryptedKey:
      Failed(path + ": no private key in the file (an encrypted key cannot be imported)");
    case ImportStatus::kKeyMismatch:
      Failed(path + ": the private key does not match the certificate");
    case ImportStatus::kExpired:
      if (!force) Failed(path + ": the certificate has expired; --force imports it all the same");
      break;
    case ImportStatus::kBadSignature:
      if (!force)
        Failed(path + ": the certificate's signature does not verify with its own key; --force imports it all the same");
      break;
    default:  // kOk, kNotYetValid: imported as they are
      break;
  }
  return candidate;
}

int RunImport(Session& session, const Args& args) {
  const FeatureRef feature = InstanceFeature(args);
  // Done before the context is opened, so a file that cannot be imported ends the command with the
  // store untouched.
  const tovcert::store::import_candidate_t candidate = CheckImportFile(args.file, args.force);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  tovwin::CString kept;
  // As with reissue, a failure has two outcomes that need different messages: the old certificate
  // is back in place, or it is only kept under the path in `kept`.
  switch (tovcert::store::InstallImportCandidate(context, candidate, kPasswords, nullptr, &kept)) {
    case tovcert::store::ImportStatus::kOk:
      break;
    case tovcert::store::ImportStatus::kRestoreFailed:
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed, and the old certificate could not be put back: it is kept as " + kept.str());
    default:
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed; the old certificate is in place");
  }
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": imported " + ThumbprintOf(context));
  return kExitOk;
}

// Reuses the status row, so the verdict is the same as the one status shows for the store. Any
// state other than "valid" gives exit status 1.
int RunVerify(Session& session, const Args& args) {
  const FeatureRef feature = InstanceFeature(args);
  const Row row = StoreRow(*feature, args.index, false);
  const std::string state = row.json["state"];
  session.doc()["valid"] = state == "valid";
  // In text mode a certificate that is not valid gets only the error line, no table. With --json
  // the row is put in the document whatever the state.
  if (state == "valid" || session.json()) ShowRows(session, {row}, false);
  if (state == "valid") return kExitOk;
  const std::string line = StoreLabel(*feature, args.index) + ": the certificate is " +
                           (state == "missing" ? "missing (or its key does not open)" : state);
  // Text mode ends by throwing. With --json the function returns the same status 1 instead, and
  // writes the program name into the line itself, since a CommandError is given its line without
  // it.
  if (!session.json()) Failed(line);
  // The document says it too; the error line is on stderr as always.
  session.Progress("certstore: " + line);
  return kExitFailed;
}

int RunRemove(Session& session, const Args& args) {
  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  // Asked before anything is opened or removed. Any answer but "y" or "yes" ends in an error with
  // status 1, so a script can tell a refusal from a removal.
  if (!Confirm("Remove the certificate and private key of " + label + "?", args.yes))
    Failed("not removed: " + label);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  if (!tovcert::store::RemoveInstanceCertificate(context, kPasswords))
    Failed("the certificate of " + label + " could not be removed");
  // Removal does not report files it could not delete; what is still
  // there says it.
  for (const tovwin::CString& path : {context->GetInstanceCertificateFileSpec(),
                                      context->GetInstanceCertificatePrivateKeyFileSpec(), context->GetCrlFileSpec()}) {
    // The first file still present ends the command with its path, even if the others are gone.
    if (tovplatform::FileExists(path.c_str())) Failed(path.str() + ": could not be removed");
  }
  // Kept in a variable because both the document and the message need it. A store that had nothing
  // to remove is a success: "changed" is false and the status 0.
  const bool changed = before.Changed();
  ReportStore(session, *feature, args.index, changed,
            label + (changed ? ": certificate and key removed" : ": nothing to remove"));
  return kExitOk;
}

void DaysOption(CLI::App& command, Args& args) {
  // The range is checked while the command line is parsed, so 0 or a value above kMaxDays never
  // reaches LifespanSeconds.
  command.add_option("--days", args.days, "Validity in days (default 3650)")
      ->check(CLI::Range(1u, kMaxDays));
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. A handler must read only options that its own entry declares; others are never set
// from the command line.
const std::vector<Command>& StoreCommands() {
  static const std::vector<Command> commands = {
      {"", "status", "One row per store instance: state, validity, key, trusted certificates",
       [](CLI::App& command, Args& args) {
         // Not required, unlike in FeatureArgument, and without --index: status shows all
         // instances of a feature.
         command.add_option("FEATURE", args.feature, "Only this store feature");
         command.add_flag("--verbose", args.verbose, "Add thumbprints and paths");
       },
       RunStatus},
      {"", "install", "Give every store a certificate (stores that have one keep it)",
       [](CLI::App& command, Args& args) {
         command.add_flag("--verbose", args.verbose, "Add thumbprints and paths to the table");
       },
       RunInstall},
      {"", "generate", "Give one store a certificate unless it has one",
       [](CLI::App& command, Args& args) {
         FeatureArgument(command, args);
         DaysOption(command, args);
       },
       RunGenerate},
      {"", "reissue", "Replace one store's certificate and key with new ones",
       [](CLI::App& command, Args& args) {
         FeatureArgument(command, args);
         DaysOption(command, args);
       },
       RunReissue},
      {"", "import", "Import a certificate with its key from a PEM file into one store",
       [](CLI::App& command, Args& args) {
         // Must come before FILE: positional arguments are filled in the order they are declared,
         // so the first word is the feature and the second the file.
         FeatureArgument(command, args);
         command.add_option("FILE", args.file, "PEM file with the certificate and its unencrypted key")
             ->required();
         command.add_flag("--force", args.force, "Import an expired or badly signed certificate too");
       },
       RunImport},
      {"", "verify", "Check one store's certificate; exit status 0 only when it is valid", FeatureArgument,
       RunVerify},
      {"", "remove", "Remove one store's certificate and key",
       [](CLI::App& command, Args& args) {
         FeatureArgument(command, args);
         command.add_flag("--yes", args.yes, "Do not ask");
       },
       RunRemove},
  };
  return commands;
}

}  // namespace certstore
