#pragma once
// Whole-file reads with the system's error texts.

#include <string>

#include "common/error.h"

namespace cfgctl::common {

// Closes the descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// open(2) of `path` with `flags`, tried again when a signal interrupts it; -1 with errno set.
int OpenRetrying(const std::string& path, int flags);

// The system's description of `errnum`, first letter in lower case ("no such file or directory").
std::string SystemErrorText(int errnum);

// Reads the whole file. Errors: "open <path>: <cause>" and "read <path>: <cause>".
// `failed_on_first_read`, when given, tells whether a read error came from the first read.
Result<std::string> ReadFile(const std::string& path, bool* failed_on_first_read = nullptr);

}  // namespace cfgctl::common
