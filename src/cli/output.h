#pragma once
// Where the tool's output goes. Commands print through a Printer, so a test can collect their
// output in memory; the process's standard output is one buffered FdPrinter, and every write to
// it is checked. Start-up and usage print through the free functions below.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::cli {

// A destination for output. Once a write has failed, every later call fails the same way and
// nothing more is written.
class Printer {
 public:
  virtual ~Printer() = default;
  // Appends `text`; it may be held in a buffer until Flush.
  virtual common::Result<void> Print(std::string_view text) = 0;
  // Makes everything printed so far reach the destination.
  virtual common::Result<void> Flush() = 0;
  // The errno of the write that failed, 0 while none has.
  virtual int WriteErrno() const = 0;

  // `a`, a blank, `b` and a line feed: the two-operand line form.
  common::Result<void> Line(std::string_view a, std::string_view b);
};

// A buffered writer on a file descriptor; it writes when its buffer fills and on Flush.
class FdPrinter final : public Printer {
 public:
  explicit FdPrinter(int fd, std::size_t buffer_size);
  common::Result<void> Print(std::string_view text) override;
  common::Result<void> Flush() override;
  int WriteErrno() const override { return errno_; }
  // Called before each write that reaches the descriptor (to erase a progress line first).
  void BeforeWrite(std::function<void()> hook) { before_write_ = std::move(hook); }

 private:
  common::Result<void> WriteAll(std::string_view text);
  common::Result<void> Failed() const;

  int fd_;
  std::size_t buffer_size_;
  std::string buffer_;
  int errno_ = 0;
  std::function<void()> before_write_;
};

// The process's standard output: 256 KiB of buffer, so a large `get` makes few system calls.
Printer& StdOut();
// The same printer, for BeforeWrite.
FdPrinter& StdOutPrinter();

// What a failed write to standard output ends the run with: EPIPE (the reader went away) ends
// it quietly, killed by SIGPIPE as command-line tools are; any other failure prints
// "write standard output failed. error:<cause>" and a line feed on standard error and ends
// with status 1. Flushes nothing.
[[noreturn]] void EndOnWriteFailure(int errnum);

// Occupies each of the three standard descriptors that is closed with a read-only /dev/null:
// a write to it then fails (EBADF) and is reported, and no socket or file the run opens later
// can take its number and receive the tool's output. Call first thing at start-up.
void GuardStandardDescriptors();

// Appends to standard output.
void Out(std::string_view text);
// Appends `a`, a blank, `b` and a line feed to standard output.
void OutLine(std::string_view a, std::string_view b);
// Writes to standard error at once.
void Err(std::string_view text);
// Flushes standard output and ends the process with `status`; a failed write turns into
// EndOnWriteFailure.
[[noreturn]] void Exit(int status);

}  // namespace cfgctl::cli
