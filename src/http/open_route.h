#pragma once
// What opens a connection along a route, shared by the HTTP/1.1 transport and the HTTP/2
// session: the settings of the way there (dial, proxy tunnel, TLS) and OpenRoute.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "http/body.h"
#include "http/connection.h"
#include "http/dial.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/tls.h"

namespace cfgctl::http {

// Opens a plain connection along a route, in place of the dial (a test's in-memory peer).
using Opener = std::function<std::expected<std::unique_ptr<Connection>, DialFailure>(
    const Route& route, const Limits& limits)>;

struct TransportSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  std::size_t max_inflated = kMaxInflated;  // the largest body a gzip reply may decode to
  ProxySettings proxy;
  TlsSettings tls;
  Resolver resolve = SystemResolve;  // tests put a resolver of their own here
  // Where the header deadline and the body's idle bound read the time. Tests that put an
  // in-memory connection in `open` put a clock of their own here, which the connection moves
  // on instead of waiting.
  std::function<Clock::time_point()> now = Clock::now;
  // When set, plain connections without a proxy come from here instead of the dial.
  Opener open{};
};

// How OpenRoute treats a route beyond what the route says.
struct OpenOptions {
  bool tunnel_plain = false;  // a CONNECT tunnel through the proxy for an http target too
  std::string_view alpn{};    // the one protocol the TLS handshake offers and requires ("h2")
};

// Opens a connection along `route`: the TCP connection (to the proxy, or the target), a CONNECT
// tunnel through the proxy for an https target (or with tunnel_plain), then for an https target
// the TLS handshake with `tls` (which must then be set). Bounded by the header deadline in
// `limits` and the settings' connect and handshake bounds. A failure's text is what follows the
// method and URL in messages; failures on the way to a proxy and of its tunnel begin with
// "proxyconnect tcp: ":
//   proxyconnect tcp: proxy refused the tunnel: 403 Forbidden
//   proxyconnect tcp: proxy sent bytes ahead of the tunnel      (before a TLS handshake)
// Through a plain tunnel the target may speak first (an HTTP/2 server's SETTINGS): those bytes
// are the first the connection gives.
std::expected<std::unique_ptr<Connection>, DialFailure> OpenRoute(const Route& route,
                                                                  const Limits& limits,
                                                                  const TransportSettings& settings,
                                                                  const TlsContext* tls,
                                                                  const OpenOptions& options = {});

}  // namespace cfgctl::http
