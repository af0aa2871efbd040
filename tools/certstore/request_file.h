// The certification request file that `request` and `ua request` write:
// where it may go, how it is written, and the hint that names the command
// that takes the CA's answer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/ssl/certificate_request.h"
#include "session.h"

namespace certstore {

// ShellWord is `text` as one word a shell reads back as it is, so that a
// hint can be copied and run: bare when it holds only characters no shell
// treats specially, in double quotes when none of those it holds means
// anything there, else in single quotes (a ' in it as '\'').
std::string ShellWord(const std::string& text);

// A file of the identity the request is for, with what it is ("private
// key"), which the request must never take the place of.
using OwnFile = std::pair<tovwin::CString, const char*>;

// CheckRequestFile fails (exit status 1) for a request file `out` that
// would take the place of one of `own` (named for `label`), that lies in
// the certificate stores or the OPC UA certificates (a link or a ".."
// leading there included: a request written over a key leaves no
// certificate that could ever be accepted), or that exists when `force`
// is not given, or that is no regular file (CheckOutputFile). "-"
// (standard output) is no file of either.
void CheckRequestFile(const std::string& out, bool force, const std::vector<OwnFile>& own, const std::string& label);

// WriteRequest writes `request` to `out` (PEM, 0644), or for "-" to
// standard output (with --json into the document's "pem"), sets the
// document's "file" and "changed" and prints the progress line for
// `label`, ending with `next` (what to do with the request).
void WriteRequest(Session& session, const tovssl::CCertificateRequest& request, const std::string& out,
                  const std::string& label, const std::string& next);

}  // namespace certstore
