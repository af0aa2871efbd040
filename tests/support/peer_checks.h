// Checks by real peers: the openssl command, the JDK's keytool and python3
// scripts that must succeed, and openssl's strict verification of a
// self-signed certificate.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// OpenSsl runs the openssl command with `args`, records a test failure
// (with the command line and its output) when it does not succeed, and
// returns what it printed.
std::string OpenSsl(const std::vector<std::string>& args);

// Keytool runs the JDK's keytool with `args` as OpenSsl runs openssl
// (KeytoolCommand() must not be empty).
std::string Keytool(const std::vector<std::string>& args);

// KeytoolFingerprint is the fingerprint with `digest` ("SHA1", "SHA256")
// of the first certificate in what `keytool -list -v` printed, as hex
// digits without colons; empty when there is none.
std::string KeytoolFingerprint(const std::string& listing, const std::string& digest);

// OpenSslFails is true when the openssl command runs and answers failure
// (a command that cannot be run at all is not a failure of the check).
bool OpenSslFails(const std::vector<std::string>& args);

// PythonChecks runs a python3 script that prints "OK" when all its checks
// hold, and the failed checks otherwise; anything else fails the test.
void PythonChecks(const std::string& script, const std::vector<std::string>& args);

// ExpectStrictlyValid has `openssl verify -x509_strict` accept the
// certificate at `path`, trusted as itself. The certificate is copied as
// PEM to `scratchPem` first, as verify reads PEM only; `inform` names the
// form of `path` ("DER", "PEM"), or is empty to let openssl tell.
void ExpectStrictlyValid(const std::string& path, const std::string& scratchPem,
                         const std::string& inform = "");

}  // namespace testing_support
