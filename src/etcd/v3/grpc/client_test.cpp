// gRPC calls over HTTP/2 against the scripted fake server: what goes on the wire, the member
// loop (pinning, failover, the cluster error) and a table of server faults, each of which must
// end in a clear error, never a hang or a false success.
#include "etcd/v3/grpc/client.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "etcd/cluster/error.h"
#include "etcd/v3/grpc/frame.h"
#include "testkit/fake_h2_server.h"
#include "testkit/tunnel_proxy.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

using namespace std::chrono_literals;
using testkit::FakeH2Server;
using testkit::GrpcBytes;
using testkit::H2Call;
using testkit::H2Script;

// Most tests call this path and also look for it in the error text, so the request and the
// expectation share one constant.
constexpr char kRange[] = "/etcdserverpb.KV/Range";

// The waits a test client is given. The defaults leave ample room for a local reply; tests that
// provoke a timeout pass shorter ones so that they end soon.
struct Bounds {
  std::chrono::milliseconds idle = 30s;
  std::chrono::milliseconds header = 5s;
};

// Builds a client over `urls` in the order given. That order matters: Pinned() is checked as an
// index into it, and the items of a cluster error are expected in it.
GrpcClient ClientFor(const std::vector<std::string>& urls, Bounds bounds = {},
                     http::TlsSettings tls = {}, http::ProxySettings proxy = {}) {
  std::vector<http::Url> endpoints;
  // Each URL has to parse, because the result is dereferenced without a check.
  for (const std::string& url : urls) endpoints.push_back(*http::ParseUrl(url));
  http::Options settings;
  // The same idle bound goes into the HTTP options here and into the call policy below, so a test
  // that shortens it shortens both.
  settings.write_idle = bounds.idle;
  settings.tls = std::move(tls);
  settings.proxy = std::move(proxy);
  // Stalls only: the pace has its own tests.
  return GrpcClient(std::move(endpoints), 0,
                    {.http = std::move(settings),
                     .policy = {.header = bounds.header, .idle = bounds.idle, .least_rate = 0}});
}

// Takes the surrounding text from the production function, so the tests here fix the items and
// their order but not the words around them.
std::string ClusterError(const std::vector<std::string>& items) {
  return etcd::cluster::ClusterError(items);
}

// The item expected for a member whose Range call broke: the method, the full URL in double
// quotes, then the cause, such as "unexpected EOF".
std::string RangeItem(const FakeH2Server& server, const std::string& cause) {
  return "Post \"" + server.BaseUrl() + kRange + "\": " + cause;
}

TEST(GrpcClientTest, CallGoesOutAsGrpcAndReplyComesBack) {
  FakeH2Server server([](const H2Call&) { return H2Script::Ok("reply\0bytes"); });
  GrpcClient client = ClientFor({server.BaseUrl()});
  // The explicit length of 8 keeps the NUL and what follows it in the request; built from the
  // plain literal, the string would stop at "req".
  const common::Result<GrpcReply> reply =
      client.Call(kRange, std::string("req\0uest", 8), {{"token", "abc"}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 0);
  EXPECT_EQ(reply->message, "");
  EXPECT_EQ(reply->body, "reply");  // the literal ends at its NUL
  const std::vector<H2Call> calls = server.Calls();
  // Ends the test here when the count is wrong, since calls[0] is read next.
  ASSERT_EQ(calls.size(), 1u);
  const H2Call& call = calls[0];
  EXPECT_EQ(call.Field(":method"), "POST");
  EXPECT_EQ(call.Field(":scheme"), "http");
  EXPECT_EQ(call.Field(":authority"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(call.path, kRange);
  EXPECT_EQ(call.Field("content-type"), "application/grpc");
  EXPECT_EQ(call.Field("te"), "trailers");
  EXPECT_EQ(call.Field("user-agent"), "cfgctl/0.1");
  EXPECT_EQ(call.Field("token"), "abc");
  // The body is the five-byte prefix (flag 0, length 8) followed by the eight request bytes, 13 in
  // all, which shows that the NUL did not cut it.
  EXPECT_EQ(call.body, GrpcBytes(std::string("req\0uest", 8)));
}

// A reply with a status such as 7 or 5 is a successful Result: the member has answered, and the
// caller reads the status. The handler picks its script by comparing the framed request body, so
// each case's request string selects its reply.
TEST(GrpcClientTest, StatusesOtherThanUnavailableAreAnswers) {
  FakeH2Server server([](const H2Call& call) {
    if (call.body == GrpcBytes("denied")) {
      // The escape is sent as it stands here; the client has to turn "%2F" into "/", as the first
      // case below expects.
      return H2Script::Status(7, "etcdserver: permission denied: %2Fapp");
    }
    if (call.body == GrpcBytes("bare")) return H2Script::Status(5);
    H2Script script = H2Script::Ok("late");
    // Replaces the trailers of an OK reply, so a whole message arrives first and the failing
    // status after it. The message must then be dropped: the body is expected to be empty in this
    // case too.
    script.trailers = {{"grpc-status", "9"}, {"grpc-message", "failed precondition"}};
    return script;
  });
  GrpcClient client = ClientFor({server.BaseUrl()});
  const struct {
    std::string request;
    int status;
    std::string message;
  } cases[] = {
      {"denied", 7, "etcdserver: permission denied: /app"},
      {"bare", 5, ""},
      {"other", 9, "failed precondition"},
  };
  for (const auto& c : cases) {
    const common::Result<GrpcReply> reply = client.Call(kRange, c.request, {});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, c.status) << c.request;
    EXPECT_EQ(reply->message, c.message) << c.request;
    EXPECT_EQ(reply->body, "") << c.request;
  }
  EXPECT_EQ(server.Connections(), 1);  // every call over the one connection
}

// Three members fail or answer in turn: one refuses the dial, one answers that it is unavailable,
// one replies. The first call has to walk past two of them, and the second has to start at the one
// that replied.
TEST(GrpcClientTest, UnreachableAndUnavailableMembersArePassedAndTheAnswerPinned) {
  const int closed = testkit::ClosedPort();
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed);
  FakeH2Server sick(
      [](const H2Call&) { return H2Script::Status(kGrpcUnavailable, "etcdserver: no leader"); });
  FakeH2Server well([](const H2Call&) { return H2Script::Ok("fine"); });
  GrpcClient client = ClientFor({dead, sick.BaseUrl(), well.BaseUrl()});
  // Two rounds are needed: the first finds the member at index 2, the second shows that the pin is
  // used, which the call counts below confirm.
  for (int round = 0; round < 2; ++round) {
    const common::Result<GrpcReply> reply = client.Call(kRange, "q", {});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->body, "fine");
    EXPECT_EQ(client.Pinned(), 2u);
  }
  EXPECT_EQ(sick.Calls().size(), 1u);  // the second call went to the pinned member only
  EXPECT_EQ(well.Calls().size(), 2u);

  // A new client knows nothing of the pin above, and its list has no member that can answer, so
  // the loop runs to its end.
  GrpcClient none = ClientFor({dead, sick.BaseUrl()});
  const common::Result<GrpcReply> failed = none.Call(kRange, "q", {});
  ASSERT_FALSE(failed);
  // Neither member carried the call out (one was not reached, the other declined), so the kind is
  // kUnavailable and not kUnknownOutcome, which is kept for calls that may have taken effect.
  EXPECT_EQ(failed.error().kind, common::ErrorKind::kUnavailable);
  EXPECT_EQ(failed.error().text,
            ClusterError({"Post \"" + dead + kRange + "\": dial tcp 127.0.0.1:" +
                              std::to_string(closed) + ": connect: connection refused",
                          "client: etcd member " + sick.BaseUrl() +
                              " is unavailable: etcdserver: no leader"}));
}

// The server hangs up after each reply, so the connection the client kept is dead by the next
// call. The caller must see no error from that, just a reply over a new connection.
TEST(GrpcClientTest, KeptConnectionTheServerLetGoIsReplaced) {
  FakeH2Server server([](const H2Call& call) {
    H2Script script = H2Script::Ok("answer " + std::to_string(call.connection));
    script.hang_up_after = true;
    return script;
  });
  GrpcClient client = ClientFor({server.BaseUrl()});
  for (int round = 1; round <= 3; ++round) {
    const common::Result<GrpcReply> reply = client.Call(kRange, "q", {});
    ASSERT_TRUE(reply) << reply.error().text;
    // The reply carries the number of the connection it came over, so round 2 must read "answer
    // 2": a new connection for each round.
    EXPECT_EQ(reply->body, "answer " + std::to_string(round));
  }
  // Three rounds gave three requests at the server, so replacing the connection did not send a
  // call twice.
  EXPECT_EQ(server.Calls().size(), 3u);
}

// Three calls over two connections: the twin opens one for itself, and the last call goes back to
// the one the first client already had. One connection would mean sharing, three would mean that
// the client lost its own.
TEST(GrpcClientTest, TwinHasConnectionsOfItsOwn) {
  FakeH2Server server([](const H2Call&) { return H2Script::Ok("x"); });
  GrpcClient client = ClientFor({server.BaseUrl()});
  ASSERT_TRUE(client.Call(kRange, "", {}));
  std::unique_ptr<GrpcClient> twin = client.Twin();
  ASSERT_TRUE(twin->Call(kRange, "", {}));
  ASSERT_TRUE(client.Call(kRange, "", {}));
  EXPECT_EQ(server.Connections(), 2);
}

// Covers a plain http target behind a proxy: the client still asks for a CONNECT tunnel and speaks
// HTTP/2 inside it. The fake proxy is given the server's port, so the made-up host name in the URL
// does not have to resolve.
TEST(GrpcClientTest, HttpTargetGoesThroughTheProxysTunnel) {
  FakeH2Server server([](const H2Call&) { return H2Script::Ok("tunnelled"); });
  testkit::TunnelProxy proxy(server.port());
  const std::string url = "http://etcd.example:" + std::to_string(server.port());
  GrpcClient client = ClientFor({url}, {}, {}, {.http_proxy = "http://" + proxy.Address()});
  for (int round = 0; round < 2; ++round) {
    const common::Result<GrpcReply> reply = client.Call(kRange, "q", {});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->body, "tunnelled");
  }
  const std::string authority = "etcd.example:" + std::to_string(server.port());
  ASSERT_EQ(proxy.Heads().size(), 1u);  // one tunnel serves both calls
  EXPECT_TRUE(proxy.Heads()[0].starts_with("CONNECT " + authority + " HTTP/1.1\r\n"))
      << proxy.Heads()[0];
  // Inside the tunnel the request names the target, not the proxy's address.
  EXPECT_EQ(server.Calls().at(0).Field(":authority"), authority);

  // This proxy answers the CONNECT with 403. No tunnel exists then, and the error has to name the
  // proxy's refusal as the cause, inside the usual item for the target's URL.
  testkit::FakeServer refusing(
      [](const testkit::RecordedRequest&) { return testkit::Reply::Json(403, ""); });
  GrpcClient refused = ClientFor({url}, {}, {}, {.http_proxy = refusing.Address()});
  const common::Result<GrpcReply> reply = refused.Call(kRange, "q", {});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text,
            ClusterError({"Post \"" + url + kRange +
                          "\": proxyconnect tcp: proxy refused the tunnel: 403 Forbidden"}));
}

// A CA file that cannot be read is a fault on this side, so asking another member would not help.
// The second member would have answered, which makes its empty call list the proof that the loop
// stopped.
TEST(GrpcClientTest, LocalFailureEndsTheLoopAtOnce) {
  FakeH2Server other([](const H2Call&) { return H2Script::Ok("x"); });
  GrpcClient client = ClientFor({"https://127.0.0.1:1", other.BaseUrl()}, {},
                                http::TlsSettings{"/nonexistent/ca.pem", "", ""});
  const common::Result<GrpcReply> reply = client.Call(kRange, "", {});
  ASSERT_FALSE(reply);
  // The text stands alone, without the cluster error around it, and ends in a newline.
  EXPECT_EQ(reply.error().text, "etcd_cacert \"/nonexistent/ca.pem\": no such file or directory\n");
  EXPECT_TRUE(other.Calls().empty());
}

// A member that takes the second call whole and then resets the kept connection, before or
// after it asks for one more write (the ack of new SETTINGS): the call may have been carried
// out, so it is neither sent again on a new connection nor reported as refused.
class ResettingPeer final : public http::Connection {
 public:
  // One piece of the peer's script. Steps are handed out in order, so a later one waits for those
  // before it even if its own bytes were already sent.
  struct Step {
    std::string after;  // readable once the client has sent these bytes
    std::string bytes;
  };
  // `sent` belongs to the test and is held by reference, so it must outlive the connection; the
  // test reads it after the calls are done.
  ResettingPeer(std::vector<Step> steps, std::string reset_after, std::string* sent)
      : steps_(std::move(steps)), reset_after_(std::move(reset_after)), sent_(*sent) {}

  // Hands out at most one step per call and copies it whole, so `out` must have room for the step.
  // With no step ready and no reset due, it reports kOwnBound at once instead of waiting.
  http::Io Read(std::span<char> out, const http::Limits&) override {
    if (next_ < steps_.size() && sent_.find(steps_[next_].after) != std::string::npos) {
      const std::string& bytes = steps_[next_++].bytes;
      std::memcpy(out.data(), bytes.data(), bytes.size());
      return http::Io::Done(bytes.size());
    }
    return Reset() ? Gone() : http::Io{.kind = http::Io::Kind::kOwnBound};
  }
  http::Io Write(std::string_view bytes, const http::Limits&) override {
    // Looked at before the bytes are added, so the write that carries the marker still succeeds
    // and is recorded. The failure comes with the next read or write, after the call has gone out
    // whole.
    if (Reset()) return Gone();
    // Everything written goes into one string, so a marker is found even when it is split over two
    // writes.
    sent_.append(bytes);
    return http::Io::Done(bytes.size());
  }
  // Reports a healthy connection even after the reset. The client therefore reuses it for the
  // second call and meets the failure in the middle of that call, not before it.
  bool LooksClosed() override { return false; }
  const std::string& remote() const override { return remote_; }

 private:
  // Holds once every step has been read and the marker has been sent. With one step, the reset
  // follows the marker directly, so the next read fails. With a second step waiting on "second",
  // the SETTINGS must be read first, and the write that answers them fails.
  bool Reset() const {
    return next_ == steps_.size() && sent_.find(reset_after_) != std::string::npos;
  }
  static http::Io Gone() {
    return http::Io{.kind = http::Io::Kind::kFailed,
                    .text = "connection reset by peer",
                    .peer_went_away = true};
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::string reset_after_;
  std::string& sent_;
  std::string remote_ = "127.0.0.1:2379";
};

TEST(GrpcClientTest, AResetAfterTheWholeCallWentOutLeavesItsOutcomeUnknown) {
  // A full reply to the client's first request, on stream 1: settings, headers, one message,
  // trailers. Two literals are split after a hex escape because the escape would otherwise swallow
  // the next character ("a" or "0" is a hex digit too). The trailer block starts with a NUL, so
  // its length, 15, is given.
  const std::string first_reply =
      testkit::RawFrame(NGHTTP2_SETTINGS, 0, 0, "") +
      testkit::RawFrame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1,
                        "\x88\x0f\x10\x10"
                        "application/grpc") +
      testkit::RawFrame(NGHTTP2_DATA, 0, 1, GrpcBytes("one")) +
      testkit::RawFrame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
                        std::string("\x00\x0bgrpc-status\x01"
                                    "0",
                                    15));
  const struct {
    std::string name;
    std::vector<ResettingPeer::Step> steps;
    std::string cause;
  } cases[] = {
      {"reset as the client reads", {{"first", first_reply}}, "read tcp 127.0.0.1:2379"},
      {"reset as the client acks new settings",
       {{"first", first_reply}, {"second", testkit::RawFrame(NGHTTP2_SETTINGS, 0, 0, "")}},
       "write tcp 127.0.0.1:2379"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the client, so both outlive the connections that write to them.
    std::string sent;
    int opened = 0;
    http::Options settings;
    // Stands in for dialling and counts the openings. A second opening would get a fresh peer that
    // adds to the same `sent`, so a repeated call would show up in both checks at the end.
    settings.h2_open = [&](const http::Route&, const http::Limits&)
        -> std::expected<std::unique_ptr<http::Connection>, http::DialFailure> {
      ++opened;
      return std::make_unique<ResettingPeer>(c.steps, "second", &sent);
    };
    GrpcClient client({*http::ParseUrl("http://127.0.0.1:2379")}, 0,
                      {.http = std::move(settings), .policy = {.header = 5s}});
    // Has to succeed first: it leaves the kept connection that the second call then runs into
    // trouble on.
    ASSERT_TRUE(client.Call(kRange, "first", {}));
    const common::Result<GrpcReply> second = client.Call("/etcdserverpb.KV/Txn", "second", {});
    ASSERT_FALSE(second);
    // The peer had all of the Txn before the reset, so the client cannot tell whether it was
    // applied. Sending it again could apply it twice.
    EXPECT_EQ(second.error().kind, common::ErrorKind::kUnknownOutcome);
    EXPECT_EQ(second.error().text,
              ClusterError({"Post \"http://127.0.0.1:2379/etcdserverpb.KV/Txn\": " + c.cause +
                            ": connection reset by peer"}));
    EXPECT_EQ(opened, 1);
    // The first and the last place where the marker occurs are the same.
    EXPECT_EQ(sent.find("second"), sent.rfind("second"));  // sent once
  }
}

// A script of one fault per case, and the exact error that must come of it.
TEST(GrpcClientTest, ServerFaultsEndInClearErrors) {
  // A hundred fields with values of 1000 bytes make 100000 bytes, well past the limit of 65536
  // named in the expected error.
  H2Script oversized = H2Script::Ok("x");
  for (int i = 0; i < 100; ++i) {
    oversized.headers.push_back({"x-pad-" + std::to_string(i), std::string(1000, 'p')});
  }
  const struct {
    std::string name;
    // Takes the stream's number because a frame written raw has to carry it.
    std::function<H2Script(std::int32_t stream)> script;
    std::string cause;  // empty: the header timeout
  } cases[] = {
      {"goaway mid-stream",
       [](std::int32_t) {
         // Three bytes end inside the five-byte prefix, so no message is complete when the GOAWAY
         // comes.
         return H2Script{.data = {GrpcBytes("hello").substr(0, 3)},
                         .then = H2Script::Then::kGoaway,
                         .code = NGHTTP2_PROTOCOL_ERROR};
       },
       "http2: the server ended the connection (GOAWAY: PROTOCOL_ERROR)"},
      {"rst_stream",
       [](std::int32_t) {
         return H2Script{.then = H2Script::Then::kReset, .code = NGHTTP2_CANCEL};
       },
       "http2: the server reset the stream: CANCEL"},
      {"data beyond content-length",
       [](std::int32_t) {
         H2Script script = H2Script::Ok("hello");
         // The framed message is 10 bytes (5 of prefix, 5 of text), more than the 3 announced
         // here.
         script.headers.push_back({"content-length", "3"});
         return script;
       },
       "http2: stream error: PROTOCOL_ERROR"},
      {"data frame beyond the frame size",
       [](std::int32_t stream) {
         // HTTP/2 lets a frame carry 16384 bytes unless the receiver allows more, so 20000 is too
         // many. The stall afterwards leaves the client to end the call by itself.
         return H2Script{.raw = testkit::RawFrame(NGHTTP2_DATA, 0, stream, std::string(20000, 'd')),
                         .then = H2Script::Then::kStall};
       },
       "http2: connection error: FRAME_SIZE_ERROR: too large frame size"},
      {"length prefix beyond the body",
       [](std::int32_t) { return H2Script{.data = {GrpcBytes("hello").substr(0, 7)}}; },
       "grpc: the message announces 5 bytes, the reply brings 2"},
      {"bytes after the message",
       [](std::int32_t) { return H2Script{.data = {GrpcBytes("hi") + "xx"}}; },
       "grpc: 2 bytes after the message"},
      {"compressed flag", [](std::int32_t) { return H2Script{.data = {GrpcBytes("hello", true)}}; },
       "grpc: compressed message, but no compression was offered"},
      {"missing trailers",
       [](std::int32_t) {
         return H2Script{.data = {GrpcBytes("hello")}, .then = H2Script::Then::kEndStream};
       },
       "grpc: the reply has no grpc-status (no trailers)"},
      {"not grpc",
       [](std::int32_t) {
         return H2Script{.headers = {{":status", "200"}, {"content-type", "text/html"}},
                         .data = {"<html>"},
                         .then = H2Script::Then::kEndStream};
       },
       "grpc: the reply is not gRPC (content-type \"text/html\")"},
      {"stall after the headers",
       [](std::int32_t) {
         return H2Script{.data = {GrpcBytes("hello").substr(0, 4)}, .then = H2Script::Then::kStall};
       },
       "reading the reply: no progress for 1500ms"},
      {"stall before the headers", [](std::int32_t) { return H2Script{.silent = true}; }, ""},
      {"connection closed mid-stream",
       [](std::int32_t) {
         // Six bytes are the prefix and the "h" of "hello", so the connection closes inside the
         // message.
         return H2Script{.data = {GrpcBytes("hello").substr(0, 6)}, .then = H2Script::Then::kClose};
       },
       "unexpected EOF"},
      {"oversized header block", [&](std::int32_t) { return oversized; },
       "http2: server response headers exceeded 65536 bytes; aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeH2Server server([&](const H2Call& call) { return c.script(call.stream); });
    // The two bounds are short to keep the stalls quick, and they differ in length and wording: a
    // stall before the headers meets the header timeout, one after them the idle bound of 1500ms.
    GrpcClient client = ClientFor({server.BaseUrl()}, {.idle = 1500ms, .header = 1000ms});
    const common::Result<GrpcReply> reply = client.Call(kRange, "q", {});
    ASSERT_FALSE(reply) << "status " << reply->status << " body " << reply->body;
    // Each fault comes after the call went out: the member may have acted on it.
    EXPECT_EQ(reply.error().kind, common::ErrorKind::kUnknownOutcome);
    // The header timeout names the endpoint alone, without the method and path that the other
    // causes are prefixed with.
    const std::string item =
        c.cause.empty() ? "client: endpoint " + server.BaseUrl() + " exceeded header timeout"
                        : RangeItem(server, c.cause);
    EXPECT_EQ(reply.error().text, ClusterError({item}));
    // The connection that saw the fault is not used again: the next call opens a new one.
    server.SetHandler([](const H2Call&) { return H2Script::Ok("after"); });
    const common::Result<GrpcReply> after = client.Call(kRange, "q", {});
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(after->body, "after");
  }
}

// ---- Streams ------------------------------------------------------------------------------

constexpr char kWatch[] = "/etcdserverpb.Watch/Watch";

// Takes messages until `last`, which it keeps too.
GrpcMessageSink TakeUntil(std::vector<std::string>& taken, std::string last) {
  // Returns a sink that answers true, meaning done, at the message equal to `last`. It keeps a
  // reference to `taken`, which must live as long as the sink.
  return [&taken, last = std::move(last)](std::string& message) {
    taken.push_back(std::move(message));
    // Compares the stored copy, since `message` has just been moved from.
    return taken.back() == last;
  };
}

// Messages come out whole however the DATA cuts them; once the taker is done the stream is
// reset and the connection serves the next call.
TEST(GrpcClientTest, StreamsHandMessagesOverUntilTheTakerIsDone) {
  // "two" takes 8 bytes when framed; the first piece brings 7 of them and the second starts with
  // the missing "o". The stall keeps the stream open, so the call can end early just because the
  // taker is done, and "not wanted" must not reach it.
  FakeH2Server server([](const H2Call& call) {
    if (call.path == kRange) return H2Script::Ok("after");
    return H2Script{.data = {GrpcBytes("one") + GrpcBytes("two").substr(0, 7),
                             "o" + GrpcBytes("three"), GrpcBytes("not wanted")},
                    .then = H2Script::Then::kStall};
  });
  GrpcClient client = ClientFor({server.BaseUrl()}, {.idle = 2s});
  std::vector<std::string> taken;
  const common::Result<GrpcReply> reply =
      client.Stream(kWatch, "create", {{"token", "t"}}, TakeUntil(taken, "three"), {});
  ASSERT_TRUE(reply) << reply.error().text;
  // No trailers had arrived by then: a stream the taker ends counts as OK.
  EXPECT_EQ(reply->status, 0);
  EXPECT_EQ(taken, (std::vector<std::string>{"one", "two", "three"}));
  const common::Result<GrpcReply> after = client.Call(kRange, "q", {});
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->body, "after");
  // Still one connection, so ending the stream early did not cost the connection.
  EXPECT_EQ(server.Connections(), 1);
  const std::vector<H2Call> calls = server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, GrpcBytes("create"));  // the request side sent whole, then ended
  EXPECT_EQ(calls[0].Field("token"), "t");

  // A stream the server ends (OK) before the taker is done is a success too; one that ends
  // inside a message is not.
  server.SetHandler([](const H2Call&) { return H2Script{.data = {GrpcBytes("only")}}; });
  taken.clear();
  // The message "never" does not come, so the taker does not end this stream; the server does.
  ASSERT_TRUE(client.Stream(kWatch, "create", {}, TakeUntil(taken, "never"), {}));
  EXPECT_EQ(taken, std::vector<std::string>{"only"});
}

// A fault before the first message moves on to the next member, as a unary call does; once a
// message has been taken it ends the stream with its own error, and no other member starts it
// over.
TEST(GrpcClientTest, StreamFaultsAfterAMessageEndTheCallWithTheirError) {
  // The code matters for the reset and the GOAWAY, which carry one; the other two rows leave it at
  // 0.
  const struct {
    std::string name;
    H2Script::Then then;
    std::uint32_t code;
    std::string cause;
  } cases[] = {
      {"reset mid-stream", H2Script::Then::kReset, NGHTTP2_INTERNAL_ERROR,
       "http2: the server reset the stream: INTERNAL_ERROR"},
      {"stall mid-stream", H2Script::Then::kStall, 0, "reading the reply: no progress for 1500ms"},
      {"goaway mid-stream", H2Script::Then::kGoaway, NGHTTP2_NO_ERROR,
       "http2: the server ended the connection (GOAWAY: NO_ERROR)"},
      {"closed mid-stream", H2Script::Then::kClose, 0, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeH2Server broken([&](const H2Call&) {
      // One whole message, then 4 of the 5 prefix bytes of the next: the fault comes after
      // something was taken and in the middle of a message.
      return H2Script{.data = {GrpcBytes("created") + GrpcBytes("ev").substr(0, 4)},
                      .then = c.then,
                      .code = c.code};
    });
    FakeH2Server other([](const H2Call&) { return H2Script::Ok("other"); });
    GrpcClient client = ClientFor({broken.BaseUrl(), other.BaseUrl()}, {.idle = 1500ms});
    std::vector<std::string> taken;
    const common::Result<GrpcReply> reply =
        client.Stream(kWatch, "w", {}, TakeUntil(taken, "never"), {});
    ASSERT_FALSE(reply);
    // Just the one member's item, not wrapped in a cluster error, because the loop did not go on.
    EXPECT_EQ(reply.error().text, "Post \"" + broken.BaseUrl() + kWatch + "\": " + c.cause);
    EXPECT_EQ(taken, std::vector<std::string>{"created"});
    EXPECT_TRUE(other.Calls().empty());
  }
  // This member resets the stream before any message, so nothing has been handed over and starting
  // again on the next member repeats nothing.
  FakeH2Server early([](const H2Call&) {
    return H2Script{.then = H2Script::Then::kReset, .code = NGHTTP2_INTERNAL_ERROR};
  });
  FakeH2Server other([](const H2Call&) { return H2Script::Ok("other"); });
  GrpcClient client = ClientFor({early.BaseUrl(), other.BaseUrl()});
  std::vector<std::string> taken;
  ASSERT_TRUE(client.Stream(kWatch, "w", {}, TakeUntil(taken, "other"), {}));
  EXPECT_EQ(taken, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
