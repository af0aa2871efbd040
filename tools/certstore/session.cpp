// The shared parts of certstore's subcommands.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>

#include "command.h"
#include "descriptors/certificate.h"
#include "platform/ssl/certificate.h"
#include "store/certificate_check.h"
#include "store/verification.h"
#include "ua/ua_cert_instance.h"
#include "platform/files.h"
#include "platform/util.h"
#include "store/feature_list.h"
#include "store/store_directory.h"

namespace certstore {

void Failed(const std::string& line) { throw CommandError(kExitFailed, line); }
void Usage(const std::string& line) { throw CommandError(kExitUsage, line); }

void Session::Text(const std::string& text) {
  if (json_) return;
  std::cout << text << '\n';
}

std::string Session::Paint(const std::string& text, Colour colour) const {
  if (!colour_ || colour == Colour::kNone) return text;
  const char* code = "";
  switch (colour) {
    case Colour::kGreen: code = "\033[32m"; break;
    case Colour::kYellow: code = "\033[33m"; break;
    case Colour::kRed: code = "\033[31m"; break;
    case Colour::kBold: code = "\033[1m"; break;
    case Colour::kNone: break;
  }
  return code + text + "\033[0m";
}

namespace {

// Width of a UTF-8 text in characters (continuation bytes do not count).
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void Session::Table(const std::vector<std::string>& header,
                    const std::vector<std::vector<std::string>>& rows, int colouredColumn,
                    const std::vector<Colour>& colours) {
  if (json_) return;
  std::vector<std::size_t> widths(header.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], Width(row[i]));
  };
  measure(header);
  for (const auto& row : rows) measure(row);
  auto print = [&](const std::vector<std::string>& row, bool isHeader, Colour colour) {
    std::string line;
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      std::string cell = row[i];
      const bool last = i + 1 == row.size();
      std::string padding = last ? "" : std::string(widths[i] - Width(cell) + 2, ' ');
      if (isHeader) cell = Paint(cell, Colour::kBold);
      else if (static_cast<int>(i) == colouredColumn) cell = Paint(cell, colour);
      line += cell + padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << '\n';
  };
  print(header, true, Colour::kNone);
  for (std::size_t r = 0; r < rows.size(); ++r)
    print(rows[r], false, r < colours.size() ? colours[r] : Colour::kNone);
}

void Session::Progress(const std::string& line) { std::cerr << line << std::endl; }

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string InstalledList(const tovcert::store::FeatureList& features) {
  if (features.empty()) return "none are installed";
  std::string list = "installed:";
  for (std::size_t i = 0; i < features.size(); ++i) {
    list += (i == 0 ? " " : ", ");
    list += features[i]->Name.str() + " (" + std::to_string(features[i]->Id) + ")";
  }
  return list;
}

}  // namespace

FeatureRef ResolveFeature(const std::string& text) {
  tovcert::store::FeatureList features;
  tovcert::store::GetFeatures(features);
  const std::string wanted = Lower(text);
  for (const auto& feature : features) {
    if (std::to_string(feature->Id) == text || Lower(feature->Name.str()) == wanted ||
        Lower(feature->FriendlyName.str()) == wanted) {
      return feature;
    }
  }
  Usage("unknown store feature \"" + text + "\"; " + InstalledList(features));
}

std::uint32_t InstanceCount(const tovcert::store::Feature& feature) {
  return feature.InstanceCertificateFriendlyNames.empty()
             ? 1u
             : static_cast<std::uint32_t>(feature.InstanceCertificateFriendlyNames.size());
}

std::string InstanceName(const tovcert::store::Feature& feature, std::uint32_t index) {
  if (index < feature.InstanceCertificateFriendlyNames.size())
    return feature.InstanceCertificateFriendlyNames[index].str();
  return "";
}

void CheckIndex(const tovcert::store::Feature& feature, std::uint32_t index) {
  const std::uint32_t count = InstanceCount(feature);
  if (index >= count) {
    Usage("store feature " + feature.Name.str() + " has " + std::to_string(count) +
          (count == 1 ? " instance (index 0)" : " instances (index 0 to " + std::to_string(count - 1) + ")") +
          ", not index " + std::to_string(index));
  }
}

void RequireFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) Failed(path + ": no such file");
  if (!S_ISREG(info.st_mode)) Failed(path + ": not a regular file");
  if (::access(path.c_str(), R_OK) != 0) Failed(path + ": cannot be read");
}

std::uint32_t LifespanSeconds(const std::optional<std::uint32_t>& days) {
  if (!days) return tovcert::store::GetDefaultLifespanSeconds();
  return *days * 24u * 3600u;
}

std::int64_t DaysLeft(std::int64_t unixSeconds) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t diff = unixSeconds - now;
  // Rounded towards minus infinity: a certificate that ends in an hour has
  // 0 days left, one that ended an hour ago -1.
  return diff >= 0 ? diff / 86400 : -((-diff + 86399) / 86400);
}

std::string StateName(std::uint32_t status) {
  switch (status) {
    case tovcert::store::kVerifyPassed: return "valid";
    case tovcert::store::kVerifyExpired: return "expired";
    case tovcert::store::kVerifyBadSignature: return "bad signature";
    default: return "missing";
  }
}

Colour StateColour(const std::string& state) {
  if (state == "valid") return Colour::kGreen;
  if (state == "missing") return Colour::kYellow;
  return Colour::kRed;
}

nlohmann::json DescribeCertificate(const tovssl::CCertificate& certificate) {
  tovcert::CCertificate summary;
  summary.InitializeFromCert(certificate);
  return {{"name", summary.Name.str()},
          {"subject", summary.SubjectRaw.str()},
          {"issuer", summary.IssuerRaw.str()},
          {"thumbprint", summary.Thumbprint.str()},
          {"valid_from", summary.StartDate.ToString().str()},
          {"valid_until", summary.ExpirationDate.ToString().str()},
          {"days_left", DaysLeft(summary.ExpirationDate.GetUnixSeconds())},
          {"state", StateName(tovcert::store::VerifyCertificate(certificate))},
          {"origin", OriginName(certificate)}};
}

std::string OriginName(const tovssl::CCertificate& certificate) {
  return certificate.IsSelfSigned() ? "self-signed" : "CA-issued";
}

std::string OriginText(const tovssl::CCertificate& certificate) {
  if (certificate.IsSelfSigned()) return "self-signed";
  return "CA-issued by " + certificate.GetIssuerRaw().str();
}

bool Confirm(const std::string& question, bool yes) {
  if (yes) return true;
  if (!::isatty(STDIN_FILENO)) Usage(question + ": refused without --yes (no terminal to ask on)");
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = Lower(answer);
  return answer == "y" || answer == "yes";
}

DiskState::DiskState(std::vector<std::string> roots) : roots_(std::move(roots)), entries_(Take(roots_)) {}

bool DiskState::Changed() const { return Take(roots_) != entries_; }

std::map<std::string, std::string> DiskState::Take(const std::vector<std::string>& roots) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  auto note = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::string state = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) {
      // A digest of the content, not the content: key files are read here
      // too, and their bytes are not kept.
      std::string content;
      tovplatform::ReadFile(path.c_str(), content);
      state += ":" + std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
      std::fill(content.begin(), content.end(), '\0');
    } else if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      state += ":" + fs::read_symlink(path, error).string();
    }
    entries[path.string()] = state;
  };
  for (const std::string& root : roots) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) continue;
    note(root);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      note(it->path());
    }
  }
  return entries;
}

std::vector<std::string> StateRoots() {
  return {tovcert::store::GetBaseCertDirectory().str(), tovcert::ua::CUACertInstance::GetProfileDir()};
}

}  // namespace certstore
