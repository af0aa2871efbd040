// FILE arguments: "-" stands for standard input where certstore reads a
// file, and for standard output where it writes one.
#pragma once

#include <string>

namespace certstore {

// IsStandardStream is true for the argument "-".
bool IsStandardStream(const std::string& argument);

// CheckOutputFile fails (exit status 1) when `path`, a FILE certstore is
// to write, is there already as something else than a regular file or a
// link: a directory, a device, a FIFO or a socket. Writing through a
// temporary file and a rename would put a file in its place: with
// --force, /dev/null itself would become a certificate for every program
// on the machine. "-" (standard output) is never refused.
void CheckOutputFile(const std::string& path);

// InputFile is a FILE argument that certstore reads: the file itself, or
// for "-" what standard input holds, kept in memory (it may be a private
// key: it never reaches a disk) and reachable through a path of its own
// until the InputFile ends. Constructing it for "-" reads standard input
// to its end; it is a usage error when standard input is a terminal (a
// script would wait for nobody) or was read already by another "-", and a
// failure when it cannot be read or holds more than the toolkit's
// readers take.
class InputFile {
 public:
  explicit InputFile(const std::string& argument);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile& operator=(InputFile&&) = delete;

  // path is what to open: the argument, or the in-memory copy of standard
  // input.
  const std::string& path() const { return path_; }
  // name is how messages and reports name it: the argument, or "standard
  // input".
  const std::string& name() const { return name_; }

 private:
  // Release empties and closes the in-memory copy.
  void Release();

  int fd_ = -1;
  std::string path_;
  std::string name_;
};

}  // namespace certstore
