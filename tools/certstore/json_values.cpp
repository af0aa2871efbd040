// The commands build their documents with the words of their text output;
// the document is translated once, as it is printed, so that no command
// can print an enumeration value or an empty value of its own making.
#include "json_values.h"

#include <map>
#include <set>

namespace certstore {

namespace {

// Every multi-word enumeration value the commands say in words, with the
// word the document carries instead.
const std::map<std::string, std::string>& Renamed() {
  static const std::map<std::string, std::string> renamed = {
      // States of certificates and stores.
      {"not yet valid", "not_yet_valid"},
      {"bad signature", "bad_signature"},
      {"key mismatch", "key_mismatch"},
      {"trust only", "trust_only"},
      // Origins.
      {"self-signed", "self_signed"},
      {"CA-issued", "ca_issued"},
      // renew's actions.
      {"needs a new request", "needs_request"},
      {"no certificate", "no_certificate"},
      {"not renewed", "not_renewed"},
      // Whether an OPC UA instance's key is stored.
      {"cannot be checked", "cannot_be_checked"},
      // How a feature keeps its key.
      {"encrypted PEM", "encrypted_pem"},
      {"plain PEM", "plain_pem"},
  };
  return renamed;
}

// The keys whose values are enumeration values.
const std::set<std::string>& EnumerationKeys() {
  static const std::set<std::string> keys = {"state",       "certificate_state", "origin",    "action",
                                             "private_key", "key_storage",       "trust_store", "deploy_hook"};
  return keys;
}

void Translate(nlohmann::json& value, bool enumeration) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) Translate(it.value(), EnumerationKeys().count(it.key()) > 0);
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) Translate(item, enumeration);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) value = nullptr;
    else if (enumeration) value = JsonValue(text);
  }
}

}  // namespace

std::string JsonValue(const std::string& text) {
  const auto found = Renamed().find(text);
  return found == Renamed().end() ? text : found->second;
}

nlohmann::json Published(nlohmann::json doc) {
  Translate(doc, false);
  return doc;
}

}  // namespace certstore
