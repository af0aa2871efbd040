// certstore ua create, show, list, remove, export, request, accept: the OPC
// UA application instance certificates. The group is one file: its
// commands share how an instance is shown and what of it is in place.
#include <climits>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "backup_failure.h"
#include "certificate_description.h"
#include "command.h"
#include "counted.h"
#include "deploy_hook.h"
#include "disk_state.h"
#include "dry_run.h"
#include "expiry_targets.h"
#include "file_argument.h"
#include "lifespan.h"
#include "export_options.h"
#include "password_input.h"
#include "request_file.h"
#include "session.h"
#include "store_lookup.h"
#include "platform/files.h"
#include "platform/secret_text.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_request.h"
#include "store/certificate_export.h"
#include "ua/ua_ca_issued.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_export.h"

namespace certstore {

namespace {

using tovcert::ua::CUACertInstance;

// The three answers stay apart: kCheckFailed leaves the switch and gets the text after it, so a
// key storage that does not answer is never shown as "absent". Describe and RunList put these
// words into the JSON as well as the text, so changing them changes what scripts read.
std::string Presence(const CUACertInstance& instance) {
  switch (libsecure::keyutils::FindPrivateKey(instance.KeyName)) {
    case libsecure::KeyPresence::kPresent: return "stored";
    case libsecure::KeyPresence::kAbsent: return "absent";
    case libsecure::KeyPresence::kCheckFailed: break;
  }
  return "cannot be checked";
}

// Describe puts the instance's certificate, URI, key and paths into the
// document and prints them.
void Describe(Session& session, const CUACertInstance& instance) {
  // This is a reference to the session's own document, so the fields land next to those the caller
  // has already set, such as "changed" from RunCreate and RunAccept. Nothing is cleared here.
  nlohmann::json& doc = session.doc();
  doc["name"] = instance.Name.str();
  doc["uri"] = instance._BuildUri().str();
  doc["private_key"] = Presence(instance);
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array. Each entry must therefore keep a string as its first part.
  doc["paths"] = {{"certificate", instance.CertificateFileSpec.str()},
                  {"crl", instance.CrlFileSpec.str()},
                  {"directory", instance.CertificateDirectory.str()},
                  {"rejected", instance.RejectedDirectory.str()}};
  tovssl::CCertificate certificate;
  // The instance's state takes its key into account; the certificate's
  // own state is in its description.
  if (certificate.Import(instance.CertificateFileSpec.c_str())) {
    doc["certificate"] = DescribeCertificate(certificate);
    doc["state"] = UAInstanceState(instance, certificate);
  } else {
    // Both a file that is not there and one that does not import end here. The null is also what
    // the text half below tests to choose its lines.
    doc["certificate"] = nullptr;
    doc["state"] = "missing";
  }
  session.Text("instance:     " + instance.Name.str());
  session.Text("URI:          " + instance._BuildUri().str());
  // The text is built from the values just put into the document, not computed a second time, so
  // the JSON and the printed lines cannot disagree. The is_object test separates a description
  // from the null set when the import failed.
  if (doc["certificate"].is_object()) {
    const nlohmann::json& c = doc["certificate"];
    const std::string state = doc["state"];
    session.Text("name:         " + c["name"].get<std::string>());
    session.Text("thumbprint:   " + c["thumbprint"].get<std::string>());
    session.Text("valid until:  " + c["valid_until"].get<std::string>() + " (" +
                 Counted(c["days_left"].get<std::int64_t>(), "day") + " left)");
    // Any origin other than "self-signed" is printed as CA-issued and needs an issuer string:
    // get<std::string>() throws on a null. A new kind of origin needs its own branch here.
    session.Text("origin:       " + (c["origin"] == "self-signed" ? std::string("self-signed")
                                                               : "CA-issued by " + c["issuer"].get<std::string>()));
    session.Text("state:        ", state, StateColour(state));
  } else {
    session.Text("state:        ", "missing", Colour::kYellow);
  }
  session.Text("private key:  " + doc["private_key"].get<std::string>());
  session.Text("certificate:  " + instance.CertificateFileSpec.str());
}

// Whatever of the instance is in place: files below the OPC UA root and
// the key in the key provider's storage.
struct UAState {
  // Build this before the action and ask Changed after it, with the same instance. The snapshot
  // keeps the key's presence but not the key's name, which is why Changed takes the instance
  // again.
  explicit UAState(const CUACertInstance& instance)
      : disk(StateRoots()), key(libsecure::keyutils::FindPrivateKey(instance.KeyName)) {}
  bool Changed(const CUACertInstance& instance) const {
    // The key storage is asked only when the disk shows no difference. Just the presence is
    // compared: absent before and stored after is a change, while one stored key replaced by
    // another shows only if files changed too.
    return disk.Changed() || key != libsecure::keyutils::FindPrivateKey(instance.KeyName);
  }
  DiskState disk;
  libsecure::KeyPresence key;
};

// CheckCreatable refuses (usage error) an instance whose certificate
// cannot be made from its names, before anything is written: an
// application URI outside ASCII, which a certificate cannot carry, or a
// name too long for the file system's file names.
void CheckCreatable(const CUACertInstance& instance) {
  const std::string what = "OPC UA instance name \"" + instance.Name.str() + "\"";
  const std::string uri = instance._BuildUri().str();
  // The cast matters where char is signed: the first UTF-8 byte of "ü", 0xC3, would be -61 there
  // and could never reach 0x80. As an unsigned char it is 195 and is caught.
  if (std::any_of(uri.begin(), uri.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    Usage(what + ": its application URI " + uri + " holds characters outside ASCII, which a certificate cannot carry");
  // The limit applies to the last path component and counts bytes, so letters that take two bytes
  // in UTF-8 use it up twice as fast. With a NAME_MAX of 255, a file name of 255 bytes passes and
  // one of 256 is refused.
  const std::string file = instance.CertificateFileSpec.str();
  // For "/a/b.pem" the last slash is at index 2 and the name starts at 3. Without a slash rfind
  // gives npos, and npos + 1 wraps to 0, so the whole string is taken.
  const std::string fileName = file.substr(file.rfind('/') + 1);
  // The certificate's file name holds the whole name, and more.
  if (fileName.size() > NAME_MAX)
    Usage(what + ": too long for a file name (" + std::to_string(fileName.size()) + " bytes in " + fileName +
          ", at most " + std::to_string(NAME_MAX) + ")");
}

// The other commands that take a NAME derive their arguments from this struct, so NameArgument can
// declare the name for each of them through the base. RunShow uses it as it is.
struct NameArgs {
  std::string name;
};

void NameArgument(CLI::App& command, NameArgs& args) {
  command.add_option("NAME", args.name, "The OPC UA instance name")->type_name("")->required();
}

struct CreateArgs : NameArgs {
  // Stays empty when no number of days is given, and is handed on in that form, so the choice of a
  // default is left to LifespanSeconds.
  std::optional<std::uint32_t> days;
  bool dryRun = false;
};

void DeclareCreate(CLI::App& command, CreateArgs& args) {
  NameArgument(command, args);
  DaysOption(command, args.days);
  DryRunOption(command, args.dryRun);
}

// WouldCreate is whether Install would make a certificate for the
// instance, judged as Install judges it and without writing: an instance
// whose key is stored and whose certificate file is there is kept. Fails
// as the install would: when the key storage cannot tell whether a key is
// stored, or something other than a file stands at the certificate's path.
bool WouldCreate(const CUACertInstance& instance, const std::string& name) {
  const libsecure::KeyPresence key = libsecure::keyutils::FindPrivateKey(instance.KeyName);
  std::error_code error;
  // The overload with an error_code does not throw. A path with nothing at it gives a not_found
  // status, which exists() reads as false. Links are followed: a link to a regular file counts as
  // a file, and a dangling one as nothing there.
  const std::filesystem::file_status file = std::filesystem::status(instance.CertificateFileSpec.str(), error);
  const bool exists = std::filesystem::exists(file);
  if (key == libsecure::KeyPresence::kCheckFailed || (exists && !std::filesystem::is_regular_file(file)))
    Failed("the OPC UA certificate of \"" + name + "\" could not be created or written (" +
           instance.CertificateFileSpec.str() + ")");
  // Only the pair of a stored key and an existing file means "kept". A file without its key, or a
  // key without its file, still gives true, so the dry run announces a new certificate.
  return !(key == libsecure::KeyPresence::kPresent && exists);
}

int RunCreate(Session& session, const CreateArgs& args) {
  MarkRun(session, args.dryRun);
  // The name is checked before an instance is built from it, because the instance derives its
  // paths, key name and URI from the name. The two checks that follow need those derived values
  // and must come before Install writes.
  CheckUAName(args.name);
  CUACertInstance instance(args.name.c_str());
  CheckCreatable(instance);
  CheckUADirectories(instance);
  tovcert::ua::UACertConfig config;
  // The setting is a signed 32-bit count of seconds, which has room for 24855 whole days. The 730
  // days of the command's example are 63072000 seconds. The cast itself checks nothing, so the
  // value must already be in range.
  config.LifespanSeconds = static_cast<std::int32_t>(LifespanSeconds(args.days));
  bool changed = false;
  if (args.dryRun) {
    changed = WouldCreate(instance, args.name);
  } else {
    // The snapshot has to be taken before Install. Install returns success for a kept certificate
    // as well, so only the comparison afterwards can tell "created" from "kept".
    const UAState before(instance);
    if (!instance.Install(config))
      Failed("the OPC UA certificate of \"" + args.name + "\" could not be created or written (" +
             instance.CertificateFileSpec.str() + ")");
    changed = before.Changed(instance);
  }
  session.doc()["changed"] = changed;
  session.Progress("OPC UA instance \"" + args.name + "\": " +
                   (changed ? Would(args.dryRun, "certificate created", "would create a certificate")
                            : std::string("certificate kept")));
  // After a dry run this shows the instance as it stands now, not as it would become: a new name
  // is reported with "changed" true and the state "missing".
  Describe(session, instance);
  return kExitOk;
}

int RunShow(Session& session, const NameArgs& args) {
  CheckUAName(args.name);
  const CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
  // Describe would print a missing certificate as a state and succeed, so the absence is turned
  // into a failure here. The file alone decides: a name with a stored key but no certificate file
  // is refused too.
  if (!tovplatform::FileExists(instance.CertificateFileSpec.c_str()))
    Failed("no OPC UA instance \"" + args.name + "\" (no " + instance.CertificateFileSpec.str() + ")");
  Describe(session, instance);
  return kExitOk;
}

// Empty, since the command takes no arguments. It exists because Bind wants an argument type
// together with a declare and a run function.
struct ListArgs {};

void DeclareList(CLI::App&, ListArgs&) {}

int RunList(Session& session, const ListArgs&) {
  // Made as an array from the start: a default-constructed json is null, and a machine without
  // instances should give [] in "instances" and not null.
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows;
  // Runs parallel to rows: entry i colours row i. Each pass of the loop must add exactly one
  // element to both, so an early continue between the two would shift the colours.
  std::vector<Colour> colours;
  for (const std::string& name : UAInstanceNames()) {
    const CUACertInstance instance(name.c_str());
    // One look feeds both the JSON entry and the table row, so the two forms describe the same
    // moment.
    const Look look = LookAt({nullptr, 0, name, ""});
    nlohmann::json j;
    j["name"] = name;
    j["state"] = look.state;
    j["origin"] = OrNull(look.origin);
    j["issuer"] = OrNull(look.issuer);
    j["thumbprint"] = OrNull(look.thumbprint);
    j["valid_until"] = OrNull(look.validUntil);
    j["days_left"] = OrNull(look.daysLeft);
    j["private_key"] = Presence(instance);
    j["certificate"] = instance.CertificateFileSpec.str();
    list.push_back(j);
    // "CA-issued by CN=Site CA", as status names a store's origin.
    const std::string origin = look.origin.empty()   ? "-"
                               : look.issuer.empty() ? look.origin
                                                     : look.origin + " by " + look.issuer;
    // The table keeps the first ten characters of the validity text, while the JSON has all of it.
    // Missing values become "-". For the days the test is whether a value is present, not whether
    // it is zero, so a certificate on its last day shows 0.
    rows.push_back({name, look.state, look.validUntil.empty() ? "-" : look.validUntil.substr(0, 10),
                    look.daysLeft ? std::to_string(*look.daysLeft) : "-", origin, Presence(instance)});
    colours.push_back(StateColour(look.state));
  }
  session.doc()["instances"] = list;
  if (rows.empty()) session.Text("No OPC UA instance is on this machine.");
  else session.Table({"NAME", "STATE", "VALID UNTIL", "DAYS LEFT", "ORIGIN", "PRIVATE KEY"}, rows, 1, colours);
  return kExitOk;
}

struct RemoveArgs : NameArgs {
  bool yes = false;
  bool dryRun = false;
};

void DeclareRemove(CLI::App& command, RemoveArgs& args) {
  NameArgument(command, args);
  command.add_flag("-y,--yes", args.yes, "Do not ask");
  DryRunOption(command, args.dryRun);
}

// WouldRemove is whether Remove would delete something: the certificate
// file (its copies lie only where it can be read), the CRL file or a
// stored key. A key storage that cannot tell fails, as the removal's
// check afterwards would.
bool WouldRemove(const CUACertInstance& instance, const std::string& name) {
  // The key is asked for first, so a storage that cannot answer fails before the files are looked
  // at and is not mistaken for "nothing to remove".
  const libsecure::KeyPresence key = libsecure::keyutils::FindPrivateKey(instance.KeyName);
  if (key == libsecure::KeyPresence::kCheckFailed)
    Failed("the private key of OPC UA instance \"" + name + "\" could not be removed (\"" + instance.KeyName.str() +
           "\" in the key provider's storage)");
  // Any one of the three is enough. A key left behind without a certificate, for example, still
  // makes the dry run say that it would remove something.
  return key == libsecure::KeyPresence::kPresent || tovplatform::FileExistsNoFollow(instance.CertificateFileSpec.c_str()) ||
         tovplatform::FileExistsNoFollow(instance.CrlFileSpec.c_str());
}

int RunRemove(Session& session, const RemoveArgs& args) {
  MarkRun(session, args.dryRun);
  CheckUAName(args.name);
  CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
  // The dry run returns before the question below, so it never prompts and needs no --yes.
  if (args.dryRun) {
    const bool changed = WouldRemove(instance, args.name);
    session.doc()["changed"] = changed;
    session.doc()["name"] = args.name;
    session.Text("OPC UA instance \"" + args.name + "\": " +
                 (changed ? "would remove the certificate and key" : "nothing to remove"));
    return kExitOk;
  }
  if (!Confirm("Remove the OPC UA certificate and private key of \"" + args.name + "\"?", args.yes))
    Failed("not removed: OPC UA instance \"" + args.name + "\"");
  // Taken after the question, so that whatever happens on disk while the user thinks about the
  // answer is not counted as this removal's change.
  const UAState before(instance);
  // This comes directly before the call that may fail, here and in RunAccept, so that the failures
  // asked about afterwards belong to this call and not to an earlier one.
  ForgetBackupFailures();
  instance.Remove();
  // Remove leaves everything when another process holds the instance's
  // lock past the wait.
  FailIfLockBlocked("the certificate of OPC UA instance \"" + args.name + "\" was not removed");
  // Remove does not report what it could not delete; what is still there
  // says it.
  for (const tovwin::CString* path : {&instance.CertificateFileSpec, &instance.CrlFileSpec}) {
    // The list holds pointers, so the instance's strings are not copied. The certificate is looked
    // at before the CRL, and the first path still there is the one named in the error.
    if (tovplatform::FileExists(path->c_str())) Failed(path->str() + ": could not be removed");
  }
  // Only a definite kAbsent counts as removed. A storage that cannot be checked fails just like a
  // key that is still stored, because success would claim more than is known.
  if (libsecure::keyutils::FindPrivateKey(instance.KeyName) != libsecure::KeyPresence::kAbsent)
    Failed("the private key of OPC UA instance \"" + args.name + "\" could not be removed (\"" + instance.KeyName.str() +
           "\" in the key provider's storage)");
  // A name that never had a certificate or key passes the checks above as well. The comparison
  // then gives false, and the command reports "nothing to remove" with a successful exit, so it
  // can be repeated.
  const bool changed = before.Changed(instance);
  session.doc()["changed"] = changed;
  session.doc()["name"] = args.name;
  session.Text("OPC UA instance \"" + args.name + "\": " +
               (changed ? "certificate and key removed" : "nothing to remove"));
  return kExitOk;
}

// The two bases let one object go to both declaring functions: NameArgument takes the name part
// and DeclareExportOptions the options part. It is also what ExportTargetRefusal receives.
struct ExportArgs : NameArgs, ExportOptions {};

void DeclareExport(CLI::App& command, ExportArgs& args) {
  NameArgument(command, args);
  DeclareExportOptions(command, args);
  command.add_flag("--chain", args.chain, "Also the issuers' certificates of a CA-issued certificate (its chain)");
}

std::string ExportRefusal(tovcert::store::ExportStatus status, const ExportArgs& args) {
  using tovcert::store::ExportStatus;
  // Only the statuses about the instance itself are worded here, since they need its name. The
  // default hands the rest to the text for export targets, so kOk must be sorted out by the caller
  // beforehand.
  switch (status) {
    case ExportStatus::kNoCertificate: return "no OPC UA instance \"" + args.name + "\" (no certificate that can be read)";
    case ExportStatus::kNoPrivateKey:
      return "OPC UA instance \"" + args.name + "\": its private key cannot be read, or is not the certificate's";
    default: return ExportTargetRefusal(status, args, "the OPC UA or certificate stores' directories");
  }
}

int RunExport(Session& session, const ExportArgs& args) {
  using tovcert::store::ExportStatus;
  CheckExportOptions(session, args);
  const bool pkcs12 = args.Pkcs12();
  const bool toStdout = args.ToStdout();
  CheckUAName(args.name);
  const CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
  const tovcert::store::export_request_t request = args.Request();

  // On standard output the exported bytes are the whole result. This branch adds no progress line
  // and no document fields, which would otherwise mix with the certificate in a pipe.
  if (toStdout) {
    std::string bytes;
    const ExportStatus status = tovcert::ua::ExportUACertificateBytes(instance, request, bytes);
    if (status != ExportStatus::kOk) Failed(ExportRefusal(status, args));
    // Written by length, because DER is binary and may hold zero bytes, at which output as a C
    // string would stop.
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return kExitOk;
  }

  // Checked before the password is read, so that nobody types one for a file that is then refused.
  CheckOutputFile(args.out);
  tovplatform::SecretText password;
  if (pkcs12) ReadPassword(args.password, "password", "Password for " + args.out, password);
  const ExportStatus status = tovcert::ua::ExportUACertificate(instance, tovwin::CString(args.out), request, password);
  // Wiped before the status is looked at, since Failed leaves the function. For PEM and DER the
  // password was never filled, and wiping it does no harm.
  password.Wipe();
  if (status != ExportStatus::kOk) Failed(ExportRefusal(status, args));
  nlohmann::json& doc = session.doc();
  doc["changed"] = true;
  doc["name"] = args.name;
  doc["file"] = args.out;
  // The format's numeric value is the index, so these names must stand in the order of the
  // enumerators. A new format needs its entry here too, or the lookup reads past the end.
  const char* const names[] = {"pem", "der", "p12"};
  doc["format"] = names[static_cast<std::uint32_t>(args.format)];
  session.Progress("OPC UA instance \"" + args.name + "\": " +
                   (pkcs12 ? "certificate and private key" : "certificate") + " written to " + args.out +
                   (pkcs12 ? " (PKCS#12, mode 0600)" : ""));
  return kExitOk;
}

// Label names the instance in progress and error lines.
std::string Label(const std::string& name) { return "OPC UA \"" + name + "\""; }

// CertificateThumbprint is the thumbprint of the instance's certificate, or
// "" when it has none that can be read.
std::string CertificateThumbprint(const CUACertInstance& instance) {
  tovssl::CCertificate certificate;
  // RunAccept has to ask for this before it installs anything: afterwards the same path holds the
  // new certificate. An instance without a readable one gives "", which is then handed to the
  // deploy hook as the old thumbprint.
  if (!certificate.Import(instance.CertificateFileSpec.c_str())) return "";
  return Thumbprint(certificate);
}

// NoKeyLine says that the instance has no stored key that opens, and how
// one comes about.
std::string NoKeyLine(const CUACertInstance& instance) {
  // Both must be gone before the instance is called nonexistent. With a certificate file but no
  // key, a key that is stored but does not open, or a storage that cannot be checked, the second
  // text is used.
  if (!tovplatform::FileExists(instance.CertificateFileSpec.c_str()) &&
      libsecure::keyutils::FindPrivateKey(instance.KeyName) == libsecure::KeyPresence::kAbsent)
    return "no OPC UA instance \"" + instance.Name.str() + "\" (no " + instance.CertificateFileSpec.str() +
           ", no stored key; ua create makes one)";
  return Label(instance.Name.str()) + ": no private key that opens is stored for it (\"" + instance.KeyName.str() +
         "\" in the key provider's storage), so no certificate can be matched to it";
}

struct RequestArgs : NameArgs {
  std::string out;
  bool force = false;
};

void DeclareRequest(CLI::App& command, RequestArgs& args) {
  NameArgument(command, args);
  command.add_option("--out", args.out, "The request file to write (PEM, mode 0644; - for standard output)")->required();
  command.add_flag("--force", args.force, "Replace the file when it exists");
}

int RunRequest(Session& session, const RequestArgs& args) {
  CheckUAName(args.name);
  const CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
  const std::string label = Label(args.name);
  // Runs before the request is made, so a refused target costs no work. It is given the paths of
  // the instance's own certificate and CRL, with the words to name them by, so that --out can be
  // held against them.
  CheckRequestFile(args.out, args.force,
                   {{instance.CertificateFileSpec, "certificate"}, {instance.CrlFileSpec, "certificate revocation list"}},
                   label);
  tovssl::CCertificateRequest request;
  // The failing cases have no break and rely on Failed not returning; if it did, control would run
  // on into the next case's message. No key is made here: without one that opens, the command ends
  // with NoKeyLine.
  switch (tovcert::ua::CreateUACertificateRequest(instance, request)) {
    case tovcert::ua::UARequestStatus::kCreated: break;
    case tovcert::ua::UARequestStatus::kNoPrivateKey: Failed(NoKeyLine(instance));
    case tovcert::ua::UARequestStatus::kFailed:
      Failed(label + ": the certification request could not be made (its application URI or a name cannot be encoded)");
    case tovcert::ua::UARequestStatus::kUntrustedDirectory:
      // The status says only that the directories were refused, so the check is run again to get
      // the reason for the message.
      Failed(DirectoryRefusal(instance.CheckDirectories(false)));
  }
  nlohmann::json& doc = session.doc();
  doc["name"] = args.name;
  doc["uri"] = instance._BuildUri().str();
  // The hint is meant to be copied into a shell. ShellWord keeps a name with a space, such as Main
  // Site, together as one argument.
  WriteRequest(session, request, args.out, label,
               " (send it to the CA, then: certstore ua accept " + ShellWord(args.name) + " FILE)");
  return kExitOk;
}

struct AcceptArgs : NameArgs {
  std::string file;
  PasswordSource password;
  DeployHookArgs deploy;
  bool dryRun = false;
};

void DeclareAccept(CLI::App& command, AcceptArgs& args) {
  NameArgument(command, args);
  command.add_option("FILE", args.file,
                     "The issued certificate with its chain: PEM, DER, PKCS#7 (.p7b) or PKCS#12 (.p12, .pfx, or "
                     "any file with --password-*); - for standard input")
      ->required();
  DeclarePasswordOptions(command, "password", "the PKCS#12 file's password", args.password);
  DeployHookOptions(command, args.deploy);
  DryRunOption(command, args.dryRun);
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  // Without this test a text shorter than the ending would put the start of the comparison before
  // the text's first character.
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// AcceptRefusal is the line for an accept that left the instance as it
// was.
std::string AcceptRefusal(tovcert::ua::UAAcceptStatus status, const std::string& file, const CUACertInstance& instance) {
  using tovcert::ua::UAAcceptStatus;
  const std::string label = Label(instance.Name.str());
  switch (status) {
    case UAAcceptStatus::kUnreadable: return file + ": cannot be read";
    case UAAcceptStatus::kNoCertificate: return file + ": not a certificate (neither PEM, DER, PKCS#7 nor PKCS#12)";
    case UAAcceptStatus::kDamaged: return file + ": damaged (part of it does not decode as a certificate)";
    case UAAcceptStatus::kNotPkcs12: return file + ": not a PKCS#12 file";
    case UAAcceptStatus::kWrongPassword: return file + ": the password does not open the PKCS#12 file";
    case UAAcceptStatus::kUnsupported:
      return file + ": the PKCS#12 file's cipher, digest or iteration count is refused";
    case UAAcceptStatus::kNoPrivateKey: return NoKeyLine(instance);
    case UAAcceptStatus::kKeyMismatch:
      return file + ": no certificate in it is for the private key of " + label +
             " (was it issued for this instance's request?)";
    case UAAcceptStatus::kUriMismatch:
      return file + ": the certificate does not name the application URI of " + label + ", " +
             instance._BuildUri().str() + " (OPC UA peers refuse a certificate with another)";
    case UAAcceptStatus::kExpired: return file + ": the certificate has expired";
    case UAAcceptStatus::kNotYetValid: return file + ": the certificate is not valid yet";
    case UAAcceptStatus::kBackupFailed:
      // The reason is added only when one was recorded; otherwise the line would show empty
      // parentheses.
      if (!BackupBlock().empty())
        return label + ": the current certificate could not be moved aside (" + BackupBlock() + "); nothing was changed";
      return label + ": the current certificate could not be moved aside; nothing was changed";
    case UAAcceptStatus::kWriteFailed:
      return label + ": the certificate could not be written; the old certificate is in place";
    case UAAcceptStatus::kUntrustedDirectory: return DirectoryRefusal(instance.CheckDirectories(false));
    case UAAcceptStatus::kRestoreFailed:  // named with its copy by RunAccept
    case UAAcceptStatus::kAccepted: break;
  }
  // Reached by the statuses that break above and by a value without a case, so the function
  // returns a text whatever it is given.
  return label + ": the certificate could not be installed";
}

int RunAccept(Session& session, const AcceptArgs& args) {
  using tovcert::ua::UAAcceptStatus;
  MarkRun(session, args.dryRun);
  CheckUAName(args.name);
  const CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
  const std::string label = Label(args.name);
  // Later steps open file.path() and show file.name(), not args.file, because "-" stands for
  // standard input and is no path. The object must live until the certificate has been accepted.
  const InputFile file(args.file);
  RequireFile(file.path());
  // The options and the file's name decide this, not its content. It settles both whether a
  // password is read and whether one is passed on: a null pointer below means that none was given.
  // A PKCS#12 file with another ending therefore needs a --password-* option.
  const bool pkcs12 =
      args.password.Given() || EndsWithNoCase(args.file, ".p12") || EndsWithNoCase(args.file, ".pfx");
  tovplatform::SecretText password;
  if (pkcs12) ReadPassword(args.password, "password", "Password of " + file.name(), password);
  if (args.dryRun) {
    // The same checks, nothing installed; an accept always writes the
    // certificate file anew, so one that would pass changes the instance.
    tovssl::CCertificate would;
    const UAAcceptStatus status = tovcert::ua::CheckUAAcceptCertificate(
        instance, tovwin::CString(file.path()), pkcs12 ? &password : nullptr, &would);
    password.Wipe();
    // Set before the test, so that the document already says false if Failed ends the run. It
    // becomes true only once the certificate has passed.
    session.doc()["changed"] = false;
    if (status != UAAcceptStatus::kAccepted) Failed(AcceptRefusal(status, file.name(), instance));
    session.doc()["changed"] = true;
    session.Progress(label + ": would accept " + Thumbprint(would) + ", " + OriginText(would));
    // Shows the certificate now in place. The one that would be accepted appears only in the
    // progress line above, and the deploy hook is not run.
    Describe(session, instance);
    return kExitOk;
  }
  // This snapshot and the old thumbprint below both have to be read before AcceptUACertificate
  // replaces the file; neither can be recovered from the path afterwards.
  const UAState before(instance);
  const std::string old = CertificateThumbprint(instance);
  ForgetBackupFailures();
  tovssl::CCertificate accepted;
  tovwin::CString kept;
  const UAAcceptStatus status = tovcert::ua::AcceptUACertificate(
      args.name.c_str(), tovwin::CString(file.path()), pkcs12 ? &password : nullptr, &accepted, &kept);
  password.Wipe();
  // Recorded before the status is judged, so a failed accept also reports truthfully whether
  // something on disk differs, as it may when the old certificate could not be put back.
  session.doc()["changed"] = before.Changed(instance);
  // Handled apart from the other refusals because its message needs the path in kept, which
  // AcceptRefusal is not given.
  if (status == UAAcceptStatus::kRestoreFailed)
    Failed(label + ": the certificate could not be installed, and the old certificate could not be put back: it is kept as " +
           kept.str());
  if (status != UAAcceptStatus::kAccepted) Failed(AcceptRefusal(status, file.name(), instance));
  session.Progress(label + ": accepted " + Thumbprint(accepted) + ", " + OriginText(accepted));
  Describe(session, instance);
  // Comes last, so the hook runs only for an accepted certificate and after the new state has been
  // described. It receives the old thumbprint alongside the name.
  DeployUA(args.deploy, label, args.name, old);
  return kExitOk;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern, and a place
// outside the unnamed namespace, let other files refer to these commands. Bind joins the argument
// type with the function that declares its options and the one that runs it, so all three must
// agree on that type.
extern const Command kUaCreateCommand = {"ua", "create", "Create the OPC UA certificate of an instance unless it has one",
                                         Bind<CreateArgs, DeclareCreate, RunCreate>,
                                         "certstore ua create \"Main Site\"\n"
                                         "certstore ua create \"Main Site\" --days 730"};
// NameArgument serves directly as the declaring function, since show takes nothing but the name.
extern const Command kUaShowCommand = {"ua", "show", "Show the OPC UA certificate of an instance",
                                       Bind<NameArgs, NameArgument, RunShow>,
                                       "certstore ua show \"Main Site\"\n"
                                       "certstore ua show \"Main Site\" --json"};
extern const Command kUaListCommand = {"ua", "list", "List the OPC UA instances on this machine with their state",
                                       Bind<ListArgs, DeclareList, RunList>,
                                       "certstore ua list\n"
                                       "certstore ua list --plain"};
extern const Command kUaRemoveCommand = {"ua", "remove", "Remove the OPC UA certificate and key of an instance",
                                         Bind<RemoveArgs, DeclareRemove, RunRemove>,
                                         "certstore ua remove \"Main Site\"\n"
                                         "certstore ua remove \"Main Site\" --yes"};
extern const Command kUaExportCommand = {"ua", "export",
                                         "Write the OPC UA certificate of an instance for a peer (with --with-key, as PKCS#12 with its key)",
                                         Bind<ExportArgs, DeclareExport, RunExport>,
                                         "certstore ua export \"Main Site\" --out main-site.der --format der\n"
                                         "certstore ua export \"Main Site\" --out main-site.p12 --format p12 --with-key --password-file /root/p12.pass"};
extern const Command kUaRequestCommand = {"ua", "request",
                                          "Write a certification request (PKCS#10, PEM) for the key of an OPC UA instance",
                                          Bind<RequestArgs, DeclareRequest, RunRequest>,
                                          "certstore ua request \"Main Site\" --out main-site.csr\n"
                                          "certstore ua request \"Main Site\" --out - | ssh ca.example sign > main-site.pem"};
extern const Command kUaAcceptCommand = {"ua", "accept",
                                         "Install the certificate a CA issued for the key of an OPC UA instance (the key is kept)",
                                         Bind<AcceptArgs, DeclareAccept, RunAccept>,
                                         "certstore ua accept \"Main Site\" main-site.pem\n"
                                         "certstore ua accept \"Main Site\" main-site.p12 --password-file /root/p12.pass"};

}  // namespace certstore
