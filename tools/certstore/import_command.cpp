// certstore import FEATURE FILE [--index N] [--force]: a certificate with
// its key into one store, from a PEM file holding both (the key
// unencrypted), from a PKCS#12 file (.p12, .pfx, or any file with
// --password-file / --password-env), or from a certificate file with
// --key KEYFILE beside it; an expired, badly signed or not yet valid
// one only with --force.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "certificate_description.h"
#include "command.h"
#include "dry_run.h"
#include "deploy_hook.h"
#include "file_argument.h"
#include "disk_state.h"
#include "password_input.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "descriptors/certificate.h"
#include "instance/private_key_installer.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "store/context.h"
#include "store/import_candidate.h"
#include "store/import_reissue.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;

struct ImportArgs : StoreArgs {
  std::string file;
  std::string key;
  PasswordSource password;
  PasswordSource keyPassword;
  bool force = false;
  DeployHookArgs deploy;
  bool dryRun = false;
};

void DeclareImport(CLI::App& command, ImportArgs& args) {
  FeatureArgument(command, args);
  command.add_option("FILE", args.file,
                     "PEM file with the certificate and its unencrypted key, a PKCS#12 file (.p12, .pfx), "
                     "or with --key the certificate file (PEM, DER or PKCS#7); - for standard input (a PEM file)")->required();
  command.add_option("--key", args.key, "The certificate's private key file (PEM or DER)");
  DeclarePasswordOptions(command, "password", "the PKCS#12 file's password", args.password);
  DeclarePasswordOptions(command, "key-password", "the key file's password", args.keyPassword);
  command.add_flag("--force", args.force, "Import an expired, badly signed or not yet valid certificate too");
  DeployHookOptions(command, args.deploy);
  DryRunOption(command, args.dryRun);
}

std::string ValidFrom(const tovssl::CCertificate& certificate) {
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  return summary.StartDate.ToString().str();
}

bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// IsPkcs12 tells a PKCS#12 import by the file's name, or by a password
// given for it.
bool IsPkcs12(const ImportArgs& args) {
  return args.password.Given() || EndsWith(args.file, ".p12") || EndsWith(args.file, ".pfx");
}

// JudgeCertificate names what is wrong with a candidate that the kind of file it came
// from does not say for itself: the certificate's own state, which
// --force overrides.
void JudgeCertificate(const std::string& path, const tovcert::store::import_candidate_t& candidate, bool force) {
  using tovcert::store::ImportStatus;
  if (candidate.status == ImportStatus::kExpired && !force)
    Failed(path + ": the certificate has expired; --force imports it all the same");
  if (candidate.status == ImportStatus::kBadSignature && !force)
    Failed(path + ": the certificate's signature does not verify with its own key; --force imports it all the same");
  // Peers refuse it until its start, so installing it now cuts the server
  // off; a certificate prepared for later needs --force.
  if (candidate.status == ImportStatus::kNotYetValid && !force)
    Failed(path + ": the certificate is not yet valid (valid from " + ValidFrom(candidate.certificate) +
           "); --force imports it all the same");
}

// CheckPkcs12File reads a PKCS#12 file with its password and names in one
// line what is wrong with it.
tovcert::store::import_candidate_t CheckPkcs12File(const ImportArgs& args) {
  using tovcert::store::ImportStatus;
  RequireFile(args.file);
  tovplatform::SecretText password;
  ReadPassword(args.password, "password", "Password of " + args.file, password);
  tovcert::store::import_candidate_t candidate =
      tovcert::store::ReadPkcs12ImportFile(tovwin::CString(args.file), password);
  password.Wipe();
  const std::string& path = args.file;
  switch (candidate.status) {
    case ImportStatus::kNotPkcs12:
    case ImportStatus::kUnreadable:
      Failed(path + ": not a PKCS#12 file");
    case ImportStatus::kWrongPassword:
      Failed(path + ": the password does not open the PKCS#12 file");
    case ImportStatus::kUnsupportedProtection:
      Failed(path + ": the PKCS#12 file's cipher, digest or iteration count is refused");
    case ImportStatus::kNoCertificate:
      Failed(path + ": no certificate in the PKCS#12 file");
    case ImportStatus::kNoPrivateKey:
      Failed(path + ": no private key in the PKCS#12 file");
    case ImportStatus::kKeyMismatch:
      Failed(path + ": the private key in the PKCS#12 file does not match any of its certificates");
    default:
      JudgeCertificate(path, candidate, args.force);
  }
  return candidate;
}

// CheckCertificateAndKey reads a certificate file and its key file and
// names in one line what is wrong with them.
tovcert::store::import_candidate_t CheckCertificateAndKey(const ImportArgs& args) {
  using tovcert::store::ImportStatus;
  RequireFile(args.file);
  RequireFile(args.key);
  tovplatform::SecretText password;
  if (args.keyPassword.Given()) ReadPassword(args.keyPassword, "key-password", "Password of " + args.key, password);
  tovcert::store::import_candidate_t candidate = tovcert::store::ReadCertificateAndKeyFiles(
      tovwin::CString(args.file), tovwin::CString(args.key), password);
  password.Wipe();
  switch (candidate.status) {
    case ImportStatus::kUnreadable:
      Failed((candidate.certificate.IsEmpty() ? args.file : args.key) + ": cannot be read");
    case ImportStatus::kNoCertificate:
      Failed(args.file + ": not a certificate (neither PEM, DER nor PKCS#7)");
    case ImportStatus::kNoPrivateKey:
      Failed(args.key + ": no private key in the file");
    case ImportStatus::kEncryptedKey:
      Failed(args.key + (args.keyPassword.Given()
                             ? ": the password does not open the encrypted key"
                             : ": the key is encrypted; give --key-password-file or --key-password-env"));
    case ImportStatus::kKeyMismatch:
      Failed(args.key + ": the private key does not match the certificate of " + args.file);
    default:
      JudgeCertificate(args.file, candidate, args.force);
  }
  return candidate;
}

// CheckImportFile reads the import file once and names what is wrong with
// it in one line: the import needs a PEM file with a certificate and its
// unencrypted key. It hands the file as read over to the import, which
// does not read it again.
tovcert::store::import_candidate_t CheckImportFile(const std::string& argument, bool force) {
  using tovcert::store::ImportStatus;
  const InputFile file(argument);
  const std::string& path = file.name();
  RequireFile(file.path());
  tovcert::store::import_candidate_t candidate = tovcert::store::ReadImportFile(tovwin::CString(file.path()));
  switch (candidate.status) {
    case ImportStatus::kDerCertificate:
      Failed(path + ": a DER certificate holds no private key; give its key file with --key");
    case ImportStatus::kUnreadable:  // a regular, readable file that the toolkit still cannot read
    case ImportStatus::kNoCertificate:
      Failed(path + ": not a certificate (no PEM certificate in it)");
    case ImportStatus::kNoPrivateKey:
    case ImportStatus::kEncryptedKey:
      Failed(path + ": no private key in the file (an encrypted key cannot be imported)");
    case ImportStatus::kKeyMismatch:
      Failed(path + ": the private key does not match the certificate");
    case ImportStatus::kExpired:
    case ImportStatus::kBadSignature:
    default:
      JudgeCertificate(path, candidate, force);
  }
  return candidate;
}

// SameKey is true when both pairs hold the same private key.
bool SameKey(const tovssl::CKeyPair& a, const tovssl::CKeyPair& b) {
  CGrowableBuffer first;
  CGrowableBuffer second;
  if (!a.PkToBinPKCS8(first) || !b.PkToBinPKCS8(second)) return false;
  return first.GetSize() == second.GetSize() &&
         std::equal(first.GetData(), first.GetData() + first.GetSize(), second.GetData());
}

// AlreadyInstalled is true when the store holds the candidate's
// certificate and its key already: importing it again would rewrite the
// key file (an encrypted key never encrypts to the same bytes twice) and
// change nothing else.
bool AlreadyInstalled(const ContextHandle& context, const tovcert::store::import_candidate_t& candidate,
                      bool lookOnly) {
  const std::string installed = ThumbprintOf(context);
  if (installed.empty() || installed != Thumbprint(candidate.certificate)) return false;
  const std::string keyFile = context->GetInstanceCertificatePrivateKeyFileSpec().str();
  tovssl::CKeyPair key;
  libsecure::KeyPresence presence;
  if (context->GetIsPrivateKeyEncrypted()) {
    tovcert::store::FilePemPrivateKeyInstaller reader(keyFile.c_str(), context->GetId(), Passwords(lookOnly));
    presence = reader.LoadPrivateKey(key);
  } else {
    tovcert::store::UnencryptedFilePemPrivateKeyInstaller reader(keyFile.c_str());
    presence = reader.LoadPrivateKey(key);
  }
  return presence == libsecure::KeyPresence::kPresent && SameKey(key, candidate.keyPair);
}

// ReadCandidate reads what the arguments name, refusing options that do
// not go together.
tovcert::store::import_candidate_t ReadCandidate(const ImportArgs& args) {
  if (!args.key.empty()) {
    if (args.password.Given()) Usage("--key goes with a certificate file, not with a PKCS#12 file's --password-*");
    return CheckCertificateAndKey(args);
  }
  if (args.keyPassword.Given()) Usage("--key-password-file and --key-password-env need --key");
  if (IsPkcs12(args)) return CheckPkcs12File(args);
  return CheckImportFile(args.file, args.force);
}

int RunImport(Session& session, const ImportArgs& args) {
  MarkRun(session, args.dryRun);
  const FeatureRef feature = InstanceFeature(args);
  // The file is read, and refused, as a real import reads it: a dry run
  // of a PKCS#12 file needs its password too.
  const tovcert::store::import_candidate_t candidate = ReadCandidate(args);
  session.doc()["chain_not_installed"] = candidate.chain.size();
  std::optional<DiskState> before;
  if (!args.dryRun) before.emplace(StateRoots());
  const ContextHandle context = Context(*feature, args.index, args.dryRun);
  const std::string old = ThumbprintOf(context);
  if (AlreadyInstalled(context, candidate, args.dryRun)) {
    ReportStore(session, *feature, args.index, false,
                StoreLabel(*feature, args.index) + ": " + old + " is installed already; nothing changed", args.dryRun);
    return kExitOk;
  }
  if (args.dryRun) {
    ReportStore(session, *feature, args.index, true,
                StoreLabel(*feature, args.index) + ": would import " + Thumbprint(candidate.certificate), true);
    return kExitOk;
  }
  tovwin::CString kept;
  ForgetBackupFailures();
  switch (tovcert::store::InstallImportCandidate(context, candidate, kPasswords, nullptr, &kept)) {
    case tovcert::store::ImportStatus::kOk:
      break;
    case tovcert::store::ImportStatus::kBackupFailed:
      if (!BackupBlock().empty())
        Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
               " failed: the current files could not be moved aside (" + BackupBlock() + "); nothing was changed");
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed; the old certificate is in place");
    case tovcert::store::ImportStatus::kRestoreFailed:
      session.doc()["changed"] = true;
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed, and the old certificate could not be put back: it is kept as " + kept.str());
    default:
      session.doc()["changed"] = before->Changed();
      Failed(args.file + ": the import into " + StoreLabel(*feature, args.index) +
             " failed; the old certificate is in place");
  }
  // The store keeps the certificate and its key; issuer certificates are
  // trusted only by trust add, never as a side effect of an import.
  if (!candidate.chain.empty())
    session.Progress(args.file + ": " + std::to_string(candidate.chain.size()) +
                     " further certificates of the file (its chain) were not installed");
  ReportStore(session, *feature, args.index, before->Changed(),
            StoreLabel(*feature, args.index) + ": imported " + ThumbprintOf(context));
  DeployStore(args.deploy, *feature, args.index, old);
  return kExitOk;
}

}  // namespace

extern const Command kImportCommand = {"", "import", "Import a certificate with its key (PEM, PKCS#12, or a certificate with --key) into one store",
                                       Bind<ImportArgs, DeclareImport, RunImport>};

}  // namespace certstore
