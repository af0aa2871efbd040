// The session: text on stdout as it goes, the JSON document kept for
// main, progress on stderr, colour as ANSI escape codes.
#include "session.h"

#include "json_values.h"
#include "terminal_text.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

namespace certstore {

// Splits a command's output between results, which the text and table calls print only when JSON
// is off, and messages on stderr, which do not depend on that mode. Text goes through TerminalText
// before Paint adds colour, so the escape codes are added to text already treated. Failed and
// Usage end a command by throwing CommandError with the exit status, so nothing after such a call
// runs.
void Failed(const std::string& line) { throw CommandError(kExitFailed, line); }
void Usage(const std::string& line) { throw CommandError(kExitUsage, line); }

void Session::Text(const std::string& text) {
  if (json_) return;
  std::cout << TerminalText(text) << '\n';
}

void Session::Text(const std::string& text, const std::string& painted, Colour colour) {
  if (json_) return;
  std::cout << TerminalText(text) << Paint(TerminalText(painted), colour) << '\n';
}

// Gives the text back untouched when colour is off or kNone; otherwise the closing reset keeps the
// colour from running into what follows.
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
  // Continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, C3 masks to C0 and counts
  // while A9 masks to 80 and does not, so the width is 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void Session::Table(const std::vector<std::string>& header,
                    const std::vector<std::vector<std::string>>& rows, int colouredColumn,
                    const std::vector<Colour>& colours) {
  if (json_) return;
  if (style_.plain) {
    // A cell never splits the line or the columns: blanks stand in for
    // tabs and line breaks within it.
    auto print = [](const std::vector<std::string>& row) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        // The dash keeps an empty cell visible between its tabs.
        std::string cell = row[i].empty() ? "-" : row[i];
        std::replace_if(cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        line += (i == 0 ? "" : "\t") + TerminalText(cell);
      }
      std::cout << line << '\n';
    };
    if (style_.headers) print(header);
    for (const auto& row : rows) print(row);
    return;
  }
  std::vector<std::size_t> widths(header.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    // Cells beyond the header's column count are neither measured nor printed; a shorter row is
    // fine.
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], Width(row[i]));
  };
  // Cells are converted before measuring, so that the widths fit the text that is printed.
  std::vector<std::string> head;
  for (const std::string& cell : header) head.push_back(TerminalText(cell));
  std::vector<std::vector<std::string>> body;
  for (const auto& row : rows) {
    body.emplace_back();
    for (const std::string& cell : row) body.back().push_back(TerminalText(cell));
  }
  // Hidden headers must not widen the columns.
  if (style_.headers) measure(head);
  for (const auto& row : body) measure(row);
  auto print = [&](const std::vector<std::string>& row, bool isHeader, Colour colour) {
    std::string line;
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      std::string cell = row[i];
      const bool last = i + 1 == row.size();
      // Computed before painting, since Width would count the escape codes. In a column 7 wide,
      // "kept" gets 7 - 4 + 2 = 5 blanks. The subtraction cannot wrap below zero, because each
      // printed row was measured.
      std::string padding = last ? "" : std::string(widths[i] - Width(cell) + 2, ' ');
      if (isHeader) cell = Paint(cell, Colour::kBold);
      else if (static_cast<int>(i) == colouredColumn) cell = Paint(cell, colour);
      line += cell + padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << '\n';
  };
  if (style_.headers) print(head, true, Colour::kNone);
  // `colours` may be shorter than the rows; those left over print unpainted.
  for (std::size_t r = 0; r < body.size(); ++r)
    print(body[r], false, r < colours.size() ? colours[r] : Colour::kNone);
}

// Quiet mode drops progress only; a direct call to Problem still prints.
void Session::Progress(const std::string& line) {
  if (!quiet_) Problem(line);
}

void Session::Problem(const std::string& line) { std::cerr << TerminalText(line) << std::endl; }

std::string Session::Document() const {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw and lose the document.
  return TerminalJson(Published(doc_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Only "y" or "yes" in any letter case agrees; an empty line, end of input or "y" with a blank
// beside it declines. Without a terminal it throws through Usage instead of waiting for an answer.
bool Confirm(const std::string& question, bool yes) {
  if (yes) return true;
  if (!::isatty(STDIN_FILENO)) Usage(question + ": refused without --yes (no terminal to ask on)");
  std::cerr << TerminalText(question) << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

}  // namespace certstore
