#pragma once
// One HTTP/1.1 exchange with keep-alive connections, proxies, TLS and gzip.
// The networking library stays inside transport.cpp; this header shows plain records only.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "etcd/proxy.h"
#include "etcd/url.h"

namespace cfgctl::etcd {

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;           // "GET", "PUT"
  Url url;                      // where it goes: scheme, host, path and query
  std::string host;             // the Host header; empty means url.host
  std::vector<Header> headers;  // besides Host, User-Agent, Accept-Encoding, Content-Length
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;  // in order received; Content-Encoding and Content-Length are
                                // dropped when a gzip body was decoded
  std::string body;             // whole, gzip already decoded. A non-empty body keeps at least
                                // 64 bytes of spare capacity, so simdjson can parse it in place.

  // The first value of header `name` (case-insensitive), empty when absent.
  std::string_view Get(std::string_view name) const;
};

// A failed exchange. The text names the method and the URL (password masked), then the cause:
//   Put "http://127.0.0.1:1/v2/keys/a": dial tcp 127.0.0.1:1: connect: connection refused
//   Get "http:///v2/keys": http: no Host in request URL
//   Get "x://h/v2/keys": unsupported protocol scheme "x"
//   Get "http://nosuch.invalid/v2/keys": dial tcp: lookup nosuch.invalid: no such host
//   Get "http://127.0.0.1:2379/v2/keys": EOF                (closed before any reply)
//   Get "http://127.0.0.1:2379/v2/keys": unexpected EOF     (reply cut short)
struct ExchangeError {
  bool header_timeout = false;  // the header deadline passed; text is then empty
  std::string text;
};

struct TransportSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  ProxySettings proxy;
};

// Keeps one idle connection per (scheme, host, port, proxy) for the life of the process.
// Nothing is opened or built (sockets, TLS context) before the first RoundTrip that needs it.
// A request sent on a kept connection that the server had already closed (no reply byte came
// back) is sent once more on a new connection. One thread at a time.
class Transport {
 public:
  explicit Transport(TransportSettings settings);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` (head and body in one write) and reads the whole reply. `header_deadline`,
  // when set, bounds name resolution, connect (to the proxy and through its tunnel too), TLS
  // handshake, sending and the wait for the status line and headers; when it passes the
  // connection is dropped and the error has header_timeout set. The body is then read without
  // a time limit. Connect keeps its own bound (connect_timeout), and so does the handshake.
  // Never throws.
  std::expected<HttpResponse, ExchangeError> RoundTrip(
      const HttpRequest& request, std::optional<std::chrono::milliseconds> header_deadline);

 private:
  struct Impl;
  TransportSettings settings_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cfgctl::etcd
