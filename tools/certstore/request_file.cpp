#include "request_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "file_argument.h"
#include "platform/files.h"
#include "store/generation.h"
#include "ua/ua_cert_instance.h"

namespace certstore {

namespace {

// Content is the file's bytes, or nothing when it cannot be read.
std::optional<std::string> Content(const std::string& path) {
  std::string text;
  if (!tovplatform::ReadFile(path.c_str(), text)) return std::nullopt;
  return text;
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

}  // namespace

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

void CheckRequestFile(const std::string& out, bool force, const std::vector<OwnFile>& own, const std::string& label) {
  // Standard output is no file of the stores.
  if (IsStandardStream(out)) return;
  CheckOutputFile(out);
  const std::filesystem::path resolved = Resolved(out);
  for (const auto& [file, what] : own) {
    if (resolved == Resolved(file.str()))
      Failed(out + ": is the " + what + " of " + label + "; write the request to a file of its own");
  }
  const std::pair<std::string, const char*> kept[] = {
      {tovcert::store::GetBaseCertDirectory().str(), "the certificate stores"},
      {tovcert::ua::CUACertInstance::GetProfileDir(), "the OPC UA certificates"},
  };
  for (const auto& [dir, what] : kept) {
    if (!dir.empty() && Below(resolved, Resolved(dir)))
      Failed(out + ": lies in " + what + " (" + dir + "); write the request elsewhere");
  }
  struct stat st {};
  if (!force && ::lstat(out.c_str(), &st) == 0) Failed(out + ": exists; --force replaces it");
}

void WriteRequest(Session& session, const tovssl::CCertificateRequest& request, const std::string& out,
                  const std::string& label, const std::string& next) {
  nlohmann::json& doc = session.doc();
  doc["file"] = out;
  if (IsStandardStream(out)) {
    // With --json the request is in the document, which is then all that
    // standard output holds.
    tovwin::CString text;
    if (!request.ToPEM(text)) Failed(label + ": the request could not be encoded");
    doc["changed"] = false;
    if (session.json()) doc["pem"] = text.str();
    else std::cout << text.str() << std::flush;
    session.Progress(label + ": certification request written to standard output" + next);
    return;
  }
  const std::optional<std::string> before = Content(out);
  if (!request.ExportPEM(out.c_str())) Failed(out + ": the request could not be written");
  doc["changed"] = before != Content(out);
  session.Progress(label + ": certification request written to " + out + next);
}

}  // namespace certstore
