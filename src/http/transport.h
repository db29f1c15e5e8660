#pragma once
// The real exchanger: one HTTP/1.1 exchange at a time over kept-alive connections, through
// proxies, over TLS, with gzip. One poll()-driven engine serves plain and TLS connections; the
// HTTP parser (Beast's) stays inside the .cpp files (and the head reader they share), and this
// header shows plain records only.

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
#include "http/options.h"
#include "http/policy.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/tls.h"
#include "http/url.h"

namespace cfgctl::http {

// A request made ready to go: where it goes and its bytes. Making it is the exchange's own
// work, all done before the header deadline's clock starts.
struct PreparedRequest {
  std::string method;
  Url url;  // for messages
  Route route;
  std::string bytes;
  std::function<bool(std::string& body)> body_complete;  // HttpRequest::body_complete
};

// Keeps one idle connection per (scheme, host, port, proxy) for the life of the process.
// Nothing is opened or loaded (sockets, libssl, the TLS files) before the first exchange that
// needs it. A request sent on a kept connection that the server had already closed (no reply
// byte came back) is sent once more on a new connection. One thread at a time.
class Transport final : public Exchanger {
 public:
  explicit Transport(Options options);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` (head and body in one write) and reads the whole reply: Prepare, then
  // Send. Never throws.
  ExchangeResult RoundTrip(const HttpRequest& request, const ExchangePolicy& policy) override;

  // Plans the route and builds the bytes; the error is a failed exchange's (see ExchangeError).
  std::expected<PreparedRequest, ExchangeError> Prepare(const HttpRequest& request) const;

  // Sends a prepared request within `policy`. Its header bound, when set, starts once the
  // exchange's own work is done (buffers, and for https the TLS context) and bounds name
  // resolution, connect (to the proxy and through its tunnel too), TLS handshake, sending and
  // the wait for the status line and headers; when it passes the connection is dropped and the
  // error has header_timeout set. The body then has no overall limit, but fails when no byte
  // comes for the policy's idle bound, or when it moves slower than its least rate over that
  // long (no bound at all without an idle bound):
  //   Get "http://127.0.0.1:2379/v2/keys": reading the reply body: no progress for 30s
  //   Get "http://127.0.0.1:2379/v2/keys": reading the reply body: slower than 1 KiB/s for 30s
  // Connect keeps its own bound (connect_timeout), and so does the handshake. Running out of
  // memory is an error too ("... : out of memory reading the reply body"). A TLS setting whose
  // file cannot be used, or a missing OpenSSL, is a local error (see ExchangeError). Never
  // throws.
  ExchangeResult Send(const PreparedRequest& prepared, const ExchangePolicy& policy);

 private:
  struct Impl;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cfgctl::http
