// certstore ua create, show, list, remove, export: the OPC UA application instance
// certificates. The group is one file: its commands share how an instance
// is shown and what of it is in place.
#include <climits>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "disk_state.h"
#include "dry_run.h"
#include "expiry_targets.h"
#include "lifespan.h"
#include "export_options.h"
#include "session.h"
#include "store_lookup.h"
#include "platform/files.h"
#include "platform/secret_text.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "store/certificate_export.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_export.h"

namespace certstore {

namespace {

using tovcert::ua::CUACertInstance;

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
  nlohmann::json& doc = session.doc();
  doc["name"] = instance.Name.str();
  doc["uri"] = instance._BuildUri().str();
  doc["private_key"] = Presence(instance);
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
    doc["certificate"] = nullptr;
    doc["state"] = "missing";
  }
  session.Text("instance:     " + instance.Name.str());
  session.Text("URI:          " + instance._BuildUri().str());
  if (doc["certificate"].is_object()) {
    const nlohmann::json& c = doc["certificate"];
    const std::string state = doc["state"];
    session.Text("name:         " + c["name"].get<std::string>());
    session.Text("thumbprint:   " + c["thumbprint"].get<std::string>());
    session.Text("valid until:  " + c["valid_until"].get<std::string>() + " (" +
                 std::to_string(c["days_left"].get<std::int64_t>()) + " days left)");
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
  explicit UAState(const CUACertInstance& instance)
      : disk(StateRoots()), key(libsecure::keyutils::FindPrivateKey(instance.KeyName)) {}
  bool Changed(const CUACertInstance& instance) const {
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
  if (std::any_of(uri.begin(), uri.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    Usage(what + ": its application URI " + uri + " holds characters outside ASCII, which a certificate cannot carry");
  const std::string file = instance.CertificateFileSpec.str();
  const std::string fileName = file.substr(file.rfind('/') + 1);
  // The certificate's file name holds the whole name, and more.
  if (fileName.size() > NAME_MAX)
    Usage(what + ": too long for a file name (" + std::to_string(fileName.size()) + " bytes in " + fileName +
          ", at most " + std::to_string(NAME_MAX) + ")");
}

struct NameArgs {
  std::string name;
};

void NameArgument(CLI::App& command, NameArgs& args) {
  command.add_option("NAME", args.name, "The OPC UA instance name")->required();
}

struct CreateArgs : NameArgs {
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
  const std::filesystem::file_status file = std::filesystem::status(instance.CertificateFileSpec.str(), error);
  const bool exists = std::filesystem::exists(file);
  if (key == libsecure::KeyPresence::kCheckFailed || (exists && !std::filesystem::is_regular_file(file)))
    Failed("the OPC UA certificate of \"" + name + "\" could not be created or written (" +
           instance.CertificateFileSpec.str() + ")");
  return !(key == libsecure::KeyPresence::kPresent && exists);
}

int RunCreate(Session& session, const CreateArgs& args) {
  MarkRun(session, args.dryRun);
  CheckUAName(args.name);
  CUACertInstance instance(args.name.c_str());
  CheckCreatable(instance);
  CheckUADirectories(instance);
  tovcert::ua::UACertConfig config;
  config.LifespanSeconds = static_cast<std::int32_t>(LifespanSeconds(args.days));
  bool changed = false;
  if (args.dryRun) {
    changed = WouldCreate(instance, args.name);
  } else {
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
  Describe(session, instance);
  return kExitOk;
}

int RunShow(Session& session, const NameArgs& args) {
  CheckUAName(args.name);
  const CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
  if (!tovplatform::FileExists(instance.CertificateFileSpec.c_str()))
    Failed("no OPC UA instance \"" + args.name + "\" (no " + instance.CertificateFileSpec.str() + ")");
  Describe(session, instance);
  return kExitOk;
}

struct ListArgs {};

void DeclareList(CLI::App&, ListArgs&) {}

int RunList(Session& session, const ListArgs&) {
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::vector<std::string>> rows;
  std::vector<Colour> colours;
  for (const std::string& name : UAInstanceNames()) {
    const CUACertInstance instance(name.c_str());
    const Look look = LookAt({nullptr, 0, name, ""});
    nlohmann::json j;
    j["name"] = name;
    j["state"] = look.state;
    j["origin"] = OrNull(look.origin);
    j["thumbprint"] = OrNull(look.thumbprint);
    j["valid_until"] = OrNull(look.validUntil);
    j["days_left"] = OrNull(look.daysLeft);
    j["private_key"] = Presence(instance);
    j["certificate"] = instance.CertificateFileSpec.str();
    list.push_back(j);
    rows.push_back({name, look.state, look.validUntil.empty() ? "-" : look.validUntil.substr(0, 10),
                    look.daysLeft ? std::to_string(*look.daysLeft) : "-", look.origin.empty() ? "-" : look.origin,
                    Presence(instance)});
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
  const libsecure::KeyPresence key = libsecure::keyutils::FindPrivateKey(instance.KeyName);
  if (key == libsecure::KeyPresence::kCheckFailed)
    Failed("the private key of OPC UA instance \"" + name + "\" could not be removed (\"" + instance.KeyName.str() +
           "\" in the key provider's storage)");
  return key == libsecure::KeyPresence::kPresent || tovplatform::FileExistsNoFollow(instance.CertificateFileSpec.c_str()) ||
         tovplatform::FileExistsNoFollow(instance.CrlFileSpec.c_str());
}

int RunRemove(Session& session, const RemoveArgs& args) {
  MarkRun(session, args.dryRun);
  CheckUAName(args.name);
  CUACertInstance instance(args.name.c_str());
  CheckUADirectories(instance);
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
  const UAState before(instance);
  instance.Remove();
  // Remove does not report what it could not delete; what is still there
  // says it.
  for (const tovwin::CString* path : {&instance.CertificateFileSpec, &instance.CrlFileSpec}) {
    if (tovplatform::FileExists(path->c_str())) Failed(path->str() + ": could not be removed");
  }
  if (libsecure::keyutils::FindPrivateKey(instance.KeyName) != libsecure::KeyPresence::kAbsent)
    Failed("the private key of OPC UA instance \"" + args.name + "\" could not be removed (\"" + instance.KeyName.str() +
           "\" in the key provider's storage)");
  const bool changed = before.Changed(instance);
  session.doc()["changed"] = changed;
  session.doc()["name"] = args.name;
  session.Text("OPC UA instance \"" + args.name + "\": " +
               (changed ? "certificate and key removed" : "nothing to remove"));
  return kExitOk;
}

struct ExportArgs : NameArgs, ExportOptions {};

void DeclareExport(CLI::App& command, ExportArgs& args) {
  NameArgument(command, args);
  DeclareExportOptions(command, args);
}

std::string ExportRefusal(tovcert::store::ExportStatus status, const ExportArgs& args) {
  using tovcert::store::ExportStatus;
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
  tovcert::store::export_request_t request;
  request.format = args.format;
  request.legacy = args.legacy;
  request.replace = args.force;

  if (toStdout) {
    std::string bytes;
    const ExportStatus status = tovcert::ua::ExportUACertificateBytes(instance, request, bytes);
    if (status != ExportStatus::kOk) Failed(ExportRefusal(status, args));
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return kExitOk;
  }

  tovplatform::SecretText password;
  if (pkcs12) ReadPassword(args.password, "password", "Password for " + args.out, password);
  const ExportStatus status = tovcert::ua::ExportUACertificate(instance, tovwin::CString(args.out), request, password);
  password.Wipe();
  if (status != ExportStatus::kOk) Failed(ExportRefusal(status, args));
  nlohmann::json& doc = session.doc();
  doc["changed"] = true;
  doc["name"] = args.name;
  doc["file"] = args.out;
  const char* const names[] = {"pem", "der", "p12"};
  doc["format"] = names[static_cast<std::uint32_t>(args.format)];
  session.Progress("OPC UA instance \"" + args.name + "\": " +
                   (pkcs12 ? "certificate and private key" : "certificate") + " written to " + args.out +
                   (pkcs12 ? " (PKCS#12, mode 0600)" : ""));
  return kExitOk;
}

}  // namespace

extern const Command kUaCreateCommand = {"ua", "create", "Create the OPC UA certificate of an instance unless it has one",
                                         Bind<CreateArgs, DeclareCreate, RunCreate>};
extern const Command kUaShowCommand = {"ua", "show", "Show the OPC UA certificate of an instance",
                                       Bind<NameArgs, NameArgument, RunShow>};
extern const Command kUaListCommand = {"ua", "list", "List the OPC UA instances on this machine with their state",
                                       Bind<ListArgs, DeclareList, RunList>};
extern const Command kUaRemoveCommand = {"ua", "remove", "Remove the OPC UA certificate and key of an instance",
                                         Bind<RemoveArgs, DeclareRemove, RunRemove>};
extern const Command kUaExportCommand = {"ua", "export",
                                         "Write the OPC UA certificate of an instance for a peer (with --with-key, as PKCS#12 with its key)",
                                         Bind<ExportArgs, DeclareExport, RunExport>};

}  // namespace certstore
