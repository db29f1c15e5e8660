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
  std::vector<Header> headers;  // in order received
  std::string body;             // whole, gzip already decoded

  // The first value of header `name` (case-insensitive), empty when absent.
  std::string_view Get(std::string_view name) const;
};

struct ExchangeError {
  bool header_timeout = false;  // the header deadline passed; text is then empty
  std::string text;             // e.g. Put "http://127.0.0.1:1/v2/keys/a": ...connection refused
};

struct TransportSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  ProxySettings proxy;
};

// Keeps one idle connection per (scheme, host, port, proxy) for the life of the process.
// Nothing is opened or built (sockets, TLS context) before the first RoundTrip that needs it.
class Transport {
 public:
  explicit Transport(TransportSettings settings);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` and reads the whole reply. `header_deadline`, when set, bounds name
  // resolution, connect, TLS handshake, sending and the wait for the status line and headers;
  // the body is then read without a time limit.
  std::expected<HttpResponse, ExchangeError> RoundTrip(
      const HttpRequest& request, std::optional<std::chrono::milliseconds> header_deadline);

 private:
  struct Impl;
  TransportSettings settings_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cfgctl::etcd
