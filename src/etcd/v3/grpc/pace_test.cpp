// The pace a gRPC reply must keep, against an in-memory HTTP/2 peer on a manual clock: the
// peer's frames arrive at set points of the clock, so each bound is met exactly, without
// sleeping. Only the DATA payload of the call's own stream is progress: a server that keeps the
// connection busy with pings, settings or empty frames is bounded as a silent one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etcd/cluster/error.h"
#include "etcd/v3/grpc/client.h"
#include "testkit/fake_h2_server.h"
#include "testkit/h2_frames.h"
#include "testkit/memory_peer.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

using namespace std::chrono_literals;
using testkit::Chunk;
using testkit::GrpcBytes;
using testkit::ManualClock;
using testkit::MemoryPeer;

// ClientOn replaces the connection's opener with the in-memory peer, so this endpoint matters only
// as text in the expected errors.
constexpr char kEndpoint[] = "http://127.0.0.1:2379";
constexpr char kRange[] = "/etcdserverpb.KV/Range";
constexpr char kWatch[] = "/etcdserverpb.Watch/Watch";

std::string Ping() { return testkit::PingFrame(); }
std::string Data(std::string_view payload) { return testkit::DataFrame(payload); }

// The server's preface and the reply's headers at once, then `rest`.
std::vector<Chunk> Reply(std::vector<Chunk> rest) {
  rest.insert(rest.begin(), Chunk{0ms, testkit::SettingsFrame() + testkit::GrpcReplyHeaders()});
  return rest;
}

// `frame` every `every` until `until` on the clock.
std::vector<Chunk> Every(std::chrono::milliseconds every, std::chrono::milliseconds until,
                         const std::string& frame) {
  std::vector<Chunk> chunks;
  // `at` only counts: a chunk's time is the wait after the chunk before it, so each carries
  // `every` itself. Every(200ms, 100s, f) gives 500 chunks, the last due at 100 s, well past the
  // 30 s bounds tested.
  for (auto at = every; at <= until; at += every) chunks.push_back({every, frame});
  return chunks;
}

// The client reads its time from the clock that the peer's chunks are scheduled on, so a bound and
// a frame's arrival are measured alike. Tests declare the clock before the client, so that it
// outlives the client.
GrpcClient ClientOn(ManualClock& clock, std::vector<Chunk> chunks) {
  http::Options settings;
  settings.now = clock.Now();
  settings.h2_open = MemoryPeer::Opener(clock, std::move(chunks));
  return GrpcClient({*http::ParseUrl(kEndpoint)}, 0,
                    {.http = std::move(settings), .policy = {.header = 5s}});
}

// A unary call's failure is expected in ClusterError's wording over a list of member errors, with
// one entry because ClientOn gives one endpoint. A stream's error, below, is the bare `Post` text.
std::string MemberError(std::string_view method, std::string_view cause) {
  return cluster::ClusterError(
      {"Post \"" + std::string(kEndpoint) + std::string(method) + "\": " + std::string(cause)});
}

TEST(GrpcPace, FramesThatBringNoPayloadDoNotKeepAUnaryCallAlive) {
  // Five bytes of gRPC length prefix and the `r`: the message has begun, and its other four bytes
  // do not come.
  const std::string half = GrpcBytes("reply").substr(0, 6);
  const struct {
    std::string name;
    std::vector<Chunk> after_headers;
    std::string cause;
    std::chrono::milliseconds ends_at;
  } cases[] = {
      {"a ping every 0.2 s", Every(200ms, 100s, Ping()), "reading the reply: no progress for 30s",
       30s},
      {"settings every 0.2 s", Every(200ms, 100s, testkit::SettingsFrame()),
       "reading the reply: no progress for 30s", 30s},
      {"an empty DATA frame every second", Every(1s, 100s, Data("")),
       "reading the reply: no progress for 30s", 30s},
      {"a byte a second", Every(1s, 100s, Data(std::string(1, '\0'))),
       "reading the reply: slower than 1 KiB/s for 30s", 30s},
      {"2 GiB announced, then a byte a second",
       [] {
         // A zero flag byte, then the big-endian length 0x80000000, which is 2147483648 bytes. The
         // explicit 5 is needed because the literal starts with a NUL, where the string would
         // otherwise end.
         std::vector<Chunk> chunks{{0ms, Data(std::string("\x00\x80\x00\x00\x00", 5))}};
         for (Chunk& c : Every(1s, 100s, Data("x"))) chunks.push_back(std::move(c));
         return chunks;
       }(),
       "reading the reply: slower than 1 KiB/s for 30s", 30s},
      {"part of the message, then only pings",
       [&] {
         std::vector<Chunk> chunks{{0ms, Data(half)}};
         for (Chunk& c : Every(200ms, 100s, Ping())) chunks.push_back(std::move(c));
         return chunks;
       }(),
       "reading the reply: no progress for 30s", 30s},
  };
  // Both bounds end at 30 s, so the cause tells them apart: pings and empty frames bring no
  // payload at all, while a byte a second is progress but comes to some 30 bytes where 1 KiB/s
  // asks for 30720.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    const auto start = clock.now();
    GrpcClient client = ClientOn(clock, Reply(c.after_headers));
    const common::Result<GrpcReply> reply = client.Call(kRange, "q", {});
    ASSERT_FALSE(reply) << reply->body;
    EXPECT_EQ(reply.error().text, MemberError(kRange, c.cause));
    EXPECT_EQ(clock.now() - start, c.ends_at);
  }
}

TEST(GrpcPace, AReplyThatKeepsThePaceIsTakenWhole) {
  // 2 KiB a second for 40 s: slow, but above the least rate in every window.
  const std::string message(80 * 1024, 'm');
  const std::string framed = GrpcBytes(message);
  std::vector<Chunk> chunks;
  // With its five-byte prefix the message is 81925 bytes: 40 chunks of 2048 and a last one of 5,
  // at 41 s. The reply thus outlasts a 30 s window, and such a window brings about 60 KiB, twice
  // what is needed.
  for (std::size_t at = 0; at < framed.size(); at += 2048) {
    chunks.push_back({1s, Data(framed.substr(at, 2048))});
  }
  chunks.push_back({0ms, testkit::GrpcOkTrailers()});
  ManualClock clock;
  GrpcClient client = ClientOn(clock, Reply(std::move(chunks)));
  const common::Result<GrpcReply> reply = client.Call(kRange, "q", {});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, message);
}

TEST(GrpcPace, AStreamKeepsTheDefaultPaceUnlessItsCallerLetsItBeQuiet) {
  // Built anew for each client, which consumes its chunks. `event` comes right after the last of
  // 120 pings, at ten minutes.
  const auto script = [] {
    std::vector<Chunk> chunks = {{0ms, Data(GrpcBytes("created"))}};
    for (Chunk& c : Every(5s, 10min, Ping())) chunks.push_back(std::move(c));
    chunks.push_back({0ms, Data(GrpcBytes("event"))});
    return Reply(std::move(chunks));
  };
  std::vector<std::string> taken;
  // The script sends no trailers, so it is the true returned on `event` that lets the call end as
  // a success.
  const GrpcMessageSink take = [&](std::string& message) {
    taken.push_back(message);
    return message == "event";
  };
  {
    ManualClock clock;
    GrpcClient client = ClientOn(clock, script());
    const common::Result<GrpcReply> reply = client.Stream(kWatch, "w", {}, take, {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, "Post \"" + std::string(kEndpoint) + kWatch +
                                      "\": reading the reply: no progress for 30s");
    EXPECT_EQ(taken, std::vector<std::string>{"created"});
  }
  taken.clear();
  // Both outlast the ten quiet minutes: one drops the pace, the other allows 11 minutes without
  // payload.
  for (const StreamBounds bounds : {StreamBounds{.paced = false}, StreamBounds{.idle = 11min}}) {
    ManualClock clock;
    GrpcClient client = ClientOn(clock, script());
    const common::Result<GrpcReply> reply = client.Stream(kWatch, "w", {}, take, bounds);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(taken, (std::vector<std::string>{"created", "event"}));
    taken.clear();
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
