// How values appear in certstore's JSON documents, the same in every
// command. An enumeration value (a state, an origin, an action...) is one
// snake_case word, where the text output says it in words: "not yet
// valid" in a table is "not_yet_valid" in the document. No value is null,
// with its key present: never "", "-" or a missing key.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace certstore {

// JsonValue is the document's word for the enumeration value `text`, as
// the commands say it in their text output: "key mismatch" ->
// "key_mismatch", "CA-issued" -> "ca_issued", "needs a new request" ->
// "needs_request". A text that is no multi-word enumeration value stays
// as it is.
std::string JsonValue(const std::string& text);

// Published is `doc` as it is printed: every string under a key that
// holds an enumeration value ("state", "origin", "action", ...) at any
// depth is its JsonValue, and every empty text is null.
nlohmann::json Published(nlohmann::json doc);

}  // namespace certstore
