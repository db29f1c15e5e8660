#pragma once
// The HTTP client's tunables, one record for HTTP/1.1 and HTTP/2 alike: the way to a target
// (dial, proxy tunnel, TLS), what each protocol bounds of its own, and the seams tests put their
// fakes in. What bounds one exchange's reply is not here: each call gives its ExchangePolicy
// (http/policy.h).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include "http/body.h"
#include "http/connection.h"
#include "http/dial.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/tls.h"

namespace cfgctl::http {

// Opens a connection along a route, in place of OpenRoute (a test's in-memory peer).
using Opener = std::function<std::expected<std::unique_ptr<Connection>, DialFailure>(
    const Route& route, const Limits& limits)>;

struct Options {
  // The way there.
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  ProxySettings proxy{};
  TlsSettings tls{};
  Resolver resolve = SystemResolve;  // tests put a resolver of their own here
  // HTTP/1.1: the largest body a gzip reply may decode to.
  std::size_t max_inflated = kMaxInflated;
  // HTTP/2: a write of a request that moves no byte for this long fails the exchange.
  std::chrono::milliseconds write_idle{30'000};
  // HTTP/2: response headers or trailers, as HTTP/2 counts them (name + value + 32).
  std::size_t max_header_list = std::size_t{64} << 10;
  // Where the header deadline and the reply's idle bound read the time. Tests that put an
  // in-memory connection in `open` or `h2_open` put a clock of their own here, which the
  // connection moves on instead of waiting.
  std::function<Clock::time_point()> now = Clock::now;
  // HTTP/1.1: when set, plain connections without a proxy come from here instead of the dial.
  Opener open{};
  // HTTP/2: when set, every connection comes from here instead of OpenRoute.
  Opener h2_open{};
};

}  // namespace cfgctl::http
