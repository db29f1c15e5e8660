/*
 * Reads a file to its end into a string, or returns an error text with the path and the system's
 * reason. ReadFile opens through OpenRetrying and hands the descriptor to a FileDescriptor, which
 * closes it on each later return. Both the open and the read are repeated after a signal.
 */
#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace cfgctl::common {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string SystemErrorText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadFile(const std::string& path, bool* failed_on_first_read) {
  const int fd_number = OpenRetrying(path, O_RDONLY | O_CLOEXEC);
  if (fd_number < 0) return Fail("open " + path + ": " + SystemErrorText(errno));
  const FileDescriptor fd(fd_number);

  std::string data;
  struct stat info {};
  // The size is only a hint for the reservation; the loop below reads until read() gives 0.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    data.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[64 * 1024];
  for (bool first = true;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, as building the message may change errno.
      const int err = errno;
      if (failed_on_first_read != nullptr) *failed_on_first_read = first;
      return Fail("read " + path + ": " + SystemErrorText(err));
    }
    if (n == 0) return data;
    data.append(chunk, static_cast<std::size_t>(n));
    first = false;
  }
}

}  // namespace cfgctl::common
