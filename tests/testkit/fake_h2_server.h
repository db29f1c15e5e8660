#pragma once
// A scripted HTTP/2 server on 127.0.0.1 for tests (cleartext, prior knowledge), built on
// nghttp2's server API. It records every request and answers each with what the test's script
// says, faults included: a stall, GOAWAY or RST_STREAM mid-stream, a reply without trailers, raw
// frames of any shape written past nghttp2. One thread per connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/fake_server.h"
#include "testkit/listener.h"

namespace cfgctl::testkit {

// One request as the server received it.
struct H2Call {
  std::string path{};  // ":path"
  Headers headers{};   // every field, pseudo-headers included, in order received
  std::string body{};  // every DATA byte
  int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
  std::int32_t stream = 0;

  // The first value of field `name`, empty when absent.
  std::string Field(std::string_view name) const;
};

// What the server does with one request, in this order: wait `delay`; send `headers` (ending
// the stream there for a trailers-only reply); send each of `data` as DATA; write `raw` to the
// socket as it is; then `then`.
struct H2Script {
  enum class Then {
    kTrailers,   // send `trailers`, ending the stream
    kEndStream,  // end the stream with an empty DATA frame: no trailers
    kGoaway,     // GOAWAY (last stream: this one, code `code`), then close the connection
    kReset,      // RST_STREAM with `code`
    kStall,      // send nothing more; the stream stays open until the client goes
    kClose,      // close the connection
  };
  std::chrono::milliseconds delay{0};
  bool silent = false;  // send nothing at all (a stall before the headers)
  Headers headers = {{":status", "200"}, {"content-type", "application/grpc"}};
  bool trailers_only = false;
  std::vector<std::string> data{};
  std::string raw{};
  Then then = Then::kTrailers;
  Headers trailers = {{"grpc-status", "0"}};
  std::uint32_t code = 0;  // the error code of GOAWAY or RST_STREAM
  // After the reply, GOAWAY (NO_ERROR) and close the connection, as a server going down does.
  bool hang_up_after = false;

  // A successful unary reply carrying `message`.
  static H2Script Ok(std::string_view message);
  // A trailers-only reply with this status and, when not empty, message (sent as it is).
  static H2Script Status(int status, std::string_view message = "");
};

// `message` with gRPC's 5-byte prefix; `compressed` sets the flag.
std::string GrpcBytes(std::string_view message, bool compressed = false);

// An HTTP/2 frame as raw bytes.
std::string RawFrame(std::uint8_t type, std::uint8_t flags, std::int32_t stream,
                     std::string_view payload);

using H2Handler = std::function<H2Script(const H2Call&)>;

class FakeH2Server {
 public:
  explicit FakeH2Server(H2Handler handler);
  // Stops accepting, closes every connection and joins the threads.
  ~FakeH2Server();
  FakeH2Server(const FakeH2Server&) = delete;
  FakeH2Server& operator=(const FakeH2Server&) = delete;

  int port() const { return listener_->port(); }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
  void SetHandler(H2Handler handler);
  std::vector<H2Call> Calls() const;
  int Connections() const { return listener_->accepted(); }

 private:
  struct Connection;
  void Serve(int fd, int number);

  H2Handler handler_;
  mutable std::mutex mutex_;
  std::vector<H2Call> calls_;
  std::unique_ptr<Listener> listener_;  // last: its threads stop before the state above goes
};

}  // namespace cfgctl::testkit
