/*
 * Judges a body's pace from byte counts and an injected clock. A caller bounds each read with
 * NextRead, then reports the outcome to After, whose verdict picks the message.
 */
#include "http/pace.h"

#include <algorithm>
#include <utility>

namespace cfgctl::http {

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

namespace {

// "1 KiB/s", "100 B/s".
std::string RateText(std::size_t bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " B/s";
}

}  // namespace

BodyPace::BodyPace(std::chrono::milliseconds window, std::size_t bytes_per_second,
                   std::function<Clock::time_point()> now)
    : now_(std::move(now)),
      window_(window),
      least_per_window_(bytes_per_second * static_cast<std::size_t>(window.count()) / 1000),
      bytes_per_second_(bytes_per_second),
      last_byte_(now_()),
      window_end_(last_byte_ + window) {}

Limits BodyPace::NextRead() const {
  Limits limits;
  limits.own = std::min(last_byte_ + window_, window_end_);
  return limits;
}

BodyPace::Verdict BodyPace::After(std::size_t n) {
  const Clock::time_point now = now_();
  if (n > 0) {
    last_byte_ = now;
    window_bytes_ += n;
  } else if (now >= last_byte_ + window_) {
    return Verdict::kStalled;
  }
  if (now < window_end_) return Verdict::kGoOn;
  if (window_bytes_ < least_per_window_) return Verdict::kTrickle;
  // Counted from now, not from the old end, so time spent between reads isn't charged to the new
  // window.
  window_end_ = now + window_;
  window_bytes_ = 0;
  return Verdict::kGoOn;
}

std::string BodyPace::StalledText(std::string_view what) const {
  return std::string(what) + ": no progress for " + DurationText(window_);
}

std::string BodyPace::TrickleText(std::string_view what) const {
  return std::string(what) + ": slower than " + RateText(bytes_per_second_) + " for " +
         DurationText(window_);
}

}  // namespace cfgctl::http
