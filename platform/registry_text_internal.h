// The registry file's text: what one pass over it tells about one key, and
// the edits that change a key. Nothing here reads or writes a file.
// Internal to the platform library.
//
// The file is kept as its text, and each operation reads what it needs
// about its one key in a single pass over the lines: every line is looked
// at once and every header is compared with that key once, so the work is
// linear in the size of the file. Changes are made by splicing the text,
// so comments, blank lines and the spelling of every name stay as they
// were. Key paths and value names compare ignoring ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovplatform::registry {

// HasLineBreak is true when `text` holds a line break ('\r' or '\n'),
// which no name or value of the file can hold.
bool HasLineBreak(std::string_view text);

// NormalizePath turns a key path into the form the file uses: components
// joined by single backslashes, with no empty ones. False for a path with
// no component or one the format cannot hold.
bool NormalizePath(const char* path, std::string& out);

// ValidName is true when `name` can be written as "name=data": it holds no
// '=' or line break, and its first character other than a blank is not
// '[' (the line would read as a header) or ';' or '#' (it would read as a
// comment).
bool ValidName(std::string_view name);

// A range [begin, end) of the file's text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct ValueLine {
  std::string_view name;
  Span line;  // the whole line, its line break included
  Span data;  // the value's text
};

// KeyView is what one pass over the file tells about one key.
struct KeyView {
  bool damaged = false;          // some line is none of header, value, comment, blank
  bool exists = false;           // a section names the key or a key below it
  bool has_section = false;      // a section names the key itself
  std::vector<Span> subtree;     // the sections of the key and below, each up to the next header
  std::vector<ValueLine> values; // the value lines of the key's own sections, in file order
  std::size_t insert_at = 0;     // where a new value of the key goes: after its last line of values
};

// Scan reads `text` once for key `key` (a normalised path). The view
// points into `text`. A header may have blanks around it, a line may end
// with "\r\n", and lines beginning with ';' or '#' are comments; a value
// before the first header belongs to no key.
KeyView Scan(std::string_view text, std::string_view key);

// LastValue is the line that gives value `name` of the key: the last one
// of that name, as a later line overrides an earlier one. Null when the
// key has no value of that name.
const ValueLine* LastValue(const KeyView& view, std::string_view name);

// One change of the text: `span` is replaced by `text`.
struct Edit {
  Span span;
  std::string text;
};

// Apply makes the edits, which do not overlap and are in the order of the
// text.
std::string Apply(std::string_view text, const std::vector<Edit>& edits);

// The edits below are computed from `text` and its `view` for `key` and
// appended to `edits`; each adds none when there is nothing to change.

// AppendSection adds a new section for `key` at the end of the text, a
// blank line apart from what is before it, holding the lines `body`.
void AppendSection(std::string_view text, std::string_view key, std::string body, std::vector<Edit>& edits);

// SetValueEdits sets value `name` of `key` to `value`, creating the key
// when it has no section (also when another process deleted it since it
// was opened). The line that gives the value is changed in place; a value
// that is already so is left alone.
void SetValueEdits(std::string_view text, const KeyView& view, std::string_view key, std::string_view name,
                   std::string_view value, std::vector<Edit>& edits);

// DeleteValueEdits removes every line of value `name` of the key, or an
// earlier one would come back.
void DeleteValueEdits(const KeyView& view, std::string_view name, std::vector<Edit>& edits);

// DeleteSubtreeEdits removes every section of the key and of the keys
// below it.
void DeleteSubtreeEdits(const KeyView& view, std::vector<Edit>& edits);

}  // namespace tovplatform::registry
