// A TLS handshake between real peers for tests: openssl s_server serving a
// certificate and key, and python3's ssl module as the client.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Handshakes runs openssl s_server on 127.0.0.1 with `certificate` and
// `key`, and connects a python3 ssl client to it once per server name,
// trusting only `trusted`. The server stops after the last connection or,
// at the latest, when its time is up. Returns what the client printed;
// "ok <name>" per successful handshake.
std::string Handshakes(const std::string& certificate, const std::string& key,
                       const std::string& trusted, const std::vector<std::string>& names);

}  // namespace testing_support
