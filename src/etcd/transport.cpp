#include "etcd/transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "common/quote.h"
#include "etcd/body.h"

namespace cfgctl::etcd {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "cfgctl/0.1";
constexpr std::uint32_t kHeaderLimit = 1 << 20;
constexpr std::size_t kReadSize = std::size_t{64} << 10;

// Why a step of an exchange failed. `text` is what follows the method and URL in the message.
struct Failure {
  bool header_timeout = false;
  bool nothing_received = false;  // the peer went away before any reply byte: safe to resend
  std::string text;
};

template <class T>
using Try = std::expected<T, Failure>;

std::unexpected<Failure> Broken(std::string text) {
  return std::unexpected(Failure{.text = std::move(text)});
}

std::unexpected<Failure> HeaderTimeout() {
  Failure failure;
  failure.header_timeout = true;
  return std::unexpected(std::move(failure));
}

std::unexpected<Failure> Prefixed(std::string_view prefix, Failure failure) {
  if (!failure.header_timeout) failure.text.insert(0, prefix);
  return std::unexpected(std::move(failure));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// "PUT" -> "Put", as the method shows in messages.
std::string MethodWord(std::string_view method) {
  std::string word(method);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    word[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return word;
}

// The text of a socket or library error, with system errors in lower case as in "connection
// refused".
std::string ErrorText(const error_code& ec) {
  if (ec == asio::error::eof || ec == http::error::end_of_stream) return "EOF";
  if (ec == http::error::partial_message) return "unexpected EOF";
  std::string text = ec.message();
  if (ec.category() == boost::system::system_category() && !text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Errors after which a request on a reused connection may be sent again: the server closed
// the idle connection before it saw the request.
bool PeerWentAway(const error_code& ec) {
  return ec == asio::error::eof || ec == http::error::end_of_stream ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  return JoinHostPort(endpoint.address().to_string(), std::to_string(endpoint.port()));
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Where a request goes: the target, the proxy in between, the connection pool key.

struct Route {
  bool tls = false;          // https target
  std::string host;          // target host without port and brackets (SNI, name check)
  std::string authority;     // target "host:port", the scheme's port filled in
  std::optional<Url> proxy;  // an http proxy in between
  std::string dial_host;     // where the TCP connection goes: the proxy or the target
  std::string dial_port;
  std::string key;  // one idle connection is kept per key
};

std::string DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

Try<Route> PlanRoute(const Url& url, const ProxySettings& proxies) {
  if (url.scheme != "http" && url.scheme != "https") {
    return Broken("unsupported protocol scheme " + Quote(url.scheme));
  }
  if (url.host.empty()) return Broken("http: no Host in request URL");
  Route route;
  route.tls = url.scheme == "https";
  route.host = Hostname(url);
  const std::string port = Port(url).empty() ? DefaultPort(url.scheme) : Port(url);
  route.authority = JoinHostPort(route.host, port);
  route.dial_host = route.host;
  route.dial_port = port;
  route.key = url.scheme + "://" + route.authority;
  auto proxy = ProxyFor(proxies, url);
  if (!proxy) return Broken(proxy.error().text);
  if (!*proxy) return route;
  if ((*proxy)->scheme != "http") {
    return Broken("proxyconnect tcp: unsupported proxy scheme " + Quote((*proxy)->scheme));
  }
  route.proxy = std::move(*proxy);
  route.dial_host = Hostname(*route.proxy);
  route.dial_port = Port(*route.proxy).empty() ? "80" : Port(*route.proxy);
  route.key += " via " + route.proxy->username + ":" + route.proxy->password + "@" +
               JoinHostPort(route.dial_host, route.dial_port);
  return route;
}

std::string ProxyAuthorization(const Route& route) {
  if (!route.proxy || !route.proxy->has_user) return "";
  return "Proxy-Authorization: Basic " +
         Base64(route.proxy->username + ":" + route.proxy->password) + "\r\n";
}

// The whole request, head and body, as one buffer so that it goes out in one write.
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
  if (!route.tls) out += ProxyAuthorization(route);
  out += "Accept-Encoding: gzip\r\n\r\n";
  out += request.body;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reply bodies.

// A Beast body that reads into a std::string: sized from Content-Length when there is one (up
// to 64 MiB, so a false length reserves no more), grown by AppendInPlace otherwise.
struct BodyString {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      ec = {};
      if (length)
        ReserveBody(body_, static_cast<std::size_t>(std::min<std::uint64_t>(*length, 64 << 20)));
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      ec = {};
      const std::size_t n = asio::buffer_size(buffers);
      AppendInPlace(body_, n,
                    [&](char* where) { asio::buffer_copy(asio::buffer(where, n), buffers); });
      return n;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

Try<void> DecodeBody(HttpResponse& response) {
  if (!EqualsIgnoreCase(response.Get("Content-Encoding"), "gzip")) return {};
  Result<std::string> plain = Gunzip(response.body);
  if (!plain) return Broken(std::move(plain.error().text));
  response.body = std::move(*plain);
  std::erase_if(response.headers, [](const Header& h) {
    return EqualsIgnoreCase(h.name, "Content-Encoding") ||
           EqualsIgnoreCase(h.name, "Content-Length");
  });
  return {};
}

using Parser = http::response_parser<BodyString>;

HttpResponse ToResponse(http::response<BodyString>&& message) {
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(message.body());
  return response;
}

// ---------------------------------------------------------------------------------------------
// Connections and the waiting for their operations.

// One TCP connection, wrapped in TLS for https targets.
struct Connection {
  // Beast reads at most max(512, capacity - size) bytes at a time (and never over 64 KiB): an
  // unreserved buffer would read a large body 512 bytes at a time.
  explicit Connection(asio::io_context& io) : socket(io) { buffer.reserve(kReadSize); }

  tcp::socket& Lowest() { return tls ? tls->next_layer() : socket; }
  void Drop() {
    error_code ignored;
    Lowest().close(ignored);
  }

  tcp::socket socket;  // moved into `tls` once TLS starts
  std::optional<ssl::stream<tcp::socket>> tls;
  boost::beast::flat_buffer buffer;
  std::string remote;  // "127.0.0.1:2379", for messages
};

// Whether an idle connection was closed by the server (or carries unasked-for bytes).
bool LooksClosed(Connection& connection) {
  char byte;
  const auto n = ::recv(connection.Lowest().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  return n == 0 || !connection.tls;  // TLS may have session tickets pending
}

void SetSocketOptions(tcp::socket& socket, std::chrono::seconds keep_alive) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int seconds = static_cast<int>(keep_alive.count());
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
#endif
#ifdef TCP_KEEPINTVL
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
#endif
  // Direct reads and writes (see SendPlain) return at once instead of blocking.
  error_code ignored;
  socket.non_blocking(true, ignored);
}

// The time limits of one step: the exchange's header deadline and the step's own bound.
struct Limits {
  std::optional<Clock::time_point> header;
  std::optional<Clock::time_point> own;

  std::optional<Clock::time_point> Sooner() const {
    if (header && own) return std::min(*header, *own);
    return header ? header : own;
  }
  Limits WithOwn(Clock::duration bound) const { return {header, Clock::now() + bound}; }
};

enum class Outcome { kDone, kHeaderDeadline, kOwnBound };

// Plain connections are driven without the io_context: each step is tried at once and, when
// the socket is not ready, waited for with poll() up to the step's deadline. A request then
// costs a send, a wait and a read; the event loop would add wake-ups of its own to each.

// Waits until the socket is ready for `events` (or has failed) or `until` passes. False when
// `until` passed first.
bool WaitReady(tcp::socket& socket, short events, std::optional<Clock::time_point> until) {
  for (;;) {
    int timeout = -1;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    }
    pollfd wanted{socket.native_handle(), events, 0};
    const int ready = ::poll(&wanted, 1, timeout);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the next step sees errors
  }
}

// Writes all of `bytes`. False when `until` passed first.
bool SendPlain(tcp::socket& socket, std::string_view bytes, std::optional<Clock::time_point> until,
               error_code& ec) {
  while (!bytes.empty()) {
    bytes.remove_prefix(socket.write_some(asio::buffer(bytes), ec));
    if (ec != asio::error::would_block) {
      if (ec) return true;
    } else if (ec = {}; !WaitReady(socket, POLLOUT, until)) {
      return false;
    }
  }
  return true;
}

// A TLS failure, with the certificate check's reason when that is what failed.
std::string TlsText(const error_code& ec, SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return std::string("tls: failed to verify certificate: ") +
           X509_verify_cert_error_string(verify);
  }
  if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof) {
    return "tls: handshake: unexpected EOF";
  }
  return "tls: " + ErrorText(ec);
}

bool IsHttpError(const error_code& ec) {
  return ec.category() == make_error_code(http::error::end_of_stream).category();
}

// Why the status line and headers could not be read.
std::string HeadErrorText(const error_code& ec, bool got_some, const Connection& connection) {
  if (ec == http::error::header_limit) {
    return "net/http: server response headers exceeded " + std::to_string(kHeaderLimit) +
           " bytes; aborted";
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
    return ErrorText(ec);
  }
  if (IsHttpError(ec)) return "malformed HTTP response: " + ec.message();
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return got_some ? "unexpected EOF" : "EOF";
  }
  if (ec.category() == asio::error::get_ssl_category()) return "tls: " + ErrorText(ec);
  return "read tcp " + connection.remote + ": " + ErrorText(ec);
}

bool IsIpLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::string_view HttpResponse::Get(std::string_view name) const {
  for (const Header& header : headers) {
    if (EqualsIgnoreCase(header.name, name)) return header.value;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The transport's state: one io_context run by the calling thread, the idle connections, the
// TLS context once an https URL needs it.

struct Transport::Impl {
  explicit Impl(const TransportSettings& s) : settings(s) {}

  Try<HttpResponse> RoundTrip(const HttpRequest& request,
                              std::optional<Clock::time_point> deadline);

 private:
  Try<HttpResponse> Attempt(std::unique_ptr<Connection> connection, const Route& route,
                            const HttpRequest& request, const std::string& bytes,
                            const Limits& limits);
  std::unique_ptr<Connection> TakeIdle(const std::string& key);
  Try<std::unique_ptr<Connection>> Dial(const Route& route, const Limits& limits);
  Try<std::vector<tcp::endpoint>> Resolve(const std::string& host, const std::string& port,
                                          const Limits& limits);
  Try<void> Connect(Connection& connection, const std::vector<tcp::endpoint>& endpoints,
                    const Limits& limits);
  Try<void> Tunnel(Connection& connection, const Route& route, const Limits& limits);
  Try<void> Secure(Connection& connection, const std::string& host, const Limits& limits);
  Try<ssl::context*> TlsContext();
  Try<void> Send(Connection& connection, const std::string& bytes, const Limits& limits);
  // Reads the status line and headers, passing over informational (1xx) replies.
  Try<void> ReadFinalHead(Connection& connection, std::optional<Parser>& parser, bool head_request,
                          const Limits& limits);
  template <class P>
  Try<void> ReadHead(Connection& connection, P& parser, const Limits& limits);
  Try<void> ReadBody(Connection& connection, Parser& parser);
  Outcome Await(const bool& done, const Limits& limits, const std::function<void()>& abort,
                bool drain = true);

  const TransportSettings& settings;
  asio::io_context io{1};
  tcp::resolver resolver{io};
  std::optional<ssl::context> tls;
  std::unordered_map<std::string, std::unique_ptr<Connection>> idle;
};

Transport::Transport(TransportSettings settings) : settings_(std::move(settings)) {}

Transport::~Transport() = default;

std::expected<HttpResponse, ExchangeError> Transport::RoundTrip(
    const HttpRequest& request, std::optional<std::chrono::milliseconds> header_deadline) {
  std::optional<Clock::time_point> deadline;
  if (header_deadline) deadline = Clock::now() + *header_deadline;
  const auto failed = [&](std::string_view detail) {
    return std::unexpected(ExchangeError{false, MethodWord(request.method) + " " +
                                                    Quote(Redacted(request.url)) + ": " +
                                                    std::string(detail)});
  };
  try {
    if (!impl_) impl_ = std::make_unique<Impl>(settings_);
    auto result = impl_->RoundTrip(request, deadline);
    if (result) return std::move(*result);
    if (result.error().header_timeout) return std::unexpected(ExchangeError{true, {}});
    return failed(result.error().text);
  } catch (const std::exception& e) {
    impl_.reset();  // unwound operations may have left the io_context mid-way
    return failed(e.what());
  }
}

Try<HttpResponse> Transport::Impl::RoundTrip(const HttpRequest& request,
                                             std::optional<Clock::time_point> deadline) {
  auto route = PlanRoute(request.url, settings.proxy);
  if (!route) return std::unexpected(route.error());
  const std::string bytes = RequestBytes(request, *route);
  const Limits limits{deadline, std::nullopt};
  if (auto reused = TakeIdle(route->key)) {
    auto reply = Attempt(std::move(reused), *route, request, bytes, limits);
    if (reply || !reply.error().nothing_received) return reply;
    // The server closed the kept connection as the request went out: once more, on a new one.
  }
  auto fresh = Dial(*route, limits);
  if (!fresh) return std::unexpected(fresh.error());
  return Attempt(std::move(*fresh), *route, request, bytes, limits);
}

Try<HttpResponse> Transport::Impl::Attempt(std::unique_ptr<Connection> connection,
                                           const Route& route, const HttpRequest& request,
                                           const std::string& bytes, const Limits& limits) {
  if (auto sent = Send(*connection, bytes, limits); !sent) return std::unexpected(sent.error());
  std::optional<Parser> parser;
  if (auto head = ReadFinalHead(*connection, parser, request.method == "HEAD", limits); !head) {
    return std::unexpected(head.error());
  }
  if (auto body = ReadBody(*connection, *parser); !body) return std::unexpected(body.error());
  const bool reusable = parser->keep_alive() && connection->buffer.size() == 0;
  HttpResponse response = ToResponse(parser->release());
  if (reusable) idle[route.key] = std::move(connection);
  if (auto decoded = DecodeBody(response); !decoded) return std::unexpected(decoded.error());
  return response;
}

Try<void> Transport::Impl::ReadFinalHead(Connection& connection, std::optional<Parser>& parser,
                                         bool head_request, const Limits& limits) {
  do {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    // Unlimited. Not boost::none: Beast 1.74 compares a Content-Length against an empty
    // optional and then refuses every such body.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head_request) parser->skip(true);
    if (auto head = ReadHead(connection, *parser, limits); !head) return head;
  } while (parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101);
  return {};
}

std::unique_ptr<Connection> Transport::Impl::TakeIdle(const std::string& key) {
  auto it = idle.find(key);
  if (it == idle.end()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(it->second);
  idle.erase(it);
  if (LooksClosed(*connection)) return nullptr;
  return connection;
}

Try<std::unique_ptr<Connection>> Transport::Impl::Dial(const Route& route, const Limits& limits) {
  const std::string_view prefix = route.proxy ? "proxyconnect tcp: " : "";
  auto endpoints = Resolve(route.dial_host, route.dial_port, limits);
  if (!endpoints) return Prefixed(prefix, endpoints.error());
  auto connection = std::make_unique<Connection>(io);
  if (auto connected = Connect(*connection, *endpoints, limits); !connected) {
    return Prefixed(prefix, connected.error());
  }
  SetSocketOptions(connection->socket, settings.keep_alive);
  if (route.proxy && route.tls) {
    if (auto tunnel = Tunnel(*connection, route, limits); !tunnel) {
      return Prefixed(prefix, tunnel.error());
    }
  }
  if (route.tls) {
    if (auto secured = Secure(*connection, route.host, limits); !secured) {
      return std::unexpected(secured.error());
    }
  }
  return connection;
}

Try<std::vector<tcp::endpoint>> Transport::Impl::Resolve(const std::string& host,
                                                         const std::string& port,
                                                         const Limits& limits) {
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc{} || end != port.data() + port.size() || number > 65535) {
    return Broken("dial tcp: address " + port + ": invalid port");
  }
  error_code bad_address;
  const auto address = asio::ip::make_address(host, bad_address);
  if (!bad_address) return std::vector{tcp::endpoint(address, static_cast<std::uint16_t>(number))};

  // A lookup cannot be interrupted: on expiry it is left to finish on its own.
  struct Lookup {
    bool done = false;
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
  };
  auto lookup = std::make_shared<Lookup>();
  resolver.async_resolve(host, port, [lookup](error_code ec, tcp::resolver::results_type found) {
    lookup->ec = ec;
    for (const auto& entry : found) lookup->endpoints.push_back(entry.endpoint());
    lookup->done = true;
  });
  const Outcome outcome = Await(
      lookup->done, limits, [this] { resolver.cancel(); }, false);
  if (outcome != Outcome::kDone) return HeaderTimeout();
  if (lookup->ec == asio::error::host_not_found ||
      lookup->ec == asio::error::host_not_found_try_again) {
    return Broken("dial tcp: lookup " + host + ": no such host");
  }
  if (lookup->ec) return Broken("dial tcp: lookup " + host + ": " + ErrorText(lookup->ec));
  if (lookup->endpoints.empty()) return Broken("dial tcp: lookup " + host + ": no such host");
  return std::move(lookup->endpoints);
}

Try<void> Transport::Impl::Connect(Connection& connection,
                                   const std::vector<tcp::endpoint>& endpoints,
                                   const Limits& limits) {
  const Limits bounded = limits.WithOwn(settings.connect_timeout);
  std::optional<Failure> first;
  for (const tcp::endpoint& endpoint : endpoints) {
    bool done = false;
    error_code ec;
    connection.Drop();
    connection.socket.async_connect(endpoint, [&](error_code e) {
      ec = e;
      done = true;
    });
    const Outcome outcome = Await(done, bounded, [&] { connection.Drop(); });
    const std::string where = "dial tcp " + EndpointText(endpoint) + ": ";
    if (outcome == Outcome::kHeaderDeadline) return HeaderTimeout();
    if (outcome == Outcome::kOwnBound) return Broken(where + "i/o timeout");
    if (!ec) {
      connection.remote = EndpointText(endpoint);
      return {};
    }
    if (!first) first = Failure{.text = where + "connect: " + ErrorText(ec)};
  }
  connection.Drop();
  return std::unexpected(first.value_or(Failure{.text = "dial tcp: no address"}));
}

Try<void> Transport::Impl::Tunnel(Connection& connection, const Route& route,
                                  const Limits& limits) {
  const std::string head = "CONNECT " + route.authority + " HTTP/1.1\r\nHost: " + route.authority +
                           "\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n" +
                           ProxyAuthorization(route) + "\r\n";
  if (auto sent = Send(connection, head, limits); !sent) return sent;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.skip(true);
  if (auto read = ReadHead(connection, parser, limits); !read) return read;
  const auto& reply = parser.get();
  if (reply.result_int() != 200) {
    return Broken("proxy refused the tunnel: " + std::to_string(reply.result_int()) + " " +
                  std::string(reply.reason()));
  }
  if (connection.buffer.size() != 0) return Broken("proxy sent bytes ahead of the tunnel");
  return {};
}

Try<ssl::context*> Transport::Impl::TlsContext() {
  if (tls) return &*tls;
  ssl::context context(ssl::context::tls_client);
  error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) return Broken("tls: loading the trusted certificates: " + ErrorText(ec));
  context.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  tls.emplace(std::move(context));
  return &*tls;
}

Try<void> Transport::Impl::Secure(Connection& connection, const std::string& host,
                                  const Limits& limits) {
  auto context = TlsContext();
  if (!context) return std::unexpected(context.error());
  connection.tls.emplace(std::move(connection.socket), **context);
  SSL* ssl = connection.tls->native_handle();
  if (IsIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, host.c_str());
  }
  bool done = false;
  error_code ec;
  connection.tls->async_handshake(ssl::stream_base::client, [&](error_code e) {
    ec = e;
    done = true;
  });
  const Outcome outcome =
      Await(done, limits.WithOwn(settings.tls_handshake_timeout), [&] { connection.Drop(); });
  if (outcome == Outcome::kHeaderDeadline) return HeaderTimeout();
  if (outcome == Outcome::kOwnBound) return Broken("net/http: TLS handshake timeout");
  if (ec) return Broken(TlsText(ec, ssl));
  return {};
}

Try<void> Transport::Impl::Send(Connection& connection, const std::string& bytes,
                                const Limits& limits) {
  error_code ec;
  if (!connection.tls) {
    if (!SendPlain(connection.socket, bytes, limits.Sooner(), ec)) {
      connection.Drop();
      return HeaderTimeout();
    }
  } else {
    bool done = false;
    asio::async_write(*connection.tls, asio::buffer(bytes), [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (Await(done, limits, [&] { connection.Drop(); }) != Outcome::kDone) return HeaderTimeout();
  }
  if (!ec) return {};
  Failure failure{.text = "write tcp " + connection.remote + ": " + ErrorText(ec)};
  failure.nothing_received = PeerWentAway(ec);
  return std::unexpected(std::move(failure));
}

template <class P>
Try<void> Transport::Impl::ReadHead(Connection& connection, P& parser, const Limits& limits) {
  // Beast 1.74's header_limit bounds only the part not parsed yet; the total is counted here.
  std::size_t consumed = 0;
  while (!parser.is_header_done()) {
    error_code ec;
    std::size_t parsed = 0;
    Outcome outcome = Outcome::kDone;
    try {
      if (!connection.tls) {
        parsed = http::read_some(connection.socket, connection.buffer, parser, ec);
        if (ec == asio::error::would_block) {
          ec = {};
          if (!WaitReady(connection.socket, POLLIN, limits.Sooner())) {
            connection.Drop();
            outcome = Outcome::kHeaderDeadline;
          }
        }
      } else {
        bool done = false;
        http::async_read_some(*connection.tls, connection.buffer, parser,
                              [&](error_code e, std::size_t n) {
                                ec = e;
                                parsed = n;
                                done = true;
                              });
        outcome = Await(done, limits, [&] { connection.Drop(); });
      }
    } catch (const std::length_error&) {
      // Beast keeps a header field in at most 64 KiB and throws from inside the read, which is
      // over by then.
      connection.Drop();
      return Broken("net/http: server response header field exceeds 64 KiB");
    }
    if (outcome != Outcome::kDone) return HeaderTimeout();
    consumed += parsed;
    if (!ec && consumed > kHeaderLimit) ec = http::error::header_limit;
    if (ec) {
      Failure failure{.text = HeadErrorText(ec, parser.got_some(), connection)};
      failure.nothing_received =
          PeerWentAway(ec) && !parser.got_some() && connection.buffer.size() == 0;
      return std::unexpected(std::move(failure));
    }
  }
  return {};
}

Try<void> Transport::Impl::ReadBody(Connection& connection, Parser& parser) {
  if (parser.is_done()) return {};
  error_code ec;
  if (!connection.tls) {
    // The body has no deadline.
    while (http::read(connection.socket, connection.buffer, parser, ec),
           ec == asio::error::would_block) {
      ec = {};
      WaitReady(connection.socket, POLLIN, std::nullopt);
    }
  } else {
    bool done = false;
    http::async_read(*connection.tls, connection.buffer, parser, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    Await(done, Limits{}, [] {});
  }
  if (ec == asio::ssl::error::stream_truncated && parser.need_eof()) {
    parser.put_eof(ec);  // a close without close_notify still ends a close-delimited body
  }
  if (!ec) return {};
  if (ec == http::error::partial_message || ec == http::error::end_of_stream ||
      ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return Broken("unexpected EOF");
  }
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return Broken("http: malformed chunked encoding");
  }
  if (IsHttpError(ec)) return Broken("malformed HTTP response: " + ec.message());
  return Broken("read tcp " + connection.remote + ": " + ErrorText(ec));
}

// Runs the io_context until `done` is set or a limit passes. On expiry `abort` is called (it
// closes the socket, so the pending operation ends at once) and, with `drain`, the operation is
// run to its end so that nothing refers to it afterwards.
Outcome Transport::Impl::Await(const bool& done, const Limits& limits,
                               const std::function<void()>& abort, bool drain) {
  const auto until = limits.Sooner();
  io.restart();
  while (!done) {
    if (!until) {
      io.run_one();
    } else if (Clock::now() >= *until) {
      break;
    } else {
      io.run_one_until(*until);
    }
    if (io.stopped()) io.restart();
  }
  if (done) return Outcome::kDone;
  abort();
  while (drain && !done) {
    io.run_one();
    if (io.stopped()) io.restart();
  }
  return limits.header && *limits.header == *until ? Outcome::kHeaderDeadline : Outcome::kOwnBound;
}

}  // namespace cfgctl::etcd
