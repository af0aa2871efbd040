// certstore request, accept: a store certificate issued by the site's own
// certification authority. `request` writes a certification request for
// the store's current key, `accept` installs the certificate the CA
// issued for it; the private key never leaves the store. The two ends of
// the exchange with the CA are one file.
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
#include "request_file.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_request.h"
#include "store/ca_issued.h"
#include "store/context.h"

namespace certstore {

namespace {

using tovcert::store::AcceptStatus;
using tovcert::store::RequestStatus;

struct RequestArgs : StoreArgs {
  std::string out;
  bool force = false;
};

// CLI11 keeps references to the fields of args and fills them while parsing, so args must outlive
// the parse.
void DeclareRequest(CLI::App& command, RequestArgs& args) {
  FeatureArgument(command, args);
  command.add_option("--out", args.out, "The request file to write (PEM, mode 0644; - for standard output)")
      ->type_name("FILE")
      ->required();
  command.add_flag("--force", args.force, "Replace the file when it exists");
}

// Checks the output file first, then has the library make the request from the store's key, and
// writes it last. A refusal therefore comes before anything is written to --out.
int RunRequest(Session& session, const RequestArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  const auto context = Context(*feature, args.index);
  // The store's own four files go along, each with the word that names it, so that --out can be
  // compared with them before the request is made.
  CheckRequestFile(args.out, args.force,
                   {{context->GetInstanceCertificateFileSpec(), "certificate"},
                    {context->GetInstanceCertificatePrivateKeyFileSpec(), "private key"},
                    {context->GetCrlFileSpec(), "certificate revocation list"},
                    {context->GetTrustFileSpec(), "trust store"}},
                   label);
  tovssl::CCertificateRequest request;
  // The failing cases have no break because Failed ends the command instead of returning. If it
  // ever returned, kNotSupported would fall through into the messages of the cases below it.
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
  // The last argument is the hint for the next step. ShellWord quotes the feature name, since one
  // such as Unified Gateway contains a space and would otherwise be split by the shell.
  WriteRequest(session, request, args.out, label,
               " (send it to the CA, then: certstore accept " + ShellWord(feature->Name.str()) + " FILE)");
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
    case AcceptStatus::kTooLarge:
      // Shifting right by 20 divides the byte limit by 1048576 and drops the remainder: 3145728
      // bytes would read as 3 MiB.
      return file + ": too large: as PEM, the store's certificate file would hold more than " +
             std::to_string(tovssl::kMaxInputSize >> 20) + " MiB";
    case AcceptStatus::kBackupFailed:
      // The reason is not passed in but read from the library's record of the last failure, so it
      // fits only if ForgetBackupFailures ran before the accept, as it does in RunAccept. With no
      // record, the shorter line below is used.
      if (!BackupBlock().empty())
        return label + ": the current certificate could not be moved aside (" + BackupBlock() + "); nothing was changed";
      return label + ": the current certificate could not be moved aside; nothing was changed";
    case AcceptStatus::kWriteFailed:
      return label + ": the certificate could not be written; the old certificate is in place";
    case AcceptStatus::kRestoreFailed:  // named with its backup by RunAccept
    case AcceptStatus::kNotSupported:
    case AcceptStatus::kAccepted: break;
  }
  // Worded for kNotSupported. RunAccept never passes kAccepted here, and after a real accept it
  // reports kRestoreFailed itself, so a new status needs its own case above or it would get this
  // text.
  return label + ": holds a trust store only (no instance certificate)";
}

struct AcceptArgs : StoreArgs {
  std::string file;
  DeployHookArgs deploy;
  bool dryRun = false;
};

void DeclareAccept(CLI::App& command, AcceptArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file, "The issued certificate, PEM or DER, optionally with its chain (- for standard input)")
      ->type_name("")
      ->required();
  DeployHookOptions(command, args.deploy);
  DryRunOption(command, args.dryRun);
}

// Resolves the store and the input file, then takes one of two paths: a dry run judges the file
// and reports, a real run installs the certificate, reports and then deploys. Every status other
// than kAccepted ends in Failed, so the code after those checks can rely on success.
int RunAccept(Session& session, const AcceptArgs& args) {
  MarkRun(session, args.dryRun);
  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  const InputFile file(args.file);
  RequireFile(file.path());
  // Returns before the disk snapshot, the accept and DeployStore. Refusals go through the same
  // AcceptRefusal as in a real run, so both word them alike.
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
  // Taken before the context is opened, so that a change on disk from opening the store counts as
  // well as one from the accept.
  const DiskState before(StateRoots());
  const auto context = Context(*feature, args.index);
  // Has to be read before the accept replaces the certificate; DeployStore is given it at the end.
  const std::string old = ThumbprintOf(context);
  tovssl::CCertificate accepted;
  // Must come directly before the accept: AcceptRefusal later asks for the last failure, and an
  // older one would be blamed for this run.
  ForgetBackupFailures();
  tovwin::CString kept;
  const AcceptStatus status = tovcert::store::AcceptInstanceCertificate(
      context, tovwin::CString(file.path()), kPasswords, &accepted, &kept);
  // Set before either Failed below, since neither returns. The value comes from the disk and not
  // from the status, because a failed accept may still have left something changed.
  if (status != AcceptStatus::kAccepted) session.doc()["changed"] = before.Changed();
  // Handled here and not in AcceptRefusal because only this function holds kept, the place of the
  // old certificate, which the operator needs to put it back by hand.
  if (status == AcceptStatus::kRestoreFailed) {
    Failed(label + ": the certificate could not be installed, and the old certificate could not be put back: it is kept as " +
           kept.str());
  }
  if (status != AcceptStatus::kAccepted) Failed(AcceptRefusal(status, file.name(), label));
  // Changed is asked before the deploy step runs, so files touched by a deploy hook do not count
  // as changes made by the accept.
  ReportStore(session, *feature, args.index, before.Changed(),
              label + ": accepted " + Thumbprint(accepted) + ", " + OriginText(accepted));
  // Comes last, so a hook runs only once the new certificate is installed and reported.
  DeployStore(args.deploy, *feature, args.index, old);
  return kExitOk;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern lets other
// files refer to this one. Bind ties the argument struct to the function that declares its options
// and the one that runs the command.
extern const Command kRequestCommand = {"", "request", "Write a certification request (PKCS#10, PEM) for one store's key",
                                        Bind<RequestArgs, DeclareRequest, RunRequest>,
                                        "certstore request \"Unified Gateway\" --out gateway.csr\n"
                                        "certstore request Varnholt --out - | ssh ca.example sign > varnholt.crt"};
extern const Command kAcceptCommand = {"", "accept",
                                       "Install the certificate a CA issued for one store's key (the key is kept)",
                                       Bind<AcceptArgs, DeclareAccept, RunAccept>,
                                       "certstore accept \"Unified Gateway\" gateway.crt\n"
                                       "certstore accept Varnholt varnholt.p7b --deploy-hook 'systemctl reload dataserver'"};

}  // namespace certstore
