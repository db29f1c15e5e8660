// The way to a target: the dial, a CONNECT tunnel through the proxy (its reply read with the
// HTTP/1.1 head reader), the TLS handshake.
#include "http/open_route.h"

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "http/head_reader.h"

namespace cfgctl::http {
namespace {

// A connection whose first reads give back bytes already read from it.
class Replay final : public Connection {
 public:
  Replay(std::unique_ptr<Connection> inner, std::string bytes)
      : inner_(std::move(inner)), bytes_(std::move(bytes)) {}
  Io Read(std::span<char> out, const Limits& limits) override {
    if (bytes_.empty()) return inner_->Read(out, limits);
    const std::size_t n = std::min(out.size(), bytes_.size());
    std::memcpy(out.data(), bytes_.data(), n);
    bytes_.erase(0, n);
    return Io::Done(n);
  }
  Io Write(std::string_view bytes, const Limits& limits) override {
    return inner_->Write(bytes, limits);
  }
  bool LooksClosed() override { return !bytes_.empty() || inner_->LooksClosed(); }
  const std::string& remote() const override { return inner_->remote(); }

 private:
  std::unique_ptr<Connection> inner_;
  std::string bytes_;
};

// Asks the route's proxy for a tunnel to the target over `connection`; the result is the bytes
// that came through the tunnel behind the proxy's reply (an HTTP/2 server speaks first).
std::expected<std::string, DialFailure> Tunnel(Connection& connection, const Route& route,
                                               const Limits& limits) {
  const auto broken = [](std::string text) {
    return std::unexpected(DialFailure{.text = std::move(text)});
  };
  const Io sent = connection.Write(ConnectBytes(route), limits);
  if (sent.kind == Io::Kind::kHeaderDeadline || sent.kind == Io::Kind::kOwnBound) {
    return std::unexpected(DialFailure{.header_timeout = true});
  }
  if (sent.kind != Io::Kind::kDone) {
    return broken("write tcp " + connection.remote() + ": " + sent.text);
  }
  ReadBuffer buffer;
  buffer.Reserve();
  boost::beast::http::response_parser<boost::beast::http::empty_body> parser;
  parser.header_limit(kHeadLimit);
  parser.skip(true);
  if (auto read = ReadHead(connection, buffer, parser, limits); !read) {
    return std::unexpected(DialFailure{read.error().header_timeout, read.error().text});
  }
  const auto& reply = parser.get();
  if (reply.result_int() != 200) {
    return broken("proxy refused the tunnel: " + std::to_string(reply.result_int()) + " " +
                  std::string(reply.reason()));
  }
  return std::string(buffer.Data());
}

}  // namespace

std::expected<std::unique_ptr<Connection>, DialFailure> OpenRoute(const Route& route,
                                                                  const Limits& limits,
                                                                  const Options& options,
                                                                  const TlsContext* tls,
                                                                  const OpenOptions& how) {
  const std::string_view prefix = route.proxy ? "proxyconnect tcp: " : "";
  const auto prefixed = [&](DialFailure failure) {
    if (!failure.header_timeout) failure.text.insert(0, prefix);
    return std::unexpected(std::move(failure));
  };
  const DialOptions dial{.connect_bound = options.connect_timeout,
                         .keep_alive = options.keep_alive,
                         .resolve = options.resolve};
  auto socket = Dial(route.dial_host, route.dial_port, limits, dial);
  if (!socket) return prefixed(std::move(socket.error()));
  std::string ahead;  // what the target sent through the tunnel before we spoke
  if (route.proxy && (route.tls || how.tunnel_plain)) {
    auto tunnel = Tunnel(**socket, route, limits);
    if (!tunnel) return prefixed(std::move(tunnel.error()));
    ahead = std::move(*tunnel);
  }
  if (!route.tls && !ahead.empty()) return std::make_unique<Replay>(std::move(*socket), ahead);
  if (!route.tls) return std::unique_ptr<Connection>(std::move(*socket));
  // A TLS server never speaks before the client's hello.
  if (!ahead.empty()) return prefixed(DialFailure{.text = "proxy sent bytes ahead of the tunnel"});
  return tls->Secure(std::move(*socket), route.host, limits, options.tls_handshake_timeout,
                     how.alpn);
}

}  // namespace cfgctl::http
