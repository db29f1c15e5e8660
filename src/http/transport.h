#pragma once
// The real exchanger: one HTTP/1.1 exchange at a time over kept-alive connections, through
// proxies, over TLS, with gzip. One poll()-driven engine serves plain and TLS connections; the
// HTTP parser (Beast's) stays inside transport.cpp, and this header shows plain records only.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/body.h"
#include "http/dial.h"
#include "http/http.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/tls.h"
#include "http/url.h"

namespace cfgctl::http {

// Opens a plain connection along a route, in place of the dial (a test's in-memory peer).
using Opener = std::function<std::expected<std::unique_ptr<Connection>, DialFailure>(
    const Route& route, const Limits& limits)>;

struct TransportSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  // A reply body that brings no byte for this long fails the exchange, and so does one that
  // brings fewer than least_body_rate bytes a second, averaged over this long (see BodyPace).
  std::chrono::milliseconds body_idle_timeout{30'000};
  std::size_t least_body_rate = 1024;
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

// A request made ready to go: where it goes and its bytes. Making it is the exchange's own
// work, all done before the header deadline's clock starts.
struct PreparedRequest {
  std::string method;
  Url url;  // for messages
  Route route;
  std::string bytes;
  std::function<bool(std::string& body)> body_complete;  // HttpRequest::body_complete
  bool body_paced = true;                                // HttpRequest::body_paced
  std::optional<std::chrono::milliseconds> body_idle{};  // HttpRequest::body_idle
};

// Keeps one idle connection per (scheme, host, port, proxy) for the life of the process.
// Nothing is opened or loaded (sockets, libssl, the TLS files) before the first exchange that
// needs it. A request sent on a kept connection that the server had already closed (no reply
// byte came back) is sent once more on a new connection. One thread at a time.
class Transport final : public Exchanger {
 public:
  explicit Transport(TransportSettings settings);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` (head and body in one write) and reads the whole reply: Prepare, then
  // Send. Never throws.
  ExchangeResult RoundTrip(const HttpRequest& request,
                           std::optional<std::chrono::milliseconds> header_deadline) override;

  // Plans the route and builds the bytes; the error is a failed exchange's (see ExchangeError).
  std::expected<PreparedRequest, ExchangeError> Prepare(const HttpRequest& request) const;

  // Sends a prepared request. `header_deadline`, when set, starts once the exchange's own
  // work is done (buffers, and for https the TLS context) and bounds name resolution, connect
  // (to the proxy and through its tunnel too), TLS handshake, sending and the wait for the
  // status line and headers; when it passes the connection is dropped and the error has
  // header_timeout set. The body then has no overall limit, but fails when no byte comes for
  // body_idle_timeout, or when it moves slower than least_body_rate over that long (unless
  // the request sets its own pace: HttpRequest::body_paced, body_idle):
  //   Get "http://127.0.0.1:2379/v2/keys": reading the reply body: no progress for 30s
  //   Get "http://127.0.0.1:2379/v2/keys": reading the reply body: slower than 1 KiB/s for 30s
  // Connect keeps its own bound (connect_timeout), and so does the handshake. Running out of
  // memory is an error too ("... : out of memory reading the reply body"). A TLS setting whose
  // file cannot be used, or a missing OpenSSL, is a local error (see ExchangeError). Never
  // throws.
  ExchangeResult Send(const PreparedRequest& prepared,
                      std::optional<std::chrono::milliseconds> header_deadline);

 private:
  struct Impl;
  TransportSettings settings_;
  std::unique_ptr<Impl> impl_;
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
