// certstore trust list, add, remove, check: the trust stores of the
// feature stores. The group is one file: list, add and remove read a
// store's trust store the same way, and check counts a file as add takes
// it.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "certificate_description.h"
#include "command.h"
#include "dry_run.h"
#include "file_argument.h"
#include "session.h"
#include "store_lookup.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_file.h"
#include "store/certificate_check.h"
#include "store/context.h"
#include "store/trust_store.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

// KnownThumbprint is Thumbprint, and ends the command when it cannot be
// computed: trust entries are told apart by it, and an empty one would
// match the wrong certificate.
std::string KnownThumbprint(const tovssl::CCertificate& certificate) {
  std::string thumbprint = Thumbprint(certificate);
  if (thumbprint.empty()) Failed("a certificate's thumbprint cannot be computed");
  return thumbprint;
}

struct TrustStore {
  FeatureRef feature;
  ContextHandle context;
  std::vector<tovssl::CCertificate> certificates;
};

// OpenTrustStore reads the trust store of FEATURE [--index] (with
// `lookOnly`, laying nothing out). A trust file that is there but yields
// nothing is refused rather than taken for an empty store, so that no
// change writes over it.
TrustStore OpenTrustStore(const StoreArgs& args, bool lookOnly = false) {
  TrustStore store;
  store.feature = ResolveFeature(args.feature);
  CheckIndex(*store.feature, args.index);
  store.context = Context(*store.feature, args.index, lookOnly);
  const bool loaded = tovcert::store::LoadTrustStore(
      store.context, [&store](tovssl::CCertificate&& certificate) { store.certificates.push_back(std::move(certificate)); });
  const std::string path = store.context->GetTrustFileSpec().str();
  if (!loaded && tovplatform::FileExists(path.c_str()))
    Failed(path + ": the trust store cannot be read; it is left as it is");
  return store;
}

// TrustSaveFailed ends a trust change whose new trust file could not be
// saved, naming the file that blocked the old one's backup when that was
// the cause.
[[noreturn]] void TrustSaveFailed(const TrustStore& store) {
  const std::string path = store.context->GetTrustFileSpec().str();
  const std::string block = BackupBlock();
  if (!block.empty()) Failed(path + ": the old trust store could not be moved aside (" + block + "); it is as it was");
  Failed(path + ": the trust store could not be written; it is as it was");
}

nlohmann::json Listing(Session& session, const std::vector<tovssl::CCertificate>& certificates) {
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows;
  std::vector<Colour> colours;
  for (const auto& certificate : certificates) {
    nlohmann::json described = DescribeCertificate(certificate);
    const std::string state = described["state"];
    rows.push_back({std::to_string(list.size()), described["thumbprint"], described["name"],
                    described["valid_until"].get<std::string>().substr(0, 10), state});
    colours.push_back(StateColour(state));
    list.push_back(described);
  }
  if (!rows.empty()) session.Table({"#", "THUMBPRINT", "NAME", "VALID UNTIL", "STATE"}, rows, 4, colours);
  return list;
}

int RunList(Session& session, const StoreArgs& args) {
  TrustStore store = OpenTrustStore(args);
  session.doc()["feature"] = store.feature->Name.str();
  session.doc()["index"] = args.index;
  if (store.certificates.empty()) session.Text("The trust store is empty.");
  session.doc()["certificates"] = Listing(session, store.certificates);
  return kExitOk;
}

// CertificatesOf reads every certificate of a file: PEM, DER (one or
// several) or a PKCS#7 chain ("-": standard input). A file of which some
// certificates do not decode is refused whole. `name`, when given, is set
// to how messages name the file.
std::vector<tovssl::CCertificate> CertificatesOf(const std::string& argument, std::string* name = nullptr) {
  const InputFile file(argument);
  if (name != nullptr) *name = file.name();
  RequireFile(file.path());
  std::vector<tovssl::CCertificate> certificates;
  switch (tovssl::ReadCertificateFile(file.path().c_str(), certificates)) {
    case tovssl::CertificateFileStatus::kRead:
      return certificates;
    case tovssl::CertificateFileStatus::kDamaged:
      Failed(file.name() + ": damaged (some of its certificates do not decode); nothing of it is taken");
    default:
      Failed(file.name() + ": not a certificate (neither PEM, DER nor PKCS#7)");
  }
}

struct AddArgs : StoreArgs {
  std::vector<std::string> files;
  bool dryRun = false;
};

void DeclareAdd(CLI::App& command, AddArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.files, "Certificate files: PEM, DER or PKCS#7 (.p7b); - for standard input")->required();
  DryRunOption(command, args.dryRun);
}

int RunAdd(Session& session, const AddArgs& args) {
  MarkRun(session, args.dryRun);
  // Every file is read before the store changes, so that one bad file
  // changes nothing.
  if (std::count_if(args.files.begin(), args.files.end(), IsStandardStream) > 1)
    Usage("standard input can be read only once (\"-\" is given twice)");
  std::vector<std::vector<tovssl::CCertificate>> offered;
  for (const std::string& file : args.files) offered.push_back(CertificatesOf(file));

  TrustStore store = OpenTrustStore(args, args.dryRun);
  std::set<std::string> present;
  for (const auto& certificate : store.certificates) present.insert(KnownThumbprint(certificate));
  nlohmann::json added = nlohmann::json::array();
  nlohmann::json skipped = nlohmann::json::array();
  std::vector<tovssl::CCertificate> updated = store.certificates;
  // Said once the store is written: a failed write added nothing.
  std::vector<std::string> progress;
  for (std::size_t f = 0; f < offered.size(); ++f) {
    for (const auto& certificate : offered[f]) {
      const std::string thumbprint = KnownThumbprint(certificate);
      if (!present.insert(thumbprint).second) {
        skipped.push_back(thumbprint);
        progress.push_back(args.files[f] + ": " + thumbprint + " is trusted already");
        continue;
      }
      added.push_back(thumbprint);
      updated.push_back(certificate);
      progress.push_back(args.files[f] + ": " + thumbprint + Would(args.dryRun, " added", " would be added"));
    }
  }
  ForgetBackupFailures();
  if (!args.dryRun && !added.empty() && !tovcert::store::SaveTrustStore(store.context, updated))
    TrustSaveFailed(store);
  for (const std::string& line : progress) session.Progress(line);
  session.doc()["changed"] = !added.empty();
  session.doc()["added"] = added;
  session.doc()["skipped"] = skipped;
  session.doc()["feature"] = store.feature->Name.str();
  session.doc()["index"] = args.index;
  session.Text(std::to_string(added.size()) + Would(args.dryRun, " added, ", " would be added, ") +
               std::to_string(skipped.size()) + " trusted already; the trust store " +
               Would(args.dryRun, "holds ", "would hold ") + std::to_string(updated.size()));
  return kExitOk;
}

// Normalised thumbprint: upper-case hex without separators.
std::string Normalised(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex;
}

struct RemoveArgs : StoreArgs {
  std::string thumbprint;
  bool dryRun = false;
};

void DeclareRemove(CLI::App& command, RemoveArgs& args) {
  FeatureArgument(command, args);
  command.add_option("THUMBPRINT", args.thumbprint, "SHA-1 thumbprint, 40 hex digits")->required();
  DryRunOption(command, args.dryRun);
}

int RunRemove(Session& session, const RemoveArgs& args) {
  MarkRun(session, args.dryRun);
  const std::string wanted = Normalised(args.thumbprint);
  if (wanted.size() != 40 || !std::all_of(wanted.begin(), wanted.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    Usage("\"" + args.thumbprint + "\" is not a thumbprint (40 hex digits)");
  TrustStore store = OpenTrustStore(args, args.dryRun);
  std::vector<tovssl::CCertificate> kept;
  for (const auto& certificate : store.certificates)
    if (KnownThumbprint(certificate) != wanted) kept.push_back(certificate);
  session.doc()["feature"] = store.feature->Name.str();
  session.doc()["index"] = args.index;
  // What is to be gone is gone already: a second run of the same removal
  // succeeds and changes nothing.
  if (kept.size() == store.certificates.size()) {
    session.doc()["changed"] = false;
    session.doc()["removed"] = nullptr;
    session.Text("no certificate " + wanted + " in the trust store of " + store.feature->Name.str() +
                 "; nothing changed");
    return kExitOk;
  }
  ForgetBackupFailures();
  if (!args.dryRun && !tovcert::store::SaveTrustStore(store.context, kept)) TrustSaveFailed(store);
  session.doc()["changed"] = true;
  session.doc()["removed"] = wanted;
  session.Text(Would(args.dryRun, "removed ", "would remove ") + wanted + "; the trust store " +
               Would(args.dryRun, "holds ", "would hold ") + std::to_string(kept.size()));
  return kExitOk;
}

struct CheckArgs {
  std::string file;
};

void DeclareCheck(CLI::App& command, CheckArgs& args) {
  command.add_option("FILE", args.file, "Certificate file: PEM, DER or PKCS#7 (.p7b); - for standard input")->required();
}

int RunCheck(Session& session, const CheckArgs& args) {
  // The file is read as trust add reads it, and each certificate judged
  // by the same test as the trust store's.
  std::string name;
  const std::vector<tovssl::CCertificate> certificates = CertificatesOf(args.file, &name);
  std::int32_t expired = 0;
  std::int32_t badSignature = 0;
  const std::size_t total = certificates.size();
  for (const tovssl::CCertificate& certificate : certificates) {
    const std::uint32_t status = tovcert::store::VerifyCertificate(certificate);
    if (status == tovcert::store::kVerifyExpired) ++expired;
    if (status == tovcert::store::kVerifyBadSignature) ++badSignature;
  }
  session.doc()["file"] = args.file;
  session.doc()["certificates"] = total;
  session.doc()["expired"] = expired;
  session.doc()["bad_signature"] = badSignature;
  session.Text(name + ": " + std::to_string(total) + " certificates, " + std::to_string(expired) +
               " expired, " + std::to_string(badSignature) + " with a bad signature");
  return kExitOk;
}

}  // namespace

extern const Command kTrustListCommand = {"trust", "list", "List the certificates of a trust store",
                                          Bind<StoreArgs, FeatureArgument, RunList>};
extern const Command kTrustAddCommand = {"trust", "add",
                                         "Add every certificate of the files (ones trusted already are skipped)",
                                         Bind<AddArgs, DeclareAdd, RunAdd>};
extern const Command kTrustRemoveCommand = {"trust", "remove",
                                            "Remove the certificate with this thumbprint from a trust store",
                                            Bind<RemoveArgs, DeclareRemove, RunRemove>};
extern const Command kTrustCheckCommand = {"trust", "check",
                                           "Count the certificates of a file, and the expired and badly signed ones",
                                           Bind<CheckArgs, DeclareCheck, RunCheck>};

}  // namespace certstore
