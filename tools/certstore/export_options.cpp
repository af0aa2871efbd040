/*
 * Declares the options common to the exports, judges their combinations and words the refusals
 * that concern the output file. A command first lets DeclareExportOptions bind the fields of its
 * ExportOptions, which parsing then fills. CheckExportOptions has to run before any export work,
 * because Request carries neither withKey nor the password and so cannot show a bad combination.
 * ExportTargetRefusal comes last, once the library has answered with a status.
 */
#include "export_options.h"

#include "choice_check.h"

#include <map>

#include "command.h"

namespace certstore {

using tovcert::store::ExportFormat;
using tovcert::store::ExportStatus;

void DeclareExportOptions(CLI::App& command, ExportOptions& options) {
  command.add_option("--out", options.out, "The file to write, or - for standard output (pem and der)")
      ->type_name("FILE")
      ->required();
  const std::map<std::string, ExportFormat> formats = {
      {"pem", ExportFormat::kPem}, {"der", ExportFormat::kDer}, {"p12", ExportFormat::kPkcs12}};
  command.add_option("--format", options.format, "pem (the default), der, or p12 (with --with-key)")
      ->type_name("pem|der|p12")
      ->transform(CLI::CheckedTransformer(formats).description(""))
      // transform puts its check first: the word is judged before it is mapped.
      ->transform(OneOf({"pem", "der", "p12"}));
  command.add_flag("--with-key", options.withKey, "With --format p12: the private key too, under a password");
  command.add_flag("--legacy", options.legacy,
                   "With --format p12: 3DES / RC2-40 / SHA-1, for peers that read nothing newer");
  command.add_flag("--force", options.force, "Replace the file when it is there already");
  DeclarePasswordOptions(command, "password", "the PKCS#12 file's password", options.password);
}

void CheckExportOptions(const Session& session, const ExportOptions& options) {
  const bool pkcs12 = options.Pkcs12();
  // Unequal means one was given without the other: --with-key with the default pem is false
  // against true, and --format p12 alone is true against false; both are refused.
  if (pkcs12 != options.withKey)
    Usage("--with-key and --format p12 go together (the key leaves only in a PKCS#12 file)");
  if (options.legacy && !pkcs12) Usage("--legacy goes with --format p12");
  if (options.password.Given() && !pkcs12) Usage("--password-file and --password-env go with --format p12");
  if (options.ToStdout() && pkcs12) Usage("a PKCS#12 file is written to a file (mode 0600), not to standard output");
  if (options.ToStdout() && session.json())
    Usage("--out - writes the certificate to standard output, which --json needs for itself");
}

// Callers handle the statuses about certificate and key themselves first; any status without a
// case here reads as a failed write.
std::string ExportTargetRefusal(ExportStatus status, const ExportOptions& options, const std::string& stores) {
  switch (status) {
    case ExportStatus::kNoPassword: return options.out + ": the password is empty; a PKCS#12 file with the key needs one";
    case ExportStatus::kStoreFile: return options.out + ": lies in " + stores + "; export writes elsewhere";
    case ExportStatus::kExists: return options.out + ": the file is there already; --force replaces it";
    default: return options.out + ": could not be written";
  }
}

}  // namespace certstore
