// certstore request, accept: a store certificate issued by the site's own
// certification authority. `request` writes a certification request for
// the store's current key, `accept` installs the certificate the CA
// issued for it; the private key never leaves the store. The two ends of
// the exchange with the CA are one file.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "certificate_description.h"
#include "command.h"
#include "dry_run.h"
#include "deploy_hook.h"
#include "file_argument.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "platform/files.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_request.h"
#include "store/ca_issued.h"
#include "store/context.h"
#include "store/generation.h"
#include "store/store_directory.h"
#include "ua/ua_cert_instance.h"

namespace certstore {

namespace {

// ShellWord is `text` as one word a shell reads back as it is, so that
// the hint can be copied and run: bare when it holds only characters no
// shell treats specially, in double quotes when none of those it holds
// means anything there, else in single quotes (a ' in it as '\'').
std::string ShellWord(const std::string& text) {
  const auto plain = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_-.,/:@%+=", c) != nullptr;
  };
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return text;
  if (text.find_first_of("\"$`\\!'") == std::string::npos) return "\"" + text + "\"";
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

using tovcert::store::AcceptStatus;
using tovcert::store::RequestStatus;

// Content is the file's bytes, or nothing when it cannot be read.
std::optional<std::string> Content(const std::string& path) {
  std::string text;
  if (!tovplatform::ReadFile(path.c_str(), text)) return std::nullopt;
  return text;
}

struct RequestArgs : StoreArgs {
  std::string out;
  bool force = false;
};

void DeclareRequest(CLI::App& command, RequestArgs& args) {
  FeatureArgument(command, args);
  command.add_option("--out", args.out, "The request file to write (PEM, mode 0644; - for standard output)")->required();
  command.add_flag("--force", args.force, "Replace the file when it exists");
}

// Resolved is `path` as the file system reaches it: absolute, with every
// link and ".." that exists resolved, so that a link or a detour names the
// file it leads to.
std::filesystem::path Resolved(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  return error ? std::filesystem::absolute(path).lexically_normal() : resolved;
}

// Below is true when `path` is `dir` or lies below it.
bool Below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto [end, at] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  // A trailing '/' leaves an empty last element in `dir`.
  return end == dir.end() || (std::next(end) == dir.end() && end->empty());
}

// CheckRequestFile refuses a request file that would take the place of a
// file the stores keep (the store's own certificate, key, CRL or trust
// store above all: a request written over the key leaves no certificate
// that could ever be accepted) or of an existing file without --force.
void CheckRequestFile(const RequestArgs& args, const tovcert::store::CContext& context, const std::string& label) {
  // Standard output is no file of the stores.
  if (IsStandardStream(args.out)) return;
  const std::filesystem::path out = Resolved(args.out);
  const std::pair<tovwin::CString, const char*> own[] = {
      {context.GetInstanceCertificateFileSpec(), "certificate"},
      {context.GetInstanceCertificatePrivateKeyFileSpec(), "private key"},
      {context.GetCrlFileSpec(), "certificate revocation list"},
      {context.GetTrustFileSpec(), "trust store"},
  };
  for (const auto& [file, what] : own) {
    if (out == Resolved(file.str()))
      Failed(args.out + ": is the " + what + " of " + label + "; write the request to a file of its own");
  }
  const std::pair<std::string, const char*> kept[] = {
      {tovcert::store::GetBaseCertDirectory().str(), "the certificate stores"},
      {tovcert::ua::CUACertInstance::GetProfileDir(), "the OPC UA certificates"},
  };
  for (const auto& [dir, what] : kept) {
    if (!dir.empty() && Below(out, Resolved(dir)))
      Failed(args.out + ": lies in " + what + " (" + dir + "); write the request elsewhere");
  }
  struct stat st {};
  if (!args.force && ::lstat(args.out.c_str(), &st) == 0)
    Failed(args.out + ": exists; --force replaces it");
}

int RunRequest(Session& session, const RequestArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  const auto context = Context(*feature, args.index);
  CheckRequestFile(args, *context, label);
  tovssl::CCertificateRequest request;
  switch (tovcert::store::CreateInstanceCertificateRequest(context, request, kPasswords)) {
    case RequestStatus::kCreated: break;
    case RequestStatus::kNotSupported:
      Failed("store feature " + feature->Name.str() + " holds a trust store only (no instance certificate)");
    case RequestStatus::kNoPrivateKey:
      Failed(label + ": no private key opens from the store's key file (generate or install creates one)");
    case RequestStatus::kFailed:
      Failed(label + ": the certification request could not be made (a name of the store cannot be encoded)");
  }
  nlohmann::json& doc = session.doc();
  doc["feature"] = feature->Name.str();
  doc["index"] = args.index;
  doc["file"] = args.out;
  const std::string next =
      " (send it to the CA, then: certstore accept " + ShellWord(feature->Name.str()) + " FILE)";
  if (IsStandardStream(args.out)) {
    // With --json the request is in the document, which is then all that
    // standard output holds.
    tovwin::CString text;
    if (!request.ToPEM(text)) Failed(label + ": the request could not be encoded");
    doc["changed"] = false;
    if (session.json()) doc["pem"] = text.str();
    else std::cout << text.str() << std::flush;
    session.Progress(label + ": certification request written to standard output" + next);
    return kExitOk;
  }
  const std::optional<std::string> before = Content(args.out);
  if (!request.ExportPEM(args.out.c_str())) Failed(args.out + ": the request could not be written");
  doc["changed"] = before != Content(args.out);
  session.Progress(label + ": certification request written to " + args.out + next);
  return kExitOk;
}

// AcceptRefusal is the line for an accept that left the store as it was.
std::string AcceptRefusal(AcceptStatus status, const std::string& file, const std::string& label) {
  switch (status) {
    case AcceptStatus::kUnreadable: return file + ": cannot be read";
    case AcceptStatus::kNoCertificate: return file + ": not a certificate (neither PEM, DER nor PKCS#7)";
    case AcceptStatus::kDamaged: return file + ": damaged (part of it does not decode as a certificate)";
    case AcceptStatus::kNoPrivateKey:
      return label + ": no private key opens from the store's key file, so no certificate can be matched to it";
    case AcceptStatus::kKeyMismatch:
      return file + ": no certificate in it is for the private key of " + label +
             " (was it issued for this store's request?)";
    case AcceptStatus::kExpired: return file + ": the certificate has expired";
    case AcceptStatus::kNotYetValid: return file + ": the certificate is not valid yet";
    case AcceptStatus::kBackupFailed:
      if (!BackupBlock().empty())
        return label + ": the current certificate could not be moved aside (" + BackupBlock() + "); nothing was changed";
      return label + ": the current certificate could not be moved aside; nothing was changed";
    case AcceptStatus::kWriteFailed:
      return label + ": the certificate could not be written; the old certificate is in place";
    case AcceptStatus::kRestoreFailed:  // named with its backup by RunAccept
    case AcceptStatus::kNotSupported:
    case AcceptStatus::kAccepted: break;
  }
  return label + ": holds a trust store only (no instance certificate)";
}

struct AcceptArgs : StoreArgs {
  std::string file;
  DeployHookArgs deploy;
  bool dryRun = false;
};

void DeclareAccept(CLI::App& command, AcceptArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file, "The issued certificate, PEM or DER, optionally with its chain (- for standard input)")->required();
  DeployHookOptions(command, args.deploy);
  DryRunOption(command, args.dryRun);
}

int RunAccept(Session& session, const AcceptArgs& args) {
  MarkRun(session, args.dryRun);
  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  const InputFile file(args.file);
  RequireFile(file.path());
  if (args.dryRun) {
    // The file is judged as accept judges it; a refusal is a refusal here
    // too, and no hook runs.
    const auto look = Context(*feature, args.index, true);
    tovssl::CCertificate accepted;
    const AcceptStatus status =
        tovcert::store::CheckAcceptInstanceCertificate(look, tovwin::CString(file.path()), kLookPasswords, &accepted);
    if (status != AcceptStatus::kAccepted) Failed(AcceptRefusal(status, file.name(), label));
    ReportStore(session, *feature, args.index, true,
                label + ": would accept " + Thumbprint(accepted) + ", " + OriginText(accepted), true);
    return kExitOk;
  }
  const DiskState before(StateRoots());
  const auto context = Context(*feature, args.index);
  const std::string old = ThumbprintOf(context);
  tovssl::CCertificate accepted;
  ForgetBackupFailures();
  tovwin::CString kept;
  const AcceptStatus status = tovcert::store::AcceptInstanceCertificate(
      context, tovwin::CString(file.path()), kPasswords, &accepted, &kept);
  if (status != AcceptStatus::kAccepted) session.doc()["changed"] = before.Changed();
  if (status == AcceptStatus::kRestoreFailed) {
    Failed(label + ": the certificate could not be installed, and the old certificate could not be put back: it is kept as " +
           kept.str());
  }
  if (status != AcceptStatus::kAccepted) Failed(AcceptRefusal(status, file.name(), label));
  ReportStore(session, *feature, args.index, before.Changed(),
              label + ": accepted " + Thumbprint(accepted) + ", " + OriginText(accepted));
  DeployStore(args.deploy, *feature, args.index, old);
  return kExitOk;
}

}  // namespace

extern const Command kRequestCommand = {"", "request", "Write a certification request (PKCS#10, PEM) for one store's key",
                                        Bind<RequestArgs, DeclareRequest, RunRequest>};
extern const Command kAcceptCommand = {"", "accept",
                                       "Install the certificate a CA issued for one store's key (the key is kept)",
                                       Bind<AcceptArgs, DeclareAccept, RunAccept>};

}  // namespace certstore
