#pragma once
// The time and size bounds of one exchange, chosen per call and obeyed by HTTP/1.1 and HTTP/2
// alike. Progress is bytes of the reply's own payload (an HTTP/1.1 body; the DATA payload of the
// call's HTTP/2 stream): pings, settings, window updates, empty or padded frames and other
// streams move nothing forward, so a server that sends only those is bounded as a silent one.

#include <chrono>
#include <cstddef>
#include <optional>

namespace cfgctl::http {

struct ExchangePolicy {
  // Bounds everything up to the reply's headers (connect, tunnel, handshake, sending, waiting).
  std::optional<std::chrono::milliseconds> header{};
  // No payload byte for this long fails the exchange; so does a reply that brings fewer than
  // least_rate bytes a second averaged over this long. Unset: the reply may be quiet for as
  // long as it likes (a stream whose caller bounds it in its own way).
  std::optional<std::chrono::milliseconds> idle{std::chrono::seconds(30)};
  std::size_t least_rate = 1024;
  // The largest reply payload taken (over HTTP/2; an HTTP/1.1 body is bounded by memory, and a
  // gzip body by the transport's max_inflated).
  std::size_t max_size = std::size_t{1} << 31;
};

// `policy` for a reply that waits for news (a long poll, a watch): unpaced, it may be quiet for
// ever; with an idle bound of its own only its silence is bounded, with no least rate; else it
// keeps `policy`'s pace.
ExchangePolicy WaitingPolicy(ExchangePolicy policy, bool paced,
                             std::optional<std::chrono::milliseconds> idle);

}  // namespace cfgctl::http
