// Lookups in the product's feature catalogue: by row index, by id, by
// display name and by module file name.
//
// Every lookup returns a row that lives for the whole process and is never
// null: when nothing matches, the answer is the default entry (empty name
// and module, id -1, family, auxiliary and flags 0). Where several rows
// share an id, a display name (ignoring case) or a module, the keyed
// lookups answer with the row that comes last in the table.
//
// The keyed lookups build an index of the table on their first call, once
// per process; concurrent first callers wait for that one build, and later
// lookups read it without a lock. When the build fails (memory exhausted)
// the exception reaches the caller and the next lookup builds again.
#pragma once

#include <cstdint>

#include "catalogue/feature_id.h"
#include "platform/export.h"

namespace tovfeatures {

// Statuses of the record-filling lookups.
inline constexpr std::uint32_t kFeatureFound = 0;
inline constexpr std::uint32_t kFeatureNotFound = 0x80004005u;

// FeatureDataEntries is the number of table rows, 268.
TOV_EXPORT std::uint32_t FeatureDataEntries();

// GetFeatureEntry returns the row at `index`, or the default entry when
// `index` is past the last row. Builds no index.
TOV_EXPORT const FEATUREID* GetFeatureEntry(std::uint32_t index);

// GetFeatureEntryByID returns the last row whose Id is `id`.
TOV_EXPORT const FEATUREID* GetFeatureEntryByID(std::int32_t id);

// GetFeatureEntryByName returns the last row whose Name equals `name`
// ignoring ASCII case. A null `name` is the empty text.
TOV_EXPORT const FEATUREID* GetFeatureEntryByName(const char* name);

// GetFeatureEntryByModule returns the last row whose module file name
// equals `moduleFileName` ignoring ASCII case. The module file name is the
// row's Module followed by ".so"; `moduleFileName` must carry that
// extension ("telemetry_client.so", not "telemetry_client"). Every row
// with an empty Module has the file name ".so". A null argument is the
// empty text.
TOV_EXPORT const FEATUREID* GetFeatureEntryByModule(const char* moduleFileName);

// The record-filling forms perform the lookup of the same name, copy every
// field of the row found (or of the default entry) into `entry`, and
// return kFeatureFound when the copied Id is not -1, kFeatureNotFound
// otherwise.
TOV_EXPORT std::uint32_t GetFeatureEntryByID(std::int32_t id, FEATUREID& entry);
TOV_EXPORT std::uint32_t GetFeatureEntryByName(const char* name, FEATUREID& entry);
TOV_EXPORT std::uint32_t GetFeatureEntryByModule(const char* moduleFileName, FEATUREID& entry);

}  // namespace tovfeatures
