/*
 * Turns the registry text into offsets and views in one pass, then expresses a change as splices
 * of that same text. The order is Scan with a normalised key, then a function that collects edits
 * from the view, then Apply to build the new text. Offsets count from the start of the scanned
 * text, so it must stay alive and unchanged until Apply has run, and the next change needs a new
 * Scan.
 */
#include "platform/registry_text_internal.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovplatform::registry {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// IsAtOrBelow is true when key path `path` is `key` or one of its subkeys.
bool IsAtOrBelow(std::string_view path, std::string_view key) {
  if (path.size() < key.size() || !EqualNoCase(path.substr(0, key.size()), key)) return false;
  // A matching prefix is not enough: for key A\B, the path A\B\C is below it, while A\BC is a
  // different key.
  return path.size() == key.size() || path[key.size()] == '\\';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

bool NormalizePath(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr || HasLineBreak(path)) return false;
  std::string_view rest(path);
  out.reserve(rest.size());
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty()) {
      if (!out.empty()) out.push_back('\\');
      out.append(part);
    }
    if (cut == rest.npos) break;
    rest.remove_prefix(cut + 1);
  }
  return !out.empty();
}

bool ValidName(std::string_view name) {
  if (name.find('=') != name.npos || HasLineBreak(name)) return false;
  const std::string_view start = Trim(name);
  return start.empty() || (start[0] != '[' && start[0] != ';' && start[0] != '#');
}

KeyView Scan(std::string_view text, std::string_view key) {
  KeyView view;
  bool in_key = false;
  bool in_subtree = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t next =
        found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    std::size_t content_end = found == nullptr ? text.size() : next - 1;
    // The '\r' stays out of the value's data but inside its line span. The guard keeps an empty
    // first line from reading before the text.
    if (content_end > pos && text[content_end - 1] == '\r') --content_end;  // edited elsewhere
    const std::string_view line = text.substr(pos, content_end - pos);
    const std::string_view trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      if (trimmed.size() < 2 || trimmed.back() != ']') {
        view.damaged = true;  // a header cut short or followed by more
      } else {
        // Only a well-formed header ends a section; the last section keeps the end of the text,
        // set when it was pushed.
        if (in_subtree) view.subtree.back().end = pos;
        const std::string_view name = trimmed.substr(1, trimmed.size() - 2);
        in_subtree = IsAtOrBelow(name, key);
        // Equal length is enough here, as IsAtOrBelow has already matched the prefix.
        in_key = in_subtree && name.size() == key.size();
        if (in_subtree) {
          view.exists = true;
          view.subtree.push_back(Span{pos, text.size()});
        }
        if (in_key) {
          view.has_section = true;
          // A section without values takes a new one right under its header; of several sections
          // for the key, the last is used.
          view.insert_at = next;
        }
      }
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
      const std::size_t eq = line.find('=');
      if (eq == line.npos) {
        view.damaged = true;
      } else if (in_key) {
        // In "[K]\nKey=ab\n" the value line starts at 4 and its '=' is at 3, so the line is [4,
        // 11) and the data [8, 10).
        view.values.push_back(ValueLine{line.substr(0, eq), Span{pos, next},
                                        Span{pos + eq + 1, pos + line.size()}});
        view.insert_at = next;
      }
      // A value before the first header belongs to no key: it is kept
      // and never read.
    }
    pos = next;
  }
  return view;
}

const ValueLine* LastValue(const KeyView& view, std::string_view name) {
  for (auto it = view.values.rbegin(); it != view.values.rend(); ++it) {
    if (EqualNoCase(it->name, name)) return &*it;
  }
  return nullptr;
}

std::string Apply(std::string_view text, const std::vector<Edit>& edits) {
  std::size_t size = text.size();
  // A deletion adds a wrapped negative number, which unsigned arithmetic turns into a subtraction:
  // 100 + (0 - 7) gives 93.
  for (const Edit& e : edits) size += e.text.size() - (e.span.end - e.span.begin);
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    // A span beginning before pos would wrap this count and copy the rest of the text, hence the
    // ascending order.
    out.append(text.substr(pos, e.span.begin - pos)).append(e.text);
    pos = e.span.end;
  }
  out.append(text.substr(pos));
  return out;
}

void AppendSection(std::string_view text, std::string_view key, std::string body, std::vector<Edit>& edits) {
  std::string added;
  if (!text.empty()) added = text.back() == '\n' ? "\n" : "\n\n";
  added.append("[").append(key).append("]\n").append(body);
  edits.push_back(Edit{Span{text.size(), text.size()}, std::move(added)});
}

void SetValueEdits(std::string_view text, const KeyView& view, std::string_view key, std::string_view name,
                   std::string_view value, std::vector<Edit>& edits) {
  if (const ValueLine* existing = LastValue(view, name)) {
    if (text.substr(existing->data.begin, existing->data.end - existing->data.begin) != value) {
      // Only the data is replaced, so the name's spelling and the line's ending, "\r\n" included,
      // stay.
      edits.push_back(Edit{existing->data, std::string(value)});
    }
    return;
  }
  std::string line;
  line.reserve(name.size() + value.size() + 3);
  // After the key's last line of values, or its header, which may be the
  // file's last line without a line break.
  if (view.has_section && view.insert_at > 0 && text[view.insert_at - 1] != '\n') line.push_back('\n');
  line.append(name).append("=").append(value).append("\n");
  // The key may exist through its subkeys alone; it then gets a section of its own at the end.
  if (!view.has_section) {
    AppendSection(text, key, std::move(line), edits);
    return;
  }
  edits.push_back(Edit{Span{view.insert_at, view.insert_at}, std::move(line)});
}

void DeleteValueEdits(const KeyView& view, std::string_view name, std::vector<Edit>& edits) {
  for (const ValueLine& v : view.values) {
    if (EqualNoCase(v.name, name)) edits.push_back(Edit{v.line, ""});
  }
}

void DeleteSubtreeEdits(const KeyView& view, std::vector<Edit>& edits) {
  // Scan records the sections in file order without overlap, as Apply needs. Comments up to the
  // next header go with their section.
  for (const Span& section : view.subtree) edits.push_back(Edit{section, ""});
}

}  // namespace tovplatform::registry
