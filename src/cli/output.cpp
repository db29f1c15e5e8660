#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cfgctl::cli {
namespace {

// Bytes held before a write: large enough that a big `get` makes few system calls.
constexpr std::size_t kBufferSize = 256 * 1024;

class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}

  void Append(std::string_view text) {
    if (buffer_.size() + text.size() > kBufferSize) {
      Flush();
      if (text.size() >= kBufferSize) return WriteAll(text);
    }
    if (buffer_.capacity() == 0) buffer_.reserve(kBufferSize);
    buffer_.append(text);
  }

  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

 private:
  // A reader that went away (EPIPE) or a full disk ends the writes; nothing else can be done.
  void WriteAll(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::string buffer_;
};

Stream& StdOut() {
  static Stream stream(STDOUT_FILENO);
  return stream;
}

Stream& StdErr() {
  static Stream stream(STDERR_FILENO);
  return stream;
}

}  // namespace

void Out(std::string_view text) { StdOut().Append(text); }

void OutLine(std::string_view a, std::string_view b) {
  Stream& out = StdOut();
  out.Append(a);
  out.Append(" ");
  out.Append(b);
  out.Append("\n");
}

void Err(std::string_view text) { StdErr().Append(text); }

void Flush() {
  StdOut().Flush();
  StdErr().Flush();
}

void Exit(int status) {
  Flush();
  std::_Exit(status);
}

}  // namespace cfgctl::cli
