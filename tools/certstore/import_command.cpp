// certstore import FEATURE FILE [--index N] [--force]: a certificate with
// its unencrypted key from a PEM file into one store; an expired or badly
// signed one only with --force.
#include <cstdint>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/pem_data.h"
#include "store/context.h"
#include "store/import_reissue.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

struct ImportArgs : StoreArgs {
  std::string file;
  bool force = false;
};

void DeclareImport(CLI::App& command, ImportArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file, "PEM file with the certificate and its unencrypted key")->required();
  command.add_flag("--force", args.force, "Import an expired or badly signed certificate too");
}

// CheckImportFile names what is wrong with an import file in one line:
// the import needs a PEM file with a certificate and its unencrypted key.
void CheckImportFile(const std::string& path, bool force) {
  RequireFile(path);
  const std::uint32_t status = tovcert::store::VerifyInstanceImportFile(tovwin::CString(path));
  if (status == tovcert::store::kVerifyNothingToTest) {
    const tovssl::pem_data_t pem(path.c_str());
    tovssl::CCertificate certificate;
    if (pem.certificates.empty() && certificate.Import(path.c_str()))
      Failed(path + ": a DER certificate holds no private key; import needs a PEM file with the certificate and its key");
    if (pem.certificates.empty()) Failed(path + ": not a certificate (no PEM certificate in it)");
    if (pem.privateKeys.empty())
      Failed(path + ": no private key in the file (an encrypted key cannot be imported)");
    Failed(path + ": the private key does not match the certificate");
  }
  if (status == tovcert::store::kVerifyExpired && !force)
    Failed(path + ": the certificate has expired; --force imports it all the same");
  if (status == tovcert::store::kVerifyBadSignature && !force)
    Failed(path + ": the certificate's signature does not verify with its own key; --force imports it all the same");
}

int RunImport(Session& session, const ImportArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  CheckImportFile(args.file, args.force);
  const DiskState before(StateRoots());
  const ContextHandle context = Context(*feature, args.index);
  std::unique_ptr<tovssl::CCertificate> certificate =
      tovcert::store::ImportInstanceCertificate(context, tovwin::CString(args.file), kPasswords);
  if (!certificate)
    Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
           " failed; the old certificate is in place");
  ReportStore(session, *feature, args.index, before.Changed(),
            StoreLabel(*feature, args.index) + ": imported " + ThumbprintOf(context));
  return kExitOk;
}

}  // namespace

extern const Command kImportCommand = {"", "import", "Import a certificate with its key from a PEM file into one store",
                                       Bind<ImportArgs, DeclareImport, RunImport>};

}  // namespace certstore
