// certstore export FEATURE [--index N] --out FILE|- [--format pem|der|p12]
// [--chain] [--with-key] [--legacy] [--force]: a store's certificate for a
// peer, public by default; with --format p12 --with-key also its private
// key, under a password from --password-file or --password-env (or typed
// at a terminal), written 0600.
#include <cstdint>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "export_options.h"
#include "file_argument.h"
#include "password_input.h"
#include "session.h"
#include "store_lookup.h"
#include "platform/secret_text.h"
#include "store/certificate_export.h"
#include "store/context.h"

namespace certstore {

namespace {

using tovcert::store::ExportStatus;

// Both bases in one object: the shared helpers each take their own part of it by reference,
// DeclareExportOptions and CheckExportOptions the ExportOptions half.
struct ExportArgs : StoreArgs, ExportOptions {};

void DeclareExport(CLI::App& command, ExportArgs& args) {
  FeatureArgument(command, args);
  DeclareExportOptions(command, args);
  command.add_flag("--chain", args.chain, "Also the chain the store's certificate file holds");
}

// Only the two answers about the store's contents are worded here; every other status goes on to
// ExportTargetRefusal, which speaks of the output file.
std::string Refusal(ExportStatus status, const ExportArgs& args, const std::string& label) {
  switch (status) {
    case ExportStatus::kNoCertificate: return label + ": no certificate in the store (generate or install creates one)";
    case ExportStatus::kNoPrivateKey: return label + ": the store's private key cannot be read, or is not the certificate's";
    default: return ExportTargetRefusal(status, args, "the certificate stores");
  }
}

int RunExport(Session& session, const ExportArgs& args) {
  // Options are judged before the store is looked up, and the code below relies on it: standard
  // output never meets PKCS#12 or --json, and p12 always comes with --with-key.
  CheckExportOptions(session, args);
  const bool pkcs12 = args.Pkcs12();
  const bool toStdout = args.ToStdout();

  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  const auto context = Context(*feature, args.index);
  if (!context || !context->GetSupportsInstanceCertificate())
    Failed("store feature " + feature->Name.str() + " holds a trust store only (no instance certificate)");
  const tovcert::store::export_request_t request = args.Request();

  // This branch returns before the JSON document and the progress line, so the certificate is all
  // it writes to standard output. It needs no password, as PKCS#12 was refused above.
  if (toStdout) {
    std::string bytes;
    const ExportStatus status = tovcert::store::ExportInstanceCertificateBytes(context, request, bytes);
    if (status != ExportStatus::kOk) Failed(Refusal(status, args, label));
    // Written by length, since DER bytes may include zeros.
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return kExitOk;
  }

  // Checked before the password is read, so that nobody types one for a target that is a directory
  // or a device. --force does not lift this check.
  CheckOutputFile(args.out);
  tovplatform::SecretText password;
  if (pkcs12) ReadPassword(args.password, "password", "Password for " + args.out, password);
  const ExportStatus status =
      tovcert::store::ExportInstanceCertificate(context, tovwin::CString(args.out), request, password, kPasswords);
  // Wiped before the status is judged, so that a refused export drops the password as well.
  password.Wipe();
  if (status != ExportStatus::kOk) Failed(Refusal(status, args, label));
  nlohmann::json& doc = session.doc();
  doc["changed"] = true;
  doc["feature"] = feature->Name.str();
  doc["index"] = args.index;
  doc["file"] = args.out;
  // Indexed by the numeric value of ExportFormat: the order here must follow the enum's, and a new
  // format needs its entry, or the index runs past the end.
  const char* const names[] = {"pem", "der", "p12"};
  doc["format"] = names[static_cast<std::uint32_t>(args.format)];
  session.Progress(label + ": " + (pkcs12 ? "certificate and private key" : "certificate") + " written to " +
                   args.out + (pkcs12 ? " (PKCS#12, mode 0600)" : ""));
  return kExitOk;
}

}  // namespace

// A const at namespace scope is local to its file unless it is declared extern.
extern const Command kExportCommand = {"", "export",
                                       "Write one store's certificate for a peer (with --with-key, as PKCS#12 with its key)",
                                       Bind<ExportArgs, DeclareExport, RunExport>,
                                       "certstore export Varnholt --out varnholt.pem\n"
                                       "certstore export Varnholt --out varnholt.p12 --format p12 --with-key --password-file /root/p12.pass"};

}  // namespace certstore
