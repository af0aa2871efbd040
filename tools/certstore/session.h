// How a subcommand of certstore talks to its user: the session it reports
// through (text or one JSON document, colour, progress lines), the
// question it may ask on the terminal, the error that ends it and the exit
// statuses.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace certstore {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// The monitoring check's UNKNOWN (its other statuses are its own).
inline constexpr int kExitCheckUnknown = 3;

// CommandError ends a subcommand: `line` is the one line printed on stderr
// (without the program name), `status` the exit status.
class CommandError : public std::runtime_error {
 public:
  CommandError(int status, const std::string& line) : std::runtime_error(line), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Failed and Usage throw a CommandError with status 1 or 2.
[[noreturn]] void Failed(const std::string& line);
[[noreturn]] void Usage(const std::string& line);

// Colour names the few colours the text output uses.
enum class Colour { kNone, kGreen, kYellow, kRed, kBold };

// TableStyle is how Session::Table prints: columns aligned for people,
// or plain for scripts (one line per row, cells separated by a tab, "-"
// for an empty cell, no colour), with or without the header line.
struct TableStyle {
  bool plain = false;
  bool headers = true;
};

// Session is how a subcommand reports. In text mode it prints to stdout
// as it goes; with --json it collects one document that main prints at
// the end. Progress lines always go to stderr.
class Session {
 public:
  Session(bool json, bool colour, TableStyle style = {}, bool quiet = false)
      : json_(json), colour_(colour), quiet_(quiet), style_(style) {}

  bool json() const { return json_; }
  // doc is the JSON document printed at the end with --json.
  nlohmann::json& doc() { return doc_; }

  // Text prints `text` and a newline (text mode only); the second form
  // follows `text` with `painted` in `colour`. Everything the session
  // prints, here and below, goes through TerminalText first: no control
  // character of a name reaches the terminal, only the session's own
  // colour codes do.
  void Text(const std::string& text);
  void Text(const std::string& text, const std::string& painted, Colour colour);
  // Table prints rows under a header, columns padded to their widest cell,
  // or as the table style says (text mode only). `colours` gives each row's colour of column
  // `colouredColumn`.
  void Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
             int colouredColumn = -1, const std::vector<Colour>& colours = {});
  // Progress prints one line on stderr, unless the session is quiet
  // (--quiet).
  void Progress(const std::string& line);
  // Problem prints one line on stderr that says something went wrong,
  // quiet or not.
  void Problem(const std::string& line);
  // Document is the JSON document as printed: its values as Published
  // makes them (snake_case enumeration values, null for no value), DEL
  // and the C1 characters as escapes and a byte that is no UTF-8 as
  // U+FFFD.
  std::string Document() const;

 private:
  // Paint wraps `text` in the colour's escape codes when colour is on.
  std::string Paint(const std::string& text, Colour colour) const;

  bool json_;
  bool colour_;
  bool quiet_;
  TableStyle style_;
  nlohmann::json doc_ = nlohmann::json::object();
};

// Confirm asks `question` on the terminal and is true for "y" or "yes".
// Without a terminal on stdin it is a usage error naming `--yes`.
bool Confirm(const std::string& question, bool yes);

}  // namespace certstore
