#pragma once
// Request planning and request bytes, with no I/O: where a request goes (the target, an http
// proxy in between, the key of its pooled connection) and the exact bytes that go on the wire.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/http.h"
#include "http/proxy.h"
#include "http/url.h"

namespace cfgctl::http {

inline constexpr std::string_view kUserAgent = "cfgctl/0.1";

// "PUT" -> "Put", as the method shows in messages.
std::string MethodWord(std::string_view method);

struct Route {
  bool tls = false;          // https target
  std::string host;          // target host without port and brackets (SNI, name check)
  std::string authority;     // target "host:port", the scheme's port filled in
  std::optional<Url> proxy;  // an http proxy in between
  std::string dial_host;     // where the TCP connection goes: the proxy or the target
  std::string dial_port;
  std::string key;  // one idle connection is kept per key
};

// Where `url` goes under `proxies`. The error is the text that follows the method and URL:
//   unsupported protocol scheme "ftp"
//   http: no Host in request URL
//   proxyconnect tcp: unsupported proxy scheme "socks5"
//   invalid proxy address ... (see ProxyFor)
common::Result<Route> PlanRoute(const Url& url, const ProxySettings& proxies);

// The whole request, head and body, as one buffer so that it goes out in one write: request
// line (absolute form through a proxy to an http target), Host, User-Agent, Content-Length
// (with a body, and always for PUT and POST), the request's own headers, Proxy-Authorization
// for a plain proxy, Accept-Encoding: gzip.
std::string RequestBytes(const HttpRequest& request, const Route& route);

// Refuses a request whose header values hold a control character: a CR or LF would end the
// line early, and what follows would go out as headers of its own. The error is the text that
// follows the method and URL: net/http: invalid header field value for "Authorization".
common::Result<void> CheckHeaderValues(const HttpRequest& request);

// The CONNECT request that asks the route's proxy for a tunnel to the target.
std::string ConnectBytes(const Route& route);

// The value of an HTTP Basic Authorization header: "Basic " + Base64(user ":" password).
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace cfgctl::http
