// The options and checks that certstore export and ua export share: where
// the file goes, its form, the key and its password.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "password_input.h"
#include "session.h"
#include "store/certificate_export.h"

namespace certstore {

struct ExportOptions {
  std::string out;
  tovcert::store::ExportFormat format = tovcert::store::ExportFormat::kPem;
  bool withKey = false;
  bool legacy = false;
  bool force = false;
  // --chain, which each export declares with its own help.
  bool chain = false;
  PasswordSource password;
  bool Pkcs12() const { return format == tovcert::store::ExportFormat::kPkcs12; }
  // Request is what the library is asked to export.
  tovcert::store::export_request_t Request() const {
    tovcert::store::export_request_t request;
    request.format = format;
    request.chain = chain;
    request.legacy = legacy;
    request.replace = force;
    return request;
  }
  bool ToStdout() const { return out == "-"; }
};

// DeclareExportOptions declares --out, --format, --with-key, --legacy,
// --force and the password options.
void DeclareExportOptions(CLI::App& command, ExportOptions& options);

// CheckExportOptions refuses (usage error) options that do not go together.
void CheckExportOptions(const Session& session, const ExportOptions& options);

// ExportTargetRefusal says why the target was refused, for the answers
// that concern the file rather than what is exported; `stores` names
// where such files may not go.
std::string ExportTargetRefusal(tovcert::store::ExportStatus status, const ExportOptions& options,
                                const std::string& stores);

}  // namespace certstore
