// Passwords that certstore reads for a file it is handed or writes: from a
// file, from an environment variable, or typed at a terminal without
// echo. Never from the command line, where every user of the machine can
// read them; never printed.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "platform/secret_text.h"

namespace certstore {

// Where a password comes from, as the options named it.
struct PasswordSource {
  std::string file;         // --NAME-file: the file's first line
  std::string environment;  // --NAME-env: the variable's value
  bool Given() const { return !file.empty() || !environment.empty(); }
};

// DeclarePasswordOptions declares `--{prefix}-file FILE` and
// `--{prefix}-env NAME` on `command`, bound to `source`; the two exclude
// each other. `what` says whose password it is, for the help.
void DeclarePasswordOptions(CLI::App& command, const std::string& prefix, const std::string& what,
                            PasswordSource& source);

// ReadPassword gives the password `source` names: the first line of the
// file (without its line end; the file may be a pipe or a FIFO, such as
// `<(pass show p12)`, that gives it within CERTSTORE_PASSWORD_WAIT_SECONDS,
// 60 by default), or the variable's value. With neither, and
// standard input a terminal, it asks for it there, without echo, as
// "`prompt`: " on stderr; with neither and no terminal it fails with the
// options to use, and never waits. A file that cannot be read and a
// variable that is not set fail with their name. The text is wiped when
// the holder goes away.
void ReadPassword(const PasswordSource& source, const std::string& prefix, const std::string& prompt,
                  tovplatform::SecretText& password);

}  // namespace certstore
