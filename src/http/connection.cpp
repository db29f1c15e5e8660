// Plain TCP connections and the one wait every connection uses.
#include "http/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/ascii.h"

namespace cfgctl::http {
namespace {

// Moves bytes over a non-blocking TCP socket. Read and Write make the system call first and turn
// to WaitReady only when the kernel answers EAGAIN, then try again, so limits are checked only
// where a step would block. WaitReady turns the sooner limit into a poll() timeout; errors other
// than a signal or EAGAIN come back as kFailed with the system's text.
Io SocketFailure(int error) {
  Io io{.kind = Io::Kind::kFailed, .text = SystemText(error)};
  io.peer_went_away = error == ECONNRESET || error == EPIPE;
  return io;
}

}  // namespace

std::optional<Clock::time_point> Limits::Sooner() const {
  // With one limit unset the other counts alone; with neither, the result is empty and WaitReady
  // polls without a timeout.
  if (header && own) return std::min(*header, *own);
  return header ? header : own;
}

std::string SystemText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = common::ToLowerAscii(text[0]);
  return text;
}

Io::Kind WaitReady(int fd, short events, const Limits& limits) {
  const std::optional<Clock::time_point> until = limits.Sooner();
  for (;;) {
    int timeout = -1;
    if (until) {
      // Rounded up: 0.4 ms left gives a timeout of 1, where rounding down would give 0 and end the
      // wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) {
        // When both limits fall on the same instant, the header deadline is the one reported.
        return limits.header && *limits.header == *until ? Io::Kind::kHeaderDeadline
                                                         : Io::Kind::kOwnBound;
      }
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    }
    pollfd wanted{fd, events, 0};
    const int ready = ::poll(&wanted, 1, timeout);
    // A timeout (0) or a signal goes round again, with the time left worked out anew.
    if (ready > 0 || (ready < 0 && errno != EINTR))
      return Io::Kind::kDone;  // the next step
                               // sees errors
  }
}

Socket::~Socket() { ::close(fd_); }

Io Socket::Read(std::span<char> out, const Limits& limits) {
  for (;;) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n > 0) return Io::Done(static_cast<std::size_t>(n));
    if (n == 0) return Io::Eof();
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketFailure(errno);
    if (const Io::Kind waited = WaitReady(fd_, POLLIN, limits); waited != Io::Kind::kDone) {
      return Io{.kind = waited};
    }
  }
}

Io Socket::Write(std::string_view bytes, const Limits& limits) {
  // Kept now, because the loop shrinks `bytes` to nothing.
  const std::size_t total = bytes.size();
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; the SIGPIPE raised otherwise ends
    // the process by default.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketFailure(errno);
    if (const Io::Kind waited = WaitReady(fd_, POLLOUT, limits); waited != Io::Kind::kDone) {
      return Io{.kind = waited};
    }
  }
  return Io::Done(total);
}

bool Socket::LooksClosed() {
  char byte;
  // MSG_PEEK leaves the byte queued, and MSG_DONTWAIT makes a quiet, open connection answer EAGAIN
  // at once.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  return true;  // closed (0), or bytes that no request asked for
}

}  // namespace cfgctl::http
