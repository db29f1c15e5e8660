#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace cfgctl {
namespace {

// Closes the descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string SystemErrorText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadFile(const std::string& path, bool* failed_on_first_read) {
  int fd_number;
  do {
    fd_number = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_number < 0 && errno == EINTR);
  if (fd_number < 0) return Fail("open " + path + ": " + SystemErrorText(errno));
  const FileDescriptor fd(fd_number);

  std::string data;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    data.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[64 * 1024];
  for (bool first = true;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      if (failed_on_first_read != nullptr) *failed_on_first_read = first;
      return Fail("read " + path + ": " + SystemErrorText(err));
    }
    if (n == 0) return data;
    data.append(chunk, static_cast<std::size_t>(n));
    first = false;
  }
}

}  // namespace cfgctl
