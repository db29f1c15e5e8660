// The scripted HTTP/2 server: nghttp2's server session over a blocking socket, one thread per
// connection, polling so that it notices the test's end.
#include "testkit/fake_h2_server.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace cfgctl::testkit {
namespace {

// The entry only points at the bytes of name and value. nghttp2 copies them when a frame is
// submitted, as no NO_COPY flag is set, so both strings must live until that submit call and no
// longer. The const_casts are there because nghttp2_nv has non-const pointers.
nghttp2_nv Nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

// The result borrows from `headers`, so it must not outlive them. Order and duplicates are kept,
// which lets a script send repeated or misplaced fields.
std::vector<nghttp2_nv> Nvs(const Headers& headers) {
  std::vector<nghttp2_nv> out;
  for (const auto& [name, value] : headers) out.push_back(Nv(name, value));
  return out;
}

// One DATA payload being handed to nghttp2.
struct Chunk {
  // The part not yet handed over; ReadChunk shortens it from the front.
  std::string_view left;
  bool end_stream = false;
};

// nghttp2 calls this while Flush drains the session, once for each DATA frame it builds. With size
// 16384, a payload of 20000 bytes goes out as 16384 and then 3616, and only the second call sets
// EOF. An empty payload sets EOF at once and gives an empty frame.
ssize_t ReadChunk(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                  std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto& chunk = *static_cast<Chunk*>(source->ptr);
  const std::size_t n = std::min(size, chunk.left.size());
  std::memcpy(out, chunk.left.data(), n);
  chunk.left.remove_prefix(n);
  if (chunk.left.empty()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    // Without this flag the end of the payload could be taken for the end of the stream, and later
    // DATA or trailers could not follow.
    if (!chunk.end_stream) *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace

// The comparison is exact; HTTP/2 sends field names in lower case, so ask in lower case.
std::string H2Call::Field(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

// Only the data is set here: the 200 headers and the grpc-status 0 trailers come from H2Script's
// defaults.
H2Script H2Script::Ok(std::string_view message) {
  H2Script script;
  script.data = {GrpcBytes(message)};
  return script;
}

// The status joins the default headers in the one HEADERS frame that also ends the stream, so
// `trailers` and `data` go unused.
H2Script H2Script::Status(int status, std::string_view message) {
  H2Script script;
  script.trailers_only = true;
  script.headers.push_back({"grpc-status", std::to_string(status)});
  if (!message.empty()) script.headers.push_back({"grpc-message", std::string(message)});
  return script;
}

// The prefix is one flag byte and the length as four bytes, highest first: "abc" gives 00 00 00 00
// 03 and then the text. The flag only labels the message; nothing is compressed here.
std::string GrpcBytes(std::string_view message, bool compressed) {
  std::string out(1, compressed ? '\1' : '\0');
  const auto size = static_cast<std::uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  return out + std::string(message);
}

// The nine-byte header holds a 24-bit length, type, flags and a 32-bit stream id, highest byte
// first. Type 0, flags 1, stream 3 and "hi" give 00 00 02, 00, 01, 00 00 00 03 and the two
// letters. Nothing checks that the fields make sense together, so a test can build faulty frames.
std::string RawFrame(std::uint8_t type, std::uint8_t flags, std::int32_t stream,
                     std::string_view payload) {
  std::string out;
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int shift = 16; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((stream >> shift) & 0xff);
  return out + std::string(payload);
}

// The state of one connection: its session, the requests being received, and those complete.
struct FakeH2Server::Connection {
  FakeH2Server* server = nullptr;
  int fd = -1;
  int number = 0;
  nghttp2_session* session = nullptr;
  // Keyed by stream id, since requests on one connection can arrive interleaved.
  std::map<std::int32_t, H2Call> open{};
  // Streams whose request has ended, in the order they ended. The callbacks only queue here,
  // because nghttp2 forbids sending from inside its callbacks; Serve answers them afterwards.
  std::vector<std::int32_t> ready{};
  bool closed = false;

  // Writes out whatever the session has queued. mem_send returns 0 once nothing more can be sent,
  // which counts as success; a negative result or a failed write returns false and ends the loop
  // in Serve. The bytes at `data` are valid only until the next mem_send, so they are sent first.
  bool Flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session, &data);
      if (n <= 0) return n == 0;
      if (!SendAll(fd, std::string_view(reinterpret_cast<const char*>(data), n))) return false;
    }
  }

  void SendData(std::int32_t stream, std::string_view bytes, bool end_stream) {
    Chunk chunk{bytes, end_stream};
    nghttp2_data_provider provider{};
    provider.source.ptr = &chunk;
    provider.read_callback = ReadChunk;
    nghttp2_submit_data(session, end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, stream,
                        &provider);
    Flush();
  }

  void Perform(const H2Script& script, std::int32_t stream) {
    // The sleep holds up the connection's only thread, so other requests on the same connection
    // wait too.
    if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
    if (script.silent) return;
    const std::vector<nghttp2_nv> head = Nvs(script.headers);
    nghttp2_submit_headers(session, script.trailers_only ? NGHTTP2_FLAG_END_STREAM : 0, stream,
                           nullptr, head.data(), head.size(), nullptr);
    Flush();
    if (script.trailers_only) return;
    for (const std::string& bytes : script.data) SendData(stream, bytes, false);
    // The headers and data before this were flushed as they were submitted, so the raw bytes
    // follow them on the wire. The session never learns of these bytes.
    if (!script.raw.empty()) SendAll(fd, script.raw);
    switch (script.then) {
      case H2Script::Then::kTrailers: {
        const std::vector<nghttp2_nv> tail = Nvs(script.trailers);
        nghttp2_submit_headers(session, NGHTTP2_FLAG_END_STREAM, stream, nullptr, tail.data(),
                               tail.size(), nullptr);
        break;
      }
      case H2Script::Then::kEndStream:
        SendData(stream, "", true);
        break;
      case H2Script::Then::kGoaway:
        nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, stream, script.code, nullptr, 0);
        // Setting `closed` makes Serve leave its loop before it would flush again, so the GOAWAY
        // has to be written within Perform.
        Flush();
        closed = true;
        break;
      case H2Script::Then::kReset:
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, script.code);
        break;
      case H2Script::Then::kStall:
        break;
      case H2Script::Then::kClose:
        closed = true;
        break;
    }
    if (script.hang_up_after) {
      nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, stream, NGHTTP2_NO_ERROR, nullptr, 0);
      closed = true;
    }
    Flush();
  }

  static int OnBegin(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& c = *static_cast<Connection*>(self);
    if (frame->hd.type == NGHTTP2_HEADERS) {
      c.open[frame->hd.stream_id] = H2Call{.connection = c.number, .stream = frame->hd.stream_id};
    }
    return 0;
  }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                      std::uint8_t, void* self) {
    auto& call = static_cast<Connection*>(self)->open[frame->hd.stream_id];
    std::string key(reinterpret_cast<const char*>(name), name_size);
    std::string text(reinterpret_cast<const char*>(value), value_size);
    // The path is copied before the moves below empty both strings.
    if (key == ":path") call.path = text;
    call.headers.push_back({std::move(key), std::move(text)});
    return 0;
  }
  static int OnData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
                    std::size_t size, void* self) {
    static_cast<Connection*>(self)->open[stream].body.append(reinterpret_cast<const char*>(data),
                                                             size);
    return 0;
  }
  // nghttp2 reports a frame here after its header and data callbacks have run, so a stream put in
  // `ready` has its fields and body in place. END_STREAM may come on HEADERS, for a request
  // without a body, or on the last DATA.
  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& c = *static_cast<Connection*>(self);
    const bool request_frame = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (request_frame && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      c.ready.push_back(frame->hd.stream_id);
    }
    return 0;
  }
};

// The handler is stored before the listener exists, because the listener's threads call it.
FakeH2Server::FakeH2Server(H2Handler handler)
    : handler_(std::move(handler)),
      listener_(std::make_unique<Listener>([this](int fd, int number) { Serve(fd, number); })) {}

FakeH2Server::~FakeH2Server() = default;

std::string FakeH2Server::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

// A request whose handler was already copied by Serve still gets the old one.
void FakeH2Server::SetHandler(H2Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<H2Call> FakeH2Server::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeH2Server::Serve(int fd, int number) {
  // The session keeps the address of `c` as its user data and hands it to the callbacks, so `c`
  // must stay in place until the session is deleted.
  Connection c{.server = this, .fd = fd, .number = number};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Connection::OnBegin);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Connection::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Connection::OnData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Connection::OnFrame);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_http_messaging(option, 1);  // faults are the point: send them as scripted
  nghttp2_option_set_max_send_header_block_length(option, std::size_t{1} << 24);
  nghttp2_session_server_new2(&c.session, callbacks, &c, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  // HTTP/2 requires SETTINGS as the server's first frame. It is queued here and written by the
  // first Flush in the loop condition.
  nghttp2_submit_settings(c.session, NGHTTP2_FLAG_NONE, nullptr, 0);
  char buffer[16384];
  while (!listener_->stopping() && !c.closed && c.Flush()) {
    // Taking the whole list leaves `ready` empty, so a stream is answered once.
    for (const std::int32_t stream : std::exchange(c.ready, {})) {
      H2Call call = std::move(c.open[stream]);
      c.open.erase(stream);
      H2Handler handler;
      {
        // The call is recorded before it is answered, so a client that has its reply finds it in
        // Calls(). The handler is copied and run outside the lock, so it may itself call Calls()
        // or SetHandler().
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        handler = handler_;
      }
      c.Perform(handler(call), stream);
    }
    pollfd wanted{fd, POLLIN, 0};
    // A timeout brings control back to the loop condition, which is how a quiet connection notices
    // the stop.
    if (::poll(&wanted, 1, Listener::kPollMs) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    // The session keeps partial frames between reads, so a frame may be split anywhere. A negative
    // result is a fatal error, such as a bad client preface.
    if (nghttp2_session_mem_recv(c.session, reinterpret_cast<const std::uint8_t*>(buffer),
                                 static_cast<std::size_t>(n)) < 0) {
      break;
    }
  }
  nghttp2_session_del(c.session);
  ::close(fd);
}

}  // namespace cfgctl::testkit
