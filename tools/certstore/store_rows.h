// The status table of the feature stores: one row per store instance with
// its state, validity, key, origin, trusted certificates and text, as
// `status` lists them and as every command that changes one store shows
// it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session.h"
#include "store_lookup.h"

namespace certstore {

// A StatusRow is one store instance: its JSON object and its table cells.
struct StatusRow {
  nlohmann::json json;
  std::vector<std::string> cells;
  Colour colour = Colour::kNone;
};

// StoreRow reads the row of instance `index` of `feature`; `verbose` adds
// the thumbprint and the paths. A trust file that cannot be read is shown
// as "unreadable" (JSON: "trusted" null, "trust_store" "unreadable"), not
// as 0 trusted. With `lookOnly` (a dry run) the store is read through the
// library's OpenContext, which lays nothing out.
StatusRow StoreRow(const tovcert::store::Feature& feature, std::uint32_t index, bool verbose,
                   bool lookOnly = false);

// AllRows is the rows of every instance of `features` (one for a feature
// with a trust store only).
std::vector<StatusRow> AllRows(const std::vector<FeatureRef>& features, bool verbose, bool lookOnly = false);

// ShowRows prints the rows as the status table and puts them in the JSON
// document under "stores".
void ShowRows(Session& session, const std::vector<StatusRow>& rows, bool verbose);

// ReportStore ends a command that worked on one store: it prints `line` on
// stderr, sets "changed" and "dry_run" in the document and shows the
// store's status row (under a dry run, the store as it is).
void ReportStore(Session& session, const tovcert::store::Feature& feature, std::uint32_t index,
                 bool changed, const std::string& line, bool dryRun = false);

}  // namespace certstore
