// CatalogueIndex maps the keys of the feature catalogue to its rows. One
// index per process, built on first use; internal to libcert.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/feature_id.h"
#include "platform/export.h"

namespace tovfeatures::internal {

// TextIndex finds rows by a text compared ignoring ASCII case, as
// CString::CompareNoCase compares. Its keys are held lower-cased, in
// ascending byte order, NUL-terminated one after the other in one buffer,
// so that a lookup is a binary search over contiguous memory that lowers
// only the text it is given and allocates nothing.
class TextIndex {
 public:
  // Add appends `key`, which must compare greater, ignoring case, than
  // every key added before.
  void Add(const char* key, const FEATUREID* row);

  // Find returns the row of the key equal to `text` ignoring case (null is
  // the empty text), or null.
  const FEATUREID* Find(const char* text) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t offset;  // of the key in keys_
    const FEATUREID* row;
  };
  std::string keys_;
  std::vector<Entry> entries_;
};

// IdIndex finds rows by id: an open-addressing hash table with at least
// twice as many slots as ids, so that a lookup mostly reads one slot.
class IdIndex {
 public:
  // Build takes the ids and their rows, each id once.
  void Build(const std::vector<std::pair<std::int32_t, const FEATUREID*>>& rows);

  // Find returns the row of `id`, or null.
  const FEATUREID* Find(std::int32_t id) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = Slot(id);; at = (at + 1) & mask_) {
      const Entry& entry = slots_[at];
      if (entry.row == nullptr) return nullptr;
      if (entry.id == id) return entry.row;
    }
  }

 private:
  struct Entry {
    std::int32_t id = 0;
    const FEATUREID* row = nullptr;  // null: an empty slot
  };
  std::size_t Slot(std::int32_t id) const {
    // Fibonacci hashing: the high bits of the product spread close ids.
    return static_cast<std::size_t>(
               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >>
               shift_) &
           mask_;
  }
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 63;
};

struct CatalogueIndex {
  // Row by id.
  IdIndex byId;
  // Row by display name, ignoring case.
  TextIndex byName;
  // Row by module file name (module, ".so", lower-cased), ignoring case.
  TextIndex byModule;
};

// GetCatalogueIndex returns the process's index, building it on the first
// call. Concurrent first callers wait for one build. When the build throws
// (memory exhausted), the exception reaches the caller, nothing is kept and
// the next call builds again. The index never changes once built.
const CatalogueIndex& GetCatalogueIndex();

// CatalogueIndexBuildCount is how many index builds have started in this
// process. For tests.
TOV_EXPORT unsigned CatalogueIndexBuildCount();

}  // namespace tovfeatures::internal
