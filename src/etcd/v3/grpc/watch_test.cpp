// The v3 store's follow over gRPC, against in-memory members on a manual clock: a member that
// accepts the watch and then goes quiet without progress notifications is left once the stream's
// bound has passed on the clock (no test waits on a real timer), and the next member is asked
// for the revision after the last change seen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "etcd/v3/grpc/api.h"
#include "etcd/v3/grpc/client.h"
#include "etcd/v3/grpc/messages.h"
#include "etcd/v3/store.h"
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

// The server's preface and the reply's headers (":status: 200", "content-type:
// application/grpc", HPACK-encoded), then each watch message as a DATA frame `after` the last.
std::vector<Chunk> Stream(
    const std::vector<std::pair<std::chrono::milliseconds, WatchResponse>>& messages) {
  std::vector<Chunk> chunks{{0ms, testkit::SettingsFrame() + testkit::GrpcReplyHeaders()}};
  for (const auto& [after, message] : messages) {
    chunks.push_back({after, testkit::DataFrame(GrpcBytes(Encode(message)))});
  }
  return chunks;
}

WatchResponse Created(std::int64_t revision) {
  return WatchResponse{.header = {.revision = revision}, .created = true};
}

WatchResponse Put(std::int64_t revision, std::string_view key, std::string_view value) {
  WatchResponse message{.header = {.revision = revision}};
  message.events.push_back(Event{.kv = {.key = key, .value = value, .mod_revision = revision}});
  return message;
}

TEST(V3Follow, AMemberQuietWithoutProgressIsLeftAtTheBoundAndTheNextResumesAfterTheLastChange) {
  ManualClock clock;
  // Member one: the watch, one change, then pings (no progress) for an hour.
  std::vector<Chunk> quiet = Stream({{0ms, Created(4)}, {0ms, Put(5, "/k/a", "1")}});
  for (auto at = 5s; at <= 60min; at += 5s) {
    quiet.push_back({5s, testkit::PingFrame()});
  }
  const std::vector<Chunk> healthy = Stream({{0ms, Created(5)}, {1s, Put(6, "/k/b", "2")}});
  auto sent_to_second = std::make_shared<std::string>();
  int first_member_dials = 0;
  http::Options settings;
  settings.now = clock.Now();
  settings.h2_open = [&](const http::Route& route, const http::Limits& limits)
      -> std::expected<std::unique_ptr<http::Connection>, http::DialFailure> {
    if (route.authority == "127.0.0.1:2380") {
      return MemoryPeer::Opener(clock, healthy, sent_to_second)(route, limits);
    }
    if (++first_member_dials > 1) {
      return std::unexpected(http::DialFailure{.text = "dial tcp " + route.authority +
                                                       ": connect: connection refused"});
    }
    return MemoryPeer::Opener(clock, quiet)(route, limits);
  };
  GrpcClient client(
      {*http::ParseUrl("http://127.0.0.1:2379"), *http::ParseUrl("http://127.0.0.1:2380")}, 0,
      {.http = std::move(settings), .policy = {.header = 5s}});
  V3Store store(std::make_unique<GrpcApi>(client, GrpcApiOptions{}));

  std::vector<std::string> seen;
  const auto start = clock.now();
  const common::Result<void> followed =
      store.Follow("/k", 5, [&](const Change& change) -> common::Result<bool> {
        seen.push_back(std::to_string(change.revision) + " " + std::string(change.key) + "=" +
                       std::string(change.value));
        return seen.size() == 2;
      });
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(seen, (std::vector<std::string>{"5 /k/a=1", "6 /k/b=2"}));
  // Left exactly at the bound after the change (the pings moved nothing); then a second.
  EXPECT_EQ(clock.now() - start, kWatchQuietBound + 1s);
  const std::string resumed = Encode(WatchCreateRequest{.key = "/k",
                                                        .range_end = "/k0",
                                                        .start_revision = 6,
                                                        .prev_kv = true,
                                                        .progress_notify = true});
  EXPECT_NE(sent_to_second->find(resumed), std::string::npos);
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
