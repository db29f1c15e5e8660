#pragma once
// An in-memory peer for the transport, on a clock that only moves when the peer waits: the
// header deadline and the body's idle bound are tested to the millisecond without sleeping.
//
//   ManualClock clock;
//   http::Options options;
//   options.now = clock.Now();
//   options.open = MemoryPeer::Opener(clock, {{0ms, "HTTP/1.1 200 OK\r\n..."}, {29s, "rest"}});

#include <memory>
#include <string>
#include <vector>

#include "http/transport.h"

namespace cfgctl::testkit {

class ManualClock {
 public:
  // The clock as http::Options::now takes it; reads this object, which must outlive it.
  std::function<http::Clock::time_point()> Now() const {
    return [this] { return now_; };
  }
  http::Clock::time_point now() const { return now_; }
  void Advance(http::Clock::duration by) { now_ += by; }
  void Set(http::Clock::time_point to) { now_ = to; }

 private:
  http::Clock::time_point now_{};
};

// What the peer sends: `bytes` once `after` has passed on the clock since the previous chunk.
struct Chunk {
  http::Clock::duration after{};
  std::string bytes;
};

// Keeps what it is sent; answers with its chunks. A wait that would pass the read's sooner
// limit moves the clock to that limit and ends the read there, as a silent peer's would; once
// the chunks are gone the peer stays silent (with no limit set, it ends the stream).
class MemoryPeer final : public http::Connection {
 public:
  MemoryPeer(ManualClock& clock, std::vector<Chunk> chunks, std::shared_ptr<std::string> sent);

  // An Opener (http::Options::open or h2_open) whose every connection plays `chunks`; what
  // each is sent is appended to *sent when given.
  static http::Opener Opener(ManualClock& clock, std::vector<Chunk> chunks,
                             std::shared_ptr<std::string> sent = nullptr);

  http::Io Read(std::span<char> out, const http::Limits& limits) override;
  http::Io Write(std::string_view bytes, const http::Limits& limits) override;
  bool LooksClosed() override { return false; }
  const std::string& remote() const override { return remote_; }

 private:
  ManualClock& clock_;
  std::vector<Chunk> chunks_;
  std::size_t next_ = 0;
  std::shared_ptr<std::string> sent_;
  std::string remote_ = "memory:0";
};

}  // namespace cfgctl::testkit
