// HTTP/2 exchanges: a libnghttp2 client session per connection, fed from and drained to our
// own connection with poll()-bounded reads and writes. One stream at a time per session.
#include "http/h2.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/quote.h"
#include "http/nghttp2.h"
#include "http/open_route.h"
#include "http/pace.h"
#include "http/request.h"

namespace cfgctl::http {
namespace {

constexpr std::size_t kReadSize = std::size_t{64} << 10;
// The flow-control window offered for each stream and for the connection: large enough that a
// big reply streams without waiting for our window updates.
constexpr std::int32_t kWindow = std::int32_t{1} << 24;
constexpr std::size_t kWriteChunk = std::size_t{64} << 10;

// Why an exchange failed; `text` is what follows the method and URL in messages.
struct Failure {
  bool header_timeout = false;
  bool unprocessed = false;  // the server never took the request: safe to send on another
  bool local = false;        // see ExchangeError::local; `text` stands alone
  std::string text{};
  bool maybe_delivered = false;  // see ExchangeError::maybe_delivered
};

template <class T>
using Try = std::expected<T, Failure>;

std::unexpected<Failure> Broken(std::string text, bool unprocessed = false) {
  return std::unexpected(Failure{.unprocessed = unprocessed, .text = std::move(text)});
}

std::unexpected<Failure> HeaderTimeout() {
  return std::unexpected(Failure{.header_timeout = true});
}

nghttp2_nv Field(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

// The exchange in flight on a session.
struct Stream {
  std::int32_t id = -1;
  std::string_view body_left;        // request DATA not yet handed to nghttp2
  const H2DataSink* sink = nullptr;  // the request's on_data, when set
  bool sink_done = false;            // the sink wants no more: the stream is being reset
  H2Response response{};
  bool headers_done = false;  // the final response headers are in; more HEADERS are trailers
  bool received = false;      // a frame of this stream came in
  bool end_queued = false;    // the request's last frame (END_STREAM) has left nghttp2
  bool request_out = false;   // ... and a write has handed it to the socket: the whole request
                              // is out, and no failure after this proves it was not taken
  std::size_t progress = 0;   // DATA payload bytes of this stream taken so far
  std::size_t max_size = 0;   // the most DATA payload the reply may bring
  bool closed = false;
  std::uint32_t close_code = NGHTTP2_NO_ERROR;
  bool reset_by_peer = false;
  std::size_t header_bytes = 0;  // of the header block being read
  std::string fault{};           // a bound the callbacks enforced
};

// One HTTP/2 connection and its nghttp2 session.
class Session {
 public:
  Session(std::unique_ptr<Connection> connection, const nghttp2::Libnghttp2& n,
          const Options& options, std::vector<char>& buffer)
      : connection_(std::move(connection)), n_(n), options_(options), buffer_(buffer) {}
  ~Session() {
    if (session_ != nullptr) n_.nghttp2_session_del(session_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Makes the nghttp2 session and queues our SETTINGS; the preface goes with the first request.
  Try<void> Start();
  // Sends one request and reads its reply within `policy`; `limits` holds the header deadline.
  Try<H2Response> Exchange(const H2Request& request, const std::string& authority,
                           const Limits& limits, const ExchangePolicy& policy);
  // Takes in what the server sent while the connection was idle; false when the server has
  // gone away (closed, GOAWAY, a broken frame) and a new connection is needed.
  bool Usable();

 private:
  Try<void> Flush(const Limits& limits);
  // Reads what the server sent, within `limits`; a read that meets its own bound is no error
  // here (`*bounded` is set), since the reply's pace decides what that means.
  Try<void> ReadSome(const Limits& limits, bool* bounded = nullptr);
  // Reads until the stream closes, each wait bounded by the header deadline until the response
  // headers are in and by the pace of the stream's payload from then on. `out` is set once
  // the request has been sent.
  Try<void> ReadReply(const Limits& limits, const ExchangePolicy& policy, bool& out);
  Try<H2Response> Outcome();
  // The bound of a write: the header deadline, and write_idle from now.
  Limits WriteLimits(const Limits& limits) const;
  std::string ReadErrorText(const Io& io) const;
  // A connection that ends now ends before the server can have taken the request whole: no
  // frame of the stream came back and the request's last bytes never reached the socket.
  bool Untaken() const { return !stream_.received && !stream_.request_out; }
  // Why the connection ended after the server's GOAWAY.
  std::string GoawayText() const;

  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                      std::uint8_t, void* self);
  static int OnData(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                    const std::uint8_t* data, std::size_t size, void* self);
  // Hands DATA to the stream's sink; resets the stream once the sink is done.
  int Deliver(const std::uint8_t* data, std::size_t size);
  static int OnClose(nghttp2_session*, std::int32_t stream_id, std::uint32_t code, void* self);
  static int OnSent(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static ssize_t ReadBody(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                          std::uint32_t* flags, nghttp2_data_source*, void* self);

  std::unique_ptr<Connection> connection_;
  const nghttp2::Libnghttp2& n_;
  const Options& options_;
  std::vector<char>& buffer_;
  nghttp2_session* session_ = nullptr;
  Stream stream_;
  bool goaway_ = false;
  std::int32_t goaway_last_ = 0;
  std::uint32_t goaway_code_ = NGHTTP2_NO_ERROR;
  std::string error_;  // why nghttp2 ended the connection: the code and reason of its GOAWAY
};

Try<void> Session::Start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (n_.nghttp2_session_callbacks_new(&callbacks) != 0) return Broken("http2: out of memory");
  n_.nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrame);
  n_.nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  n_.nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnData);
  n_.nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnClose);
  n_.nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnSent);
  nghttp2_option* option = nullptr;
  if (n_.nghttp2_option_new(&option) != 0) {
    n_.nghttp2_session_callbacks_del(callbacks);
    return Broken("http2: out of memory");
  }
  n_.nghttp2_option_set_max_reserved_remote_streams(option, 0);
  const int made = n_.nghttp2_session_client_new2(&session_, callbacks, this, option);
  n_.nghttp2_option_del(option);
  n_.nghttp2_session_callbacks_del(callbacks);
  if (made != 0) return Broken(std::string("http2: ") + n_.nghttp2_strerror(made));
  const nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
       static_cast<std::uint32_t>(std::min<std::size_t>(options_.max_header_list, UINT32_MAX))},
  };
  n_.nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries, std::size(entries));
  n_.nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindow);
  return {};
}

Try<H2Response> Session::Exchange(const H2Request& request, const std::string& authority,
                                  const Limits& limits, const ExchangePolicy& policy) {
  stream_ = Stream{};
  stream_.body_left = request.body;
  stream_.max_size = policy.max_size;
  if (request.on_data) stream_.sink = &request.on_data;
  const std::string path = RequestUri(request.url);
  std::vector<nghttp2_nv> fields = {Field(":method", "POST"), Field(":scheme", request.url.scheme),
                                    Field(":authority", authority), Field(":path", path)};
  for (const Header& header : request.headers) fields.push_back(Field(header.name, header.value));
  nghttp2_data_provider provider{};
  provider.read_callback = ReadBody;
  const std::int32_t id =
      n_.nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), &provider, this);
  if (id < 0) {
    // The connection has used up its stream numbers (or is going away): a new one will do.
    return Broken(std::string("http2: ") + n_.nghttp2_strerror(id), true);
  }
  stream_.id = id;
  // Once a flush has sent the request, a failure leaves its outcome unknown, unless the server
  // said it did not take the stream (GOAWAY below it, REFUSED_STREAM). A connection that
  // merely ended before any frame of the stream came back may still have acted on it.
  bool out = false;
  Try<void> read = ReadReply(limits, policy, out);
  Try<H2Response> outcome = read ? Outcome() : std::unexpected(std::move(read.error()));
  if (outcome) return outcome;
  const bool refused = (goaway_ && goaway_last_ < stream_.id) ||
                       (stream_.reset_by_peer && stream_.close_code == NGHTTP2_REFUSED_STREAM) ||
                       IsTlsAlert(outcome.error().text);
  outcome.error().maybe_delivered = out && !refused;
  return outcome;
}

Try<void> Session::ReadReply(const Limits& limits, const ExchangePolicy& policy, bool& out) {
  const auto& now = options_.now;
  // Until the headers the header deadline holds (and the idle bound, when there is none); from
  // the headers on, the pace of the payload.
  std::optional<BodyPace> pace;
  if (policy.idle) pace.emplace(*policy.idle, policy.least_rate, now);
  bool paced_from_headers = false;
  for (;;) {
    if (Try<void> sent = Flush(WriteLimits(limits)); !sent) return sent;
    out = true;
    if (stream_.closed) return {};
    if (n_.nghttp2_session_want_read(session_) == 0 &&
        n_.nghttp2_session_want_write(session_) == 0) {
      return Broken(goaway_ ? GoawayText() : "http2: connection error: " + error_,
                    goaway_ && goaway_last_ < stream_.id);
    }
    Limits wait = pace ? pace->NextRead() : Limits{};
    if (!stream_.headers_done) wait.header = limits.header;
    const std::size_t before = stream_.progress;
    bool bounded = false;
    if (Try<void> read = ReadSome(wait, &bounded); !read) return read;
    if (!pace || stream_.closed) continue;
    if (stream_.headers_done && !paced_from_headers) {
      // The payload's pace starts with the headers, as an HTTP/1.1 body's does.
      paced_from_headers = true;
      pace.emplace(*policy.idle, policy.least_rate, now);
      pace->After(stream_.progress - before);
      continue;
    }
    switch (pace->After(bounded ? 0 : stream_.progress - before)) {
      case BodyPace::Verdict::kGoOn:
        break;
      case BodyPace::Verdict::kStalled:
        return Broken(pace->StalledText("reading the reply"));
      case BodyPace::Verdict::kTrickle:
        return Broken(pace->TrickleText("reading the reply"));
    }
  }
}

// Writes are bounded by the header deadline and the write's own idle bound from its start,
// whatever the call's policy lets the reply do.
Limits Session::WriteLimits(const Limits& limits) const {
  const Clock::time_point own = options_.now() + options_.write_idle;
  return stream_.headers_done ? Limits{std::nullopt, own} : Limits{limits.header, own};
}

// nghttp2 hands out one frame at a time; the frames it has ready go out together, a write once
// kWriteChunk bytes are gathered, so that a small call's preface, SETTINGS, HEADERS and DATA
// leave in one segment (five writes were five segments under TCP_NODELAY).
Try<void> Session::Flush(const Limits& limits) {
  std::string pending;
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t size = n_.nghttp2_session_mem_send(session_, &data);
    if (size < 0)
      return Broken(std::string("http2: ") + n_.nghttp2_strerror(static_cast<int>(size)));
    if (size > 0) {
      pending.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
      if (pending.size() < kWriteChunk) continue;
    }
    if (pending.empty()) return {};
    const Io io = connection_->Write(pending, limits);
    pending.clear();
    if (io.kind == Io::Kind::kHeaderDeadline) return HeaderTimeout();
    if (io.kind == Io::Kind::kOwnBound) {
      return Broken("writing the request: no progress for " + DurationText(options_.write_idle));
    }
    if (io.kind != Io::Kind::kDone) {
      const std::string cause = io.kind == Io::Kind::kEof ? "EOF" : io.text;
      return Broken(io.tls ? "tls: " + cause : "write tcp " + connection_->remote() + ": " + cause,
                    (io.peer_went_away || io.kind == Io::Kind::kEof) && Untaken());
    }
    if (stream_.end_queued) stream_.request_out = true;
  }
}

std::string Session::ReadErrorText(const Io& io) const {
  return io.tls ? "tls: " + io.text : "read tcp " + connection_->remote() + ": " + io.text;
}

std::string Session::GoawayText() const {
  const std::string code = n_.nghttp2_http2_strerror(goaway_code_);
  if (goaway_last_ < stream_.id) {
    return "http2: the server ended the connection before taking the request (GOAWAY: " + code +
           ")";
  }
  return "http2: the server ended the connection (GOAWAY: " + code + ")";
}

Try<void> Session::ReadSome(const Limits& limits, bool* bounded) {
  const Io io = connection_->Read(std::span<char>(buffer_.data(), buffer_.size()), limits);
  switch (io.kind) {
    case Io::Kind::kHeaderDeadline:
      return HeaderTimeout();
    case Io::Kind::kOwnBound:
      if (bounded == nullptr) return Broken("reading the reply: no progress");
      *bounded = true;
      return {};
    case Io::Kind::kEof:
      if (goaway_) return Broken(GoawayText(), goaway_last_ < stream_.id);
      return Broken(stream_.received ? "unexpected EOF" : "EOF", Untaken());
    case Io::Kind::kFailed:
      return Broken(ReadErrorText(io), io.peer_went_away && Untaken());
    case Io::Kind::kDone:
      break;
  }
  const ssize_t used = n_.nghttp2_session_mem_recv(
      session_, reinterpret_cast<const std::uint8_t*>(buffer_.data()), io.n);
  if (!stream_.fault.empty()) return Broken(stream_.fault);
  if (used < 0) {
    return Broken("http2: connection error: " +
                  (error_.empty() ? n_.nghttp2_strerror(static_cast<int>(used)) : error_));
  }
  return {};
}

Try<H2Response> Session::Outcome() {
  if (stream_.sink_done) return std::move(stream_.response);  // reset by us, with CANCEL
  const std::string code = n_.nghttp2_http2_strerror(stream_.close_code);
  if (stream_.close_code != NGHTTP2_NO_ERROR) {
    if (goaway_ && goaway_last_ < stream_.id) return Broken(GoawayText(), true);
    if (stream_.reset_by_peer) {
      return Broken("http2: the server reset the stream: " + code,
                    stream_.close_code == NGHTTP2_REFUSED_STREAM);
    }
    return Broken("http2: stream error: " + code + (error_.empty() ? "" : ": " + error_));
  }
  if (!stream_.headers_done) return Broken("http2: the stream ended without a response");
  return std::move(stream_.response);
}

bool Session::Usable() {
  Limits now;
  now.own = options_.now();
  for (;;) {
    if (goaway_ || n_.nghttp2_session_want_read(session_) == 0) return false;
    const Io io = connection_->Read(std::span<char>(buffer_.data(), buffer_.size()), now);
    if (io.kind == Io::Kind::kOwnBound) return true;
    if (io.kind != Io::Kind::kDone) return false;
    if (n_.nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buffer_.data()),
                                    io.n) < 0) {
      return false;
    }
  }
}

int Session::OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& s = *static_cast<Session*>(self);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    s.goaway_ = true;
    s.goaway_last_ = frame->goaway.last_stream_id;
    s.goaway_code_ = frame->goaway.error_code;
  }
  if (frame->hd.stream_id != s.stream_.id) return 0;
  s.stream_.received = true;
  if (frame->hd.type == NGHTTP2_RST_STREAM) s.stream_.reset_by_peer = true;
  if (frame->hd.type == NGHTTP2_HEADERS && s.stream_.response.status >= 200) {
    s.stream_.headers_done = true;
    s.stream_.header_bytes = 0;
  }
  return 0;
}

int Session::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                      std::uint8_t, void* self) {
  auto& s = *static_cast<Session*>(self);
  Stream& stream = s.stream_;
  if (frame->hd.stream_id != stream.id) return 0;
  stream.header_bytes += name_size + value_size + 32;
  if (stream.header_bytes > s.options_.max_header_list) {
    stream.fault = "http2: server response headers exceeded " +
                   std::to_string(s.options_.max_header_list) + " bytes; aborted";
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  const std::string_view key(reinterpret_cast<const char*>(name), name_size);
  const std::string_view text(reinterpret_cast<const char*>(value), value_size);
  H2Response& response = stream.response;
  if (key == ":status") {
    response.status = 0;
    for (char c : text) response.status = response.status * 10 + (c - '0');  // nghttp2 checked
    response.headers.clear();  // an informational reply's headers are not the reply's
    return 0;
  }
  if (key.starts_with(':')) return 0;
  (stream.headers_done ? response.trailers : response.headers)
      .push_back({std::string(key), std::string(text)});
  return 0;
}

int Session::OnData(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                    const std::uint8_t* data, std::size_t size, void* self) {
  auto& s = *static_cast<Session*>(self);
  Stream& stream = s.stream_;
  if (stream_id != stream.id || stream.sink_done) return 0;
  stream.progress += size;
  if (stream.sink != nullptr) return s.Deliver(data, size);
  if (stream.progress > stream.max_size) {
    stream.fault = "http2: the reply body exceeds " + std::to_string(stream.max_size) + " bytes";
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  try {
    stream.response.body.append(reinterpret_cast<const char*>(data), size);
  } catch (const std::exception&) {
    stream.fault = "out of memory reading the reply body";
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Session::Deliver(const std::uint8_t* data, std::size_t size) {
  try {
    if (!(*stream_.sink)(stream_.response,
                         std::string_view(reinterpret_cast<const char*>(data), size))) {
      return 0;
    }
  } catch (const std::exception&) {
    stream_.fault = "out of memory reading the reply body";
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  stream_.sink_done = true;
  const int reset =
      n_.nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_.id, NGHTTP2_CANCEL);
  return reset == 0 ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
}

int Session::OnClose(nghttp2_session*, std::int32_t stream_id, std::uint32_t code, void* self) {
  auto& s = *static_cast<Session*>(self);
  if (stream_id != s.stream_.id) return 0;
  s.stream_.closed = true;
  s.stream_.close_code = code;
  return 0;
}

int Session::OnSent(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& s = *static_cast<Session*>(self);
  if (frame->hd.stream_id == s.stream_.id && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    s.stream_.end_queued = true;
  }
  if (frame->hd.type != NGHTTP2_GOAWAY || !s.error_.empty()) return 0;
  // nghttp2 ends a connection the server broke with a GOAWAY that carries its reason.
  const nghttp2_goaway& goaway = frame->goaway;
  s.error_ = s.n_.nghttp2_http2_strerror(goaway.error_code);
  if (goaway.opaque_data_len > 0) {
    s.error_ += ": ";
    s.error_.append(reinterpret_cast<const char*>(goaway.opaque_data), goaway.opaque_data_len);
  }
  return 0;
}

ssize_t Session::ReadBody(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                          std::uint32_t* flags, nghttp2_data_source*, void* self) {
  std::string_view& left = static_cast<Session*>(self)->stream_.body_left;
  const std::size_t n = std::min(size, left.size());
  std::memcpy(out, left.data(), n);
  left.remove_prefix(n);
  if (left.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct H2Client::Impl {
  explicit Impl(const Options& o) : options(o), buffer(kReadSize) {}

  Try<H2Response> Exchange(const H2Request& request, const Route& route, const Limits& limits,
                           const ExchangePolicy& policy);
  Try<void> EnsureTls();

  const Options& options;
  std::vector<char> buffer;
  std::unique_ptr<TlsContext> tls;
  std::unordered_map<std::string, std::unique_ptr<Session>> sessions;

 private:
  Try<std::unique_ptr<Session>> Open(const Route& route, const Limits& limits);
  Try<H2Response> Run(std::unique_ptr<Session> session, const H2Request& request,
                      const Route& route, const Limits& limits, const ExchangePolicy& policy);
};

H2Client::H2Client(Options options) : options_(std::move(options)) {}

H2Client::~H2Client() = default;

std::expected<H2Response, ExchangeError> H2Client::Exchange(const H2Request& request,
                                                            const ExchangePolicy& policy) {
  const auto failed = [&](std::string_view detail) {
    return std::unexpected(ExchangeError{.text = MethodWord("POST") + " " +
                                                 common::Quote(Redacted(request.url)) + ": " +
                                                 std::string(detail)});
  };
  try {
    common::Result<Route> route = PlanRoute(request.url, options_.proxy);
    if (!route) return failed(route.error().text);
    if (!impl_) impl_ = std::make_unique<Impl>(options_);
    if (common::Result<const nghttp2::Libnghttp2*> n = nghttp2::Get(); !n) {
      return std::unexpected(ExchangeError{.text = n.error().text, .local = true});
    }
    if (route->tls) {
      if (Try<void> ready = impl_->EnsureTls(); !ready) {
        return std::unexpected(ExchangeError{.text = ready.error().text, .local = true});
      }
    }
    // Everything of our own is done: the header deadline's clock starts here.
    Limits limits;
    if (policy.header) limits.header = options_.now() + *policy.header;
    Try<H2Response> reply = impl_->Exchange(request, *route, limits, policy);
    if (reply) return std::move(*reply);
    if (reply.error().header_timeout) {
      return std::unexpected(
          ExchangeError{.header_timeout = true, .maybe_delivered = reply.error().maybe_delivered});
    }
    auto broken = failed(reply.error().text);
    broken.error().maybe_delivered = reply.error().maybe_delivered;
    return broken;
  } catch (const std::bad_alloc&) {
    impl_.reset();  // a connection may be mid-reply
    return failed("out of memory");
  }
}

Try<void> H2Client::Impl::EnsureTls() {
  if (tls) return {};
  common::Result<std::unique_ptr<TlsContext>> context = TlsContext::New(options.tls);
  if (!context) return std::unexpected(Failure{.local = true, .text = context.error().text});
  tls = std::move(*context);
  return {};
}

Try<H2Response> H2Client::Impl::Exchange(const H2Request& request, const Route& route,
                                         const Limits& limits, const ExchangePolicy& policy) {
  if (auto kept = sessions.extract(route.key); !kept.empty() && kept.mapped()->Usable()) {
    Try<H2Response> reply = Run(std::move(kept.mapped()), request, route, limits, policy);
    if (reply || !reply.error().unprocessed) return reply;
    // The server had let the kept connection go: once more, on a new one.
  }
  Try<std::unique_ptr<Session>> fresh = Open(route, limits);
  if (!fresh) return std::unexpected(fresh.error());
  return Run(std::move(*fresh), request, route, limits, policy);
}

// Runs one exchange on `session` and keeps the session when it can serve another.
Try<H2Response> H2Client::Impl::Run(std::unique_ptr<Session> session, const H2Request& request,
                                    const Route& route, const Limits& limits,
                                    const ExchangePolicy& policy) {
  Try<H2Response> reply = session->Exchange(request, route.authority, limits, policy);
  if (reply) sessions[route.key] = std::move(session);
  return reply;
}

Try<std::unique_ptr<Session>> H2Client::Impl::Open(const Route& route, const Limits& limits) {
  auto connection = options.h2_open
                        ? options.h2_open(route, limits)
                        : OpenRoute(route, limits, options, tls.get(),
                                    {.tunnel_plain = true, .alpn = route.tls ? "h2" : ""});
  if (!connection) {
    if (connection.error().header_timeout) return HeaderTimeout();
    return Broken(std::move(connection.error().text));
  }
  auto session =
      std::make_unique<Session>(std::move(*connection), **nghttp2::Get(), options, buffer);
  if (Try<void> started = session->Start(); !started) return std::unexpected(started.error());
  return session;
}

}  // namespace cfgctl::http
