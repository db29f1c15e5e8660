#pragma once
// The pace a reply body must keep. A body with no overall time limit must still move: no byte
// for a whole window is a stall, and fewer bytes than the least rate over a whole window is a
// trickle, which would otherwise hold the exchange (and the member loop) for as long as the
// server likes. A fast body, however large, is never cut.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/connection.h"

namespace cfgctl::http {

// A bound as messages show it: "30s", "200ms".
std::string DurationText(std::chrono::milliseconds d);

class BodyPace {
 public:
  enum class Verdict { kGoOn, kStalled, kTrickle };

  // Starts the first window at now(). `bytes_per_second` 0 watches for stalls only.
  BodyPace(std::chrono::milliseconds window, std::size_t bytes_per_second,
           std::function<Clock::time_point()> now = Clock::now);

  // The bound of the next read: `window` after the last byte, or the current window's end,
  // whichever comes first.
  Limits NextRead() const;
  // After a read that brought `n` bytes (0 when it hit its bound): whether the body keeps
  // the pace. A window that ends with enough bytes starts the next one.
  Verdict After(std::size_t n);

  // "reading the reply body: no progress for 30s" (`what` first)
  std::string StalledText(std::string_view what = "reading the reply body") const;
  // "reading the reply body: slower than 1 KiB/s for 30s" (`what` first)
  std::string TrickleText(std::string_view what = "reading the reply body") const;

 private:
  std::function<Clock::time_point()> now_;
  std::chrono::milliseconds window_;
  std::size_t least_per_window_;
  std::size_t bytes_per_second_;
  Clock::time_point last_byte_;
  Clock::time_point window_end_;
  std::size_t window_bytes_ = 0;
};

}  // namespace cfgctl::http
