#pragma once
// The records of one HTTP exchange and the interface the client sends them through. The real
// exchanger is the Transport (http/transport.h); tests put an in-memory one in its place.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/policy.h"
#include "http/url.h"

namespace cfgctl::http {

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
  // Whether the client adds the member's credentials as HTTP Basic authentication (the v2 keys
  // API). Off for requests that authenticate their own way (a v3 token), and never added when
  // `headers` already hold an Authorization header.
  bool member_credentials = false;
  // When set, a reply body that never ends by itself (a stream of records) can end early: it is
  // called with the body received so far (as sent, not yet decompressed) after each read, and
  // true ends the reply there. The connection is then closed, not kept. Only a 2xx reply's body
  // goes to it: any other is read whole.
  // Its callee may erase the front of the body it has read (the body is then the rest), so
  // that a reply that never ends holds only what has not been read yet.
  std::function<bool(std::string& body)> body_complete = nullptr;
  // How the reply body may pace itself: the member loop sends the request under the default
  // policy made WaitingPolicy with these (http/policy.h). A body that waits for news (a long
  // poll, a watch) sets `body_idle` to how long it may go without a byte (no least rate applies
  // then), or clears `body_paced` to wait for ever.
  bool body_paced = true;
  std::optional<std::chrono::milliseconds> body_idle{};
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
// A local failure is a fault of this process's own set-up, not of the member (a TLS setting
// whose file cannot be used, OpenSSL missing); its text stands alone and names what is wrong:
//   etcd_key "/etc/cfgctl/client.key": no such file or directory
struct ExchangeError {
  bool header_timeout = false;  // the header deadline passed; text is then empty
  std::string text{};
  bool local = false;  // no other member would fare better: the request fails at once
  // The whole request went out and no whole reply came back (the connection closed or reset,
  // a deadline passed, the reply could not be read): the member may have acted on it.
  bool maybe_delivered = false;
  // Part of the body had gone to the request's body_complete: what it took is the caller's,
  // so no other member starts over (the request fails at once, with this text).
  bool streamed = false;
};

using ExchangeResult = std::expected<HttpResponse, ExchangeError>;

// Sends one request and reads its whole reply.
class Exchanger {
 public:
  virtual ~Exchanger() = default;
  // Within `policy`: its header bound, when set, bounds everything up to the end of the
  // reply's headers, and the body keeps its idle bound and least rate; see Transport::Send for
  // the exact contract.
  virtual ExchangeResult RoundTrip(const HttpRequest& request, const ExchangePolicy& policy) = 0;
};

}  // namespace cfgctl::http
