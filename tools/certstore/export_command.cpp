// certstore export FEATURE [--index N] --out FILE|- [--format pem|der|p12]
// [--chain] [--with-key] [--legacy] [--force]: a store's certificate for a
// peer, public by default; with --format p12 --with-key also its private
// key, under a password from --password-file or --password-env (or typed
// at a terminal), written 0600.
#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "password_input.h"
#include "session.h"
#include "store_lookup.h"
#include "platform/secret_text.h"
#include "store/certificate_export.h"
#include "store/context.h"

namespace certstore {

namespace {

using tovcert::store::ExportFormat;
using tovcert::store::ExportStatus;

struct ExportArgs : StoreArgs {
  std::string out;
  ExportFormat format = ExportFormat::kPem;
  bool chain = false;
  bool withKey = false;
  bool legacy = false;
  bool force = false;
  PasswordSource password;
};

void DeclareExport(CLI::App& command, ExportArgs& args) {
  FeatureArgument(command, args);
  command.add_option("--out", args.out, "The file to write, or - for standard output (pem and der)")->required();
  const std::map<std::string, ExportFormat> formats = {
      {"pem", ExportFormat::kPem}, {"der", ExportFormat::kDer}, {"p12", ExportFormat::kPkcs12}};
  command.add_option("--format", args.format, "pem (the default), der, or p12 (with --with-key)")
      ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
  command.add_flag("--chain", args.chain, "Also the chain the store's certificate file holds");
  command.add_flag("--with-key", args.withKey, "With --format p12: the private key too, under a password");
  command.add_flag("--legacy", args.legacy, "With --format p12: 3DES / RC2-40 / SHA-1, for peers that read nothing newer");
  command.add_flag("--force", args.force, "Replace the file when it is there already");
  DeclarePasswordOptions(command, "password", "the PKCS#12 file's password", args.password);
}

std::string Refusal(ExportStatus status, const ExportArgs& args, const std::string& label) {
  switch (status) {
    case ExportStatus::kNoCertificate: return label + ": no certificate in the store (generate or install creates one)";
    case ExportStatus::kNoPrivateKey: return label + ": the store's private key cannot be read, or is not the certificate's";
    case ExportStatus::kNoPassword: return args.out + ": the password is empty; a PKCS#12 file with the key needs one";
    case ExportStatus::kStoreFile: return args.out + ": lies in the certificate stores; export writes elsewhere";
    case ExportStatus::kExists: return args.out + ": the file is there already; --force replaces it";
    default: return args.out + ": could not be written";
  }
}

int RunExport(Session& session, const ExportArgs& args) {
  const bool pkcs12 = args.format == ExportFormat::kPkcs12;
  if (pkcs12 != args.withKey) Usage("--with-key and --format p12 go together (the key leaves only in a PKCS#12 file)");
  if (args.legacy && !pkcs12) Usage("--legacy goes with --format p12");
  if (args.password.Given() && !pkcs12) Usage("--password-file and --password-env go with --format p12");
  const bool toStdout = args.out == "-";
  if (toStdout && pkcs12) Usage("a PKCS#12 file is written to a file (mode 0600), not to standard output");
  if (toStdout && session.json()) Usage("--out - writes the certificate to standard output, which --json needs for itself");

  const FeatureRef feature = InstanceFeature(args);
  const std::string label = StoreLabel(*feature, args.index);
  const auto context = Context(*feature, args.index);
  if (!context || !context->GetSupportsInstanceCertificate())
    Failed("store feature " + feature->Name.str() + " holds a trust store only (no instance certificate)");
  tovcert::store::export_request_t request;
  request.format = args.format;
  request.chain = args.chain;
  request.legacy = args.legacy;
  request.replace = args.force;

  if (toStdout) {
    std::string bytes;
    const ExportStatus status = tovcert::store::ExportInstanceCertificateBytes(context, request, bytes);
    if (status != ExportStatus::kOk) Failed(Refusal(status, args, label));
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return kExitOk;
  }

  tovplatform::SecretText password;
  if (pkcs12) ReadPassword(args.password, "password", "Password for " + args.out, password);
  const ExportStatus status =
      tovcert::store::ExportInstanceCertificate(context, tovwin::CString(args.out), request, password, kPasswords);
  password.Wipe();
  if (status != ExportStatus::kOk) Failed(Refusal(status, args, label));
  nlohmann::json& doc = session.doc();
  doc["changed"] = true;
  doc["feature"] = feature->Name.str();
  doc["index"] = args.index;
  doc["file"] = args.out;
  const char* const names[] = {"pem", "der", "p12"};
  doc["format"] = names[static_cast<std::uint32_t>(args.format)];
  session.Progress(label + ": " + (pkcs12 ? "certificate and private key" : "certificate") + " written to " +
                   args.out + (pkcs12 ? " (PKCS#12, mode 0600)" : ""));
  return kExitOk;
}

}  // namespace

extern const Command kExportCommand = {"", "export",
                                       "Write one store's certificate for a peer (with --with-key, as PKCS#12 with its key)",
                                       Bind<ExportArgs, DeclareExport, RunExport>};

}  // namespace certstore
