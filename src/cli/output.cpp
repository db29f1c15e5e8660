/*
 * Collects output text in memory and sends it to a descriptor in large writes. Print fills the
 * buffer, while Flush and texts too large to hold go through WriteAll, which stores the errno of a
 * failed write. From then on Print and Flush return that stored failure without writing. Out and
 * OutLine discard their results, so Exit flushes and then looks at the stored errno.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "common/file.h"

namespace cfgctl::cli {

common::Result<void> Printer::Line(std::string_view a, std::string_view b) {
  if (common::Result<void> r = Print(a); !r) return r;
  if (common::Result<void> r = Print(" "); !r) return r;
  if (common::Result<void> r = Print(b); !r) return r;
  return Print("\n");
}

FdPrinter::FdPrinter(int fd, std::size_t buffer_size) : fd_(fd), buffer_size_(buffer_size) {}

common::Result<void> FdPrinter::Print(std::string_view text) {
  if (errno_ != 0) return Failed();
  // With a 256 KiB buffer holding 200, a text of 100 flushes the 200 and is then held; a text of
  // 300 is written directly after that flush, so the order of output is kept.
  if (buffer_.size() + text.size() > buffer_size_) {
    if (common::Result<void> r = Flush(); !r) return r;
    if (text.size() >= buffer_size_) return WriteAll(text);
  }
  if (buffer_.capacity() == 0) buffer_.reserve(buffer_size_);
  buffer_.append(text);
  return {};
}

common::Result<void> FdPrinter::Flush() {
  if (errno_ != 0) return Failed();
  common::Result<void> written = WriteAll(buffer_);
  // Cleared after a failure too: part of the text may already be out, and errno_ keeps later calls
  // from writing.
  buffer_.clear();
  return written;
}

common::Result<void> FdPrinter::WriteAll(std::string_view text) {
  if (before_write_ && !text.empty()) before_write_();
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, and errno_ must become nonzero because 0 means no
      // failure.
      errno_ = n < 0 ? errno : EIO;
      return Failed();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

common::Result<void> FdPrinter::Failed() const {
  return common::Fail("write standard output failed. error:" + common::SystemErrorText(errno_));
}

FdPrinter& StdOutPrinter() {
  static FdPrinter printer(STDOUT_FILENO, 256 * 1024);
  return printer;
}

Printer& StdOut() { return StdOutPrinter(); }

void EndOnWriteFailure(int errnum) {
  if (errnum == EPIPE) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    // Reached if raise returns, for instance with SIGPIPE blocked; the status is the one shells
    // report for that signal.
    std::_Exit(128 + SIGPIPE);
  }
  Err("write standard output failed. error:" + common::SystemErrorText(errnum) + "\n");
  std::_Exit(1);
}

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since the lower ones are open by now.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void Out(std::string_view text) { (void)StdOut().Print(text); }

void OutLine(std::string_view a, std::string_view b) { (void)StdOut().Line(a, b); }

void Err(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say anything
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Exit(int status) {
  Printer& out = StdOut();
  (void)out.Flush();
  if (out.WriteErrno() != 0) EndOnWriteFailure(out.WriteErrno());
  std::_Exit(status);
}

}  // namespace cfgctl::cli
