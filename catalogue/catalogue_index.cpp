#include "catalogue/catalogue_index_internal.h"

#include <atomic>
#include <map>

#include "catalogue/feature_table_internal.h"
#include "platform/cstring.h"
#include "platform/util.h"

namespace tovfeatures::internal {

namespace {

std::atomic<unsigned> g_index_builds{0};

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compare orders `text` (any case, NUL-terminated) against `key`
// (lower-cased, NUL-terminated) as CString::CompareNoCase orders them:
// below, equal to or above zero.
inline int Compare(const unsigned char* text, const unsigned char* key) {
  for (;; ++text, ++key) {
    const int a = Lower(*text);
    const int b = *key;
    if (a != b || b == 0) return a - b;
  }
}

using TextMap = std::map<tovwin::CString, const FEATUREID*, tovutil::compare_no_case_t>;

// Flatten copies an ordered map into a text index; the map's order (by
// CompareNoCase) is the order of the lower-cased keys.
void Flatten(const TextMap& map, TextIndex& index) {
  for (const auto& [key, row] : map) index.Add(key.c_str(), row);
}

// BuildIndex walks the table in row order and assigns each key its row,
// so that of the rows sharing a key the last one stays. The ordered maps
// settle which row each key keeps; the lookups then use flat copies of
// them.
CatalogueIndex BuildIndex() {
  g_index_builds.fetch_add(1, std::memory_order_relaxed);
  std::map<std::int32_t, const FEATUREID*> byId;
  TextMap byName;
  TextMap byModule;
  for (const FEATUREID& row : kFeatureTable) {
    byId[row.Id] = &row;
    byName[tovwin::CString(row.Name)] = &row;
    tovwin::CString module(row.Module);
    module += ".so";
    byModule[module.MakeLower()] = &row;
  }
  CatalogueIndex index;
  index.byId.Build({byId.begin(), byId.end()});
  Flatten(byName, index.byName);
  Flatten(byModule, index.byModule);
  return index;
}

}  // namespace

void TextIndex::Add(const char* key, const FEATUREID* row) {
  entries_.push_back(Entry{static_cast<std::uint32_t>(keys_.size()), row});
  for (const char* c = key; *c != '\0'; ++c) {
    keys_ += static_cast<char>(Lower(static_cast<unsigned char>(*c)));
  }
  keys_ += '\0';
}

const FEATUREID* TextIndex::Find(const char* text) const {
  const unsigned char* wanted = reinterpret_cast<const unsigned char*>(text == nullptr ? "" : text);
  const unsigned char* keys = reinterpret_cast<const unsigned char*>(keys_.data());
  // The first key not below `text`, then accepted only when equal.
  std::size_t low = 0;
  std::size_t high = entries_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Compare(wanted, keys + entries_[middle].offset) > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == entries_.size() || Compare(wanted, keys + entries_[low].offset) != 0) return nullptr;
  return entries_[low].row;
}

void IdIndex::Build(const std::vector<std::pair<std::int32_t, const FEATUREID*>>& rows) {
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < 2 * rows.size()) ++bits;
  slots_.assign(std::size_t{1} << bits, Entry{});
  mask_ = slots_.size() - 1;
  shift_ = 64 - bits;
  for (const auto& [id, row] : rows) {
    std::size_t at = Slot(id);
    while (slots_[at].row != nullptr) at = (at + 1) & mask_;
    slots_[at] = Entry{id, row};
  }
}

const CatalogueIndex& GetCatalogueIndex() {
  // A function-local static: C++ runs its initialiser once, makes
  // concurrent first callers wait for it, and runs it again on the next
  // call when it threw. It is destroyed at exit or unload.
  static const CatalogueIndex index = BuildIndex();
  return index;
}

unsigned CatalogueIndexBuildCount() { return g_index_builds.load(std::memory_order_relaxed); }

}  // namespace tovfeatures::internal
