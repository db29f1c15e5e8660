// Request planning and request bytes; pure functions over the request records.
#include "http/request.h"

#include <algorithm>
#include <utility>

#include "common/ascii.h"
#include "common/base64.h"
#include "common/quote.h"

namespace cfgctl::http {
namespace {

// Yields either one complete header line with its own CRLF or nothing at all, so RequestBytes and
// ConnectBytes can append the result without testing for a proxy first.
std::string ProxyAuthorization(const Route& route) {
  if (!route.proxy || !route.proxy->has_user) return "";
  return "Proxy-Authorization: " +
         BasicAuthorization(route.proxy->username, route.proxy->password) + "\r\n";
}

}  // namespace

// Changes ASCII letters only, whatever the locale: "get" becomes "Get" because 'g' (103) minus 32
// is 'G' (71). An empty method gives an empty word.
std::string MethodWord(std::string_view method) {
  std::string word(method);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    word[i] =
        i == 0 ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) : common::ToLowerAscii(c);
  }
  return word;
}

// Has to run before RequestBytes, which copies values as they are; Transport::Prepare keeps that
// order. The error quotes the header's name and not its value, so a credential does not end up in
// a message.
common::Result<void> CheckHeaderValues(const HttpRequest& request) {
  for (const Header& header : request.headers) {
    if (std::ranges::any_of(header.value, common::IsControl)) {
      return common::Fail("net/http: invalid header field value for " + common::Quote(header.name));
    }
  }
  return {};
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string pair;
  pair.reserve(user.size() + 1 + password.size());
  // The first colon ends the user name, so a password may hold colons of its own: "root" and
  // "pw:x" are joined as "root:pw:x".
  pair.append(user).append(":").append(password);
  return "Basic " + common::Base64Encode(pair);
}

common::Result<Route> PlanRoute(const Url& url, const ProxySettings& proxies) {
  if (url.scheme != "http" && url.scheme != "https") {
    return common::Fail("unsupported protocol scheme " + common::Quote(url.scheme));
  }
  if (url.host.empty()) return common::Fail("http: no Host in request URL");
  Route route;
  route.tls = url.scheme == "https";
  route.host = Hostname(url);
  const std::string port = Port(url).empty() ? std::string(DefaultPort(url.scheme)) : Port(url);
  route.authority = JoinHostPort(route.host, port);
  route.dial_host = route.host;
  route.dial_port = port;
  route.key = url.scheme + "://" + route.authority;
  common::Result<std::optional<Url>> proxy = ProxyFor(proxies, url);
  if (!proxy) return std::unexpected(proxy.error());
  // The result has two layers: an error above means the proxy settings were unusable, while an
  // empty optional here means a direct connection, for which the route is already complete.
  if (!*proxy) return route;
  if ((*proxy)->scheme != "http") {
    return common::Fail("proxyconnect tcp: unsupported proxy scheme " +
                        common::Quote((*proxy)->scheme));
  }
  route.proxy = std::move(*proxy);
  // Only the dial address and the key change for a proxy. The host and authority stay the
  // target's, since the certificate check and CONNECT need them.
  route.dial_host = Hostname(*route.proxy);
  route.dial_port =
      Port(*route.proxy).empty() ? std::string(DefaultPort("http")) : Port(*route.proxy);
  // The credentials are part of the key, so a connection opened with one user's is not reused for
  // another's. A proxy without any gives " via :@proxy.example:3128".
  route.key += " via " + route.proxy->username + ":" + route.proxy->password + "@" +
               JoinHostPort(route.dial_host, route.dial_port);
  return route;
}

std::string RequestBytes(const HttpRequest& request, const Route& route) {
  const Url& url = request.url;
  std::string out;
  out.reserve(256 + url.path.size() + url.raw_query.size() + request.body.size());
  out += request.method;
  out += ' ';
  if (route.proxy && !route.tls) out += url.scheme + "://" + url.host;
  out += RequestUri(url);
  out += " HTTP/1.1\r\nHost: ";
  std::string_view host = request.host.empty() ? url.host : request.host;
  if (host.ends_with(':')) host.remove_suffix(1);  // "host:" names the default port
  out += host;
  out += "\r\nUser-Agent: ";
  out += kUserAgent;
  out += "\r\n";
  if (!request.body.empty() || request.method == "PUT" || request.method == "POST") {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  for (const Header& header : request.headers) out += header.name + ": " + header.value + "\r\n";
  // With a TLS target the credentials belong in ConnectBytes; here they would travel through the
  // tunnel and reach the target instead of the proxy.
  if (!route.tls) out += ProxyAuthorization(route);
  // Asking for gzip obliges the receiver to undo it, which DecodeBody in the transport does.
  out += "Accept-Encoding: gzip\r\n\r\n";
  out += request.body;
  return out;
}

std::string ConnectBytes(const Route& route) {
  // The last CRLF is the blank line that ends the head, whether or not a credentials line comes
  // before it.
  return "CONNECT " + route.authority + " HTTP/1.1\r\nHost: " + route.authority +
         "\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n" + ProxyAuthorization(route) + "\r\n";
}

// The first matching header wins. A missing header and an empty value look the same, and the view
// is valid only while the response's headers stay unchanged.
std::string_view HttpResponse::Get(std::string_view name) const {
  for (const Header& header : headers) {
    if (common::EqualFoldAscii(header.name, name)) return header.value;
  }
  return {};
}

}  // namespace cfgctl::http
