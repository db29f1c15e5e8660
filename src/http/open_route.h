#pragma once
// What opens a connection along a route, shared by the HTTP/1.1 transport and the HTTP/2
// session.

#include <expected>
#include <memory>
#include <string_view>

#include "http/connection.h"
#include "http/dial.h"
#include "http/options.h"
#include "http/request.h"
#include "http/tls.h"

namespace cfgctl::http {

// How OpenRoute treats a route beyond what the route says.
struct OpenOptions {
  bool tunnel_plain = false;  // a CONNECT tunnel through the proxy for an http target too
  std::string_view alpn{};    // the one protocol the TLS handshake offers and requires ("h2")
};

// Opens a connection along `route`: the TCP connection (to the proxy, or the target), a CONNECT
// tunnel through the proxy for an https target (or with tunnel_plain), then for an https target
// the TLS handshake with `tls` (which must then be set). Bounded by the header deadline in
// `limits` and the options' connect and handshake bounds. A failure's text is what follows the
// method and URL in messages; failures on the way to a proxy and of its tunnel begin with
// "proxyconnect tcp: ":
//   proxyconnect tcp: proxy refused the tunnel: 403 Forbidden
//   proxyconnect tcp: proxy sent bytes ahead of the tunnel      (before a TLS handshake)
// Through a plain tunnel the target may speak first (an HTTP/2 server's SETTINGS): those bytes
// are the first the connection gives.
std::expected<std::unique_ptr<Connection>, DialFailure> OpenRoute(const Route& route,
                                                                  const Limits& limits,
                                                                  const Options& options,
                                                                  const TlsContext* tls,
                                                                  const OpenOptions& how = {});

}  // namespace cfgctl::http
