// The transport's exchange: connections from the pool or freshly dialled, the request written,
// the reply parsed with Beast's parser fed from our own buffer, gzip decoded.
#include "http/transport.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "common/ascii.h"
#include "common/quote.h"
#include "http/head_reader.h"
#include "http/open_route.h"
#include "http/pace.h"

namespace cfgctl::http {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Why a step of an exchange failed. `text` is what follows the method and URL in the message.
struct Failure {
  bool header_timeout = false;
  bool nothing_received = false;  // the peer went away before any reply byte: safe to resend
  bool local = false;             // see ExchangeError::local; `text` stands alone
  std::string text{};
  bool maybe_delivered = false;  // see ExchangeError::maybe_delivered
  bool streamed = false;         // see ExchangeError::streamed
};

template <class T>
using Try = std::expected<T, Failure>;

std::unexpected<Failure> Broken(std::string text) {
  return std::unexpected(Failure{.text = std::move(text)});
}

std::unexpected<Failure> HeaderTimeout() {
  return std::unexpected(Failure{.header_timeout = true});
}

std::unexpected<Failure> FromDial(DialFailure failure) {
  if (failure.header_timeout) return HeaderTimeout();
  return Broken(std::move(failure.text));
}

// Up to this much of an announced Content-Length is reserved at once; a body announced larger
// grows by doubling as it arrives, so a false length costs no more than this.
constexpr std::uint64_t kUpFront = std::uint64_t{1} << 30;

// A Beast body that reads into a std::string: sized at once from Content-Length when there is
// one (up to kUpFront), grown by AppendInPlace otherwise. Running out of memory throws
// std::bad_alloc out of the parser; ReadBody turns it into an error.
struct BodyString {
  using value_type = std::string;

  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(http::header<IsRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      ec = {};
      if (length) ReserveBody(body_, static_cast<std::size_t>(std::min(*length, kUpFront)));
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      ec = {};
      const std::size_t n = boost::asio::buffer_size(buffers);
      AppendInPlace(body_, n, [&](char* where) {
        boost::asio::buffer_copy(boost::asio::buffer(where, n), buffers);
      });
      return n;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::response_parser<BodyString>;

// Why the body could not be parsed.
std::string BodyErrorText(const error_code& ec) {
  if (ec == http::error::partial_message) return "unexpected EOF";
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return "http: malformed chunked encoding";
  }
  return "malformed HTTP response: " + ec.message();
}

Try<void> DecodeBody(HttpResponse& response, std::size_t limit) {
  if (!common::EqualFoldAscii(response.Get("Content-Encoding"), "gzip")) return {};
  common::Result<std::string> plain = Gunzip(response.body, limit);
  if (!plain) return Broken(std::move(plain.error().text));
  response.body = std::move(*plain);
  std::erase_if(response.headers, [](const Header& h) {
    return common::EqualFoldAscii(h.name, "Content-Encoding") ||
           common::EqualFoldAscii(h.name, "Content-Length");
  });
  return {};
}

HttpResponse ToResponse(http::response<BodyString>&& message) {
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(message.body());
  return response;
}

// Reads the status line and headers into `parser`.
Try<void> ReadReplyHead(Connection& connection, ReadBuffer& buffer, Parser& parser,
                        const Limits& limits) {
  std::expected<void, HeadFailure> head = ReadHead(connection, buffer, parser, limits);
  if (head) return {};
  return std::unexpected(Failure{.header_timeout = head.error().header_timeout,
                                 .nothing_received = head.error().nothing_received,
                                 .text = std::move(head.error().text)});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The transport's state: the options, one read buffer, the TLS context once an https URL
// needs it, the idle connections.

struct Transport::Impl {
  explicit Impl(const Options& o) : options(o) {}

  Try<HttpResponse> Exchange(const PreparedRequest& prepared, const Limits& limits,
                             const ExchangePolicy& policy);
  Try<void> EnsureTls();

 private:
  Try<HttpResponse> Attempt(std::unique_ptr<Connection> connection, const PreparedRequest& prepared,
                            const Limits& limits, const ExchangePolicy& policy);
  // The exchange on a new connection.
  Try<HttpResponse> Fresh(const PreparedRequest& prepared, const Limits& limits,
                          const ExchangePolicy& policy);
  std::unique_ptr<Connection> TakeIdle(const std::string& key);
  // Reads the status line and headers, passing over informational (1xx) replies.
  Try<void> ReadFinalHead(Connection& connection, std::optional<Parser>& parser, bool head_request,
                          const Limits& limits);
  // `streamed`: set once body_complete has been given a part of the body.
  Try<void> ReadBody(Connection& connection, Parser& parser, const PreparedRequest& prepared,
                     const ExchangePolicy& policy, bool& streamed);

 public:
  const Options& options;
  ReadBuffer buffer;
  std::unique_ptr<TlsContext> tls;
  std::unordered_map<std::string, std::unique_ptr<Connection>> idle;
};

Transport::Transport(Options options) : options_(std::move(options)) {}

Transport::~Transport() = default;

ExchangeResult Transport::RoundTrip(const HttpRequest& request, const ExchangePolicy& policy) {
  std::expected<PreparedRequest, ExchangeError> prepared = Prepare(request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return Send(*prepared, policy);
}

std::expected<PreparedRequest, ExchangeError> Transport::Prepare(const HttpRequest& request) const {
  const auto failed = [&](std::string_view detail) {
    return std::unexpected(ExchangeError{.text = MethodWord(request.method) + " " +
                                                 common::Quote(Redacted(request.url)) + ": " +
                                                 std::string(detail)});
  };
  try {
    if (common::Result<void> headers = CheckHeaderValues(request); !headers) {
      return failed(headers.error().text);
    }
    common::Result<Route> route = PlanRoute(request.url, options_.proxy);
    if (!route) return failed(route.error().text);
    std::string bytes = RequestBytes(request, *route);
    return PreparedRequest{request.method, request.url, std::move(*route), std::move(bytes),
                           request.body_complete};
  } catch (const std::bad_alloc&) {
    return failed("out of memory building the request");
  }
}

ExchangeResult Transport::Send(const PreparedRequest& prepared, const ExchangePolicy& policy) {
  const auto failed = [&](std::string_view detail) {
    return std::unexpected(ExchangeError{.text = MethodWord(prepared.method) + " " +
                                                 common::Quote(Redacted(prepared.url)) + ": " +
                                                 std::string(detail)});
  };
  try {
    if (!impl_) impl_ = std::make_unique<Impl>(options_);
    impl_->buffer.Reserve();
    if (prepared.route.tls) {
      if (Try<void> ready = impl_->EnsureTls(); !ready) {
        return std::unexpected(ExchangeError{.text = ready.error().text, .local = true});
      }
    }
    // Everything of our own is done: the header deadline's clock starts here.
    Limits limits;
    if (policy.header) limits.header = options_.now() + *policy.header;
    Try<HttpResponse> result = impl_->Exchange(prepared, limits, policy);
    if (result) return std::move(*result);
    if (result.error().header_timeout) {
      return std::unexpected(
          ExchangeError{.header_timeout = true, .maybe_delivered = result.error().maybe_delivered});
    }
    auto broken = failed(result.error().text);
    broken.error().maybe_delivered = result.error().maybe_delivered;
    broken.error().streamed = result.error().streamed;
    return broken;
  } catch (const std::bad_alloc&) {
    impl_.reset();  // a connection may be mid-reply
    return failed("out of memory");
  } catch (const std::exception& e) {
    impl_.reset();
    return failed(e.what());
  }
}

Try<void> Transport::Impl::EnsureTls() {
  if (tls) return {};
  common::Result<std::unique_ptr<TlsContext>> context = TlsContext::New(options.tls);
  if (!context) return std::unexpected(Failure{.local = true, .text = context.error().text});
  tls = std::move(*context);
  return {};
}

Try<HttpResponse> Transport::Impl::Exchange(const PreparedRequest& prepared, const Limits& limits,
                                            const ExchangePolicy& policy) {
  bool sent_before = false;  // a first copy went out whole on a kept connection
  if (auto reused = TakeIdle(prepared.route.key)) {
    auto reply = Attempt(std::move(reused), prepared, limits, policy);
    if (reply || !reply.error().nothing_received) return reply;
    // The server closed the kept connection as the request went out: once more, on a new one.
    // HTTP/1.1 cannot tell that from a member that took the request and died before it
    // answered, so when the copy sent again fails too, the first one may still have been taken.
    sent_before = reply.error().maybe_delivered;
  }
  Try<HttpResponse> reply = Fresh(prepared, limits, policy);
  if (!reply && sent_before) reply.error().maybe_delivered = true;
  return reply;
}

Try<HttpResponse> Transport::Impl::Fresh(const PreparedRequest& prepared, const Limits& limits,
                                         const ExchangePolicy& policy) {
  const Route& route = prepared.route;
  auto fresh = options.open && !route.tls && !route.proxy
                   ? options.open(route, limits)
                   : OpenRoute(route, limits, options, tls.get());
  if (!fresh) return FromDial(std::move(fresh.error()));
  return Attempt(std::move(*fresh), prepared, limits, policy);
}

Try<HttpResponse> Transport::Impl::Attempt(std::unique_ptr<Connection> connection,
                                           const PreparedRequest& prepared, const Limits& limits,
                                           const ExchangePolicy& policy) {
  const Io sent = connection->Write(prepared.bytes, limits);
  if (sent.kind == Io::Kind::kHeaderDeadline || sent.kind == Io::Kind::kOwnBound) {
    return HeaderTimeout();
  }
  if (sent.kind != Io::Kind::kDone) {
    Failure failure{.text = sent.tls ? "tls: " + sent.text
                                     : "write tcp " + connection->remote() + ": " +
                                           (sent.kind == Io::Kind::kEof ? "EOF" : sent.text)};
    failure.nothing_received = sent.peer_went_away || sent.kind == Io::Kind::kEof;
    return std::unexpected(std::move(failure));
  }
  buffer.Clear();
  // The request is out: from here on a failure leaves its outcome unknown.
  const auto lost = [](Failure failure) {
    failure.maybe_delivered = !IsTlsAlert(failure.text);
    return std::unexpected(std::move(failure));
  };
  std::optional<Parser> parser;
  if (auto head = ReadFinalHead(*connection, parser, prepared.method == "HEAD", limits); !head) {
    return lost(std::move(head.error()));
  }
  bool streamed = false;
  if (auto body = ReadBody(*connection, *parser, prepared, policy, streamed); !body) {
    body.error().streamed = streamed;
    return lost(std::move(body.error()));
  }
  const bool reusable = parser->is_done() && parser->keep_alive() && buffer.Empty();
  HttpResponse response = ToResponse(parser->release());
  if (reusable) idle[prepared.route.key] = std::move(connection);
  if (auto decoded = DecodeBody(response, options.max_inflated); !decoded) {
    return lost(std::move(decoded.error()));
  }
  return response;
}

Try<void> Transport::Impl::ReadFinalHead(Connection& connection, std::optional<Parser>& parser,
                                         bool head_request, const Limits& limits) {
  do {
    parser.emplace();
    parser->header_limit(kHeadLimit);
    // Unlimited. Not boost::none: Beast 1.74 compares a Content-Length against an empty
    // optional and then refuses every such body.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head_request) parser->skip(true);
    if (auto head = ReadReplyHead(connection, buffer, *parser, limits); !head) return head;
  } while (parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101);
  return {};
}

Try<void> Transport::Impl::ReadBody(Connection& connection, Parser& parser,
                                    const PreparedRequest& prepared, const ExchangePolicy& policy,
                                    bool& streamed) {
  // An error's body is an error record, read whole.
  const bool streams = prepared.body_complete && parser.get().result_int() / 100 == 2;
  // Without an idle bound the body may be quiet for as long as it likes.
  std::optional<BodyPace> pace;
  if (policy.idle) pace.emplace(*policy.idle, policy.least_rate, options.now);
  try {
    parser.eager(true);
    bool want_more = buffer.Empty();
    while (!parser.is_done()) {
      if (want_more) {
        // No overall limit, but the body must keep its pace.
        const Io io = connection.Read(buffer.Space(), pace ? pace->NextRead() : Limits{});
        const bool bound = io.kind == Io::Kind::kOwnBound || io.kind == Io::Kind::kHeaderDeadline;
        if (pace && (bound || io.kind == Io::Kind::kDone)) {
          const BodyPace::Verdict verdict = pace->After(bound ? 0 : io.n);
          if (verdict == BodyPace::Verdict::kStalled) return Broken(pace->StalledText());
          if (verdict == BodyPace::Verdict::kTrickle) return Broken(pace->TrickleText());
          if (bound) continue;
        }
        if (io.kind == Io::Kind::kEof) {
          if (!parser.need_eof()) return Broken("unexpected EOF");
          error_code ec;
          parser.put_eof(ec);  // a close-delimited body ends here
          if (ec || !parser.is_done()) return Broken("unexpected EOF");
          return {};
        }
        if (io.kind == Io::Kind::kFailed) {
          return Broken("read tcp " + connection.remote() + ": " + io.text);
        }
        buffer.Commit(io.n);
      }
      error_code ec;
      const std::size_t parsed =
          parser.put(boost::asio::buffer(buffer.Data().data(), buffer.Data().size()), ec);
      buffer.Consume(parsed);
      want_more = ec == http::error::need_more || buffer.Empty() || parsed == 0;
      if (ec == http::error::need_more) ec = {};
      if (ec) return Broken(BodyErrorText(ec));
      if (streams && parsed > 0) {
        streamed = true;
        if (prepared.body_complete(parser.get().body())) return {};
      }
    }
    return {};
  } catch (const std::bad_alloc&) {
    return Broken("out of memory reading the reply body");
  } catch (const std::length_error&) {
    return Broken("out of memory reading the reply body");
  }
}

std::unique_ptr<Connection> Transport::Impl::TakeIdle(const std::string& key) {
  auto it = idle.find(key);
  if (it == idle.end()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(it->second);
  idle.erase(it);
  if (connection->LooksClosed()) return nullptr;
  return connection;
}

}  // namespace cfgctl::http
