#pragma once
// One connection of the transport: a non-blocking TCP socket, plain or carrying TLS, read and
// written under time limits. Every wait of every connection goes through WaitReady (poll()),
// so plain and TLS connections share one deadline logic.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cfgctl::http {

using Clock = std::chrono::steady_clock;

// The time limits of one step: the exchange's header deadline and the step's own bound
// (connect, TLS handshake, or the idle bound of a body read).
struct Limits {
  std::optional<Clock::time_point> header;
  std::optional<Clock::time_point> own;

  std::optional<Clock::time_point> Sooner() const;
  Limits WithOwn(Clock::duration bound) const { return {header, Clock::now() + bound}; }
};

// How an I/O step ended.
struct Io {
  enum class Kind {
    kDone,            // `n` bytes moved
    kEof,             // the peer ended the stream (for TLS: with or without close_notify)
    kHeaderDeadline,  // Limits::header passed first
    kOwnBound,        // Limits::own passed first
    kFailed,          // see text
  };
  Kind kind = Kind::kDone;
  std::size_t n = 0;
  // kFailed: the system's reason in lower case ("connection reset by peer"), or OpenSSL's
  // ("sslv3 alert bad certificate") when `tls` is set.
  std::string text{};
  bool tls = false;
  bool peer_went_away = false;  // a reset or a broken pipe: the peer had closed the connection

  static Io Done(std::size_t n) { return Io{.kind = Kind::kDone, .n = n}; }
  static Io Eof() { return Io{.kind = Kind::kEof}; }
};

// Waits until `fd` is ready for `events` (or has failed) or a limit passes: kDone, or which
// limit passed first.
Io::Kind WaitReady(int fd, short events, const Limits& limits);

class Connection {
 public:
  virtual ~Connection() = default;
  // Reads at least one byte into `out` (which is not empty), waiting within `limits`.
  virtual Io Read(std::span<char> out, const Limits& limits) = 0;
  // Writes all of `bytes`, waiting within `limits`; kDone carries the whole size.
  virtual Io Write(std::string_view bytes, const Limits& limits) = 0;
  // Whether an idle connection was closed by the server (or holds bytes nobody asked for).
  virtual bool LooksClosed() = 0;
  // The peer's address, "127.0.0.1:2379", for messages.
  virtual const std::string& remote() const = 0;
};

// A connected TCP socket; closed with the object.
class Socket final : public Connection {
 public:
  // Takes `fd` (connected, non-blocking).
  Socket(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Io Read(std::span<char> out, const Limits& limits) override;
  Io Write(std::string_view bytes, const Limits& limits) override;
  bool LooksClosed() override;
  const std::string& remote() const override { return remote_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string remote_;
};

// The system's text for an errno value, in lower case: "connection refused".
std::string SystemText(int error);

// Whether a failure's text is a TLS alert from the peer ("tls: sslv3 alert bad certificate"):
// its TLS layer refused the connection, so nothing sent on it reached the server's handlers.
inline bool IsTlsAlert(std::string_view text) {
  return text.starts_with("tls: ") && text.find(" alert ") != std::string_view::npos;
}

}  // namespace cfgctl::http
