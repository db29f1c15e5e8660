// The v3 store against a scripted member that answers wrongly on purpose: pages that never move
// on or stray outside the range, listings cut short, puts and tokens that are no answer, and
// 5xx replies with a reason of their own. Each case must end in an error, in few requests,
// without a foreign key reaching the reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "etcd/v3/gateway/api.h"
#include "etcd/v3/gateway/reply.h"
#include "etcd/v3/store.h"
#include "http/transport.h"
#include "testkit/fake_server.h"

namespace cfgctl::etcd::v3 {
namespace {

using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

std::string Kv(std::string_view key) {
  return R"({"key":")" + common::Base64Encode(key) + R"(","value":")" + common::Base64Encode("v") +
         R"("})";
}

// A range page holding `keys`.
std::string Page(const std::vector<std::string>& keys, bool more, int count = 0) {
  std::string kvs;
  for (const std::string& key : keys) kvs += (kvs.empty() ? "" : ",") + Kv(key);
  std::string page = R"({"header":{"revision":"9"},"kvs":[)" + kvs + "]";
  if (more) page += R"(,"more":true)";
  if (count > 0) page += R"(,"count":")" + std::to_string(count) + R"(")";
  return page + "}";
}

constexpr std::string_view kDenied =
    R"({"error":"etcdserver: permission denied","message":"etcdserver: permission denied","code":7})";

// Answers the read of the key itself ("/t", no range_end) with nothing, every page of the
// tree with `page`, and every other call with `other`.
testkit::Handler Member(std::string page, std::string other = R"({"header":{"revision":"9"}})") {
  return [page, other](const RecordedRequest& request) {
    if (request.target == "/v3/kv/range") {
      const auto body = nlohmann::json::parse(request.body);
      return Reply::Json(200, body.contains("range_end") ? page : R"({"header":{"revision":"9"}})");
    }
    return Reply::Json(200, other);
  };
}

enum class Op { kGet, kPut };

struct HostileCase {
  std::string name;
  testkit::Handler member;
  Op op;
  std::string error;
};

TEST(HostileReply, EachWrongAnswerIsAnErrorAndNoForeignKeyIsSeen) {
  const HostileCase cases[] = {
      // Endless paging: the same page again (the second request starts past "/t/b").
      {"same page again", Member(Page({"/t/a", "/t/b"}, true, 5)), Op::kGet,
       R"(v3 range reply holds key "/t/a", outside the range read)"},
      {"key before the start", Member(Page({"/s/z"}, true, 5)), Op::kGet,
       R"(v3 range reply holds key "/s/z", outside the range read)"},
      {"key outside the tree", Member(Page({"/t/a", "/other/secret"}, false)), Op::kGet,
       R"(v3 range reply holds key "/other/secret", outside the range read)"},
      {"key twice", Member(Page({"/t/a", "/t/a"}, false)), Op::kGet,
       R"(v3 range reply repeats or misorders key "/t/a")"},
      // Truncated listings.
      {"more and no keys", Member(Page({}, true, 5)), Op::kGet,
       "v3 range reply is cut short: more keys follow but the page holds none"},
      {"fewer keys than counted", Member(Page({"/t/a"}, false, 5)), Op::kGet,
       "v3 range reply is cut short: 1 of 5 keys"},
      // Fresh keys on every page, as from a server that ignores the pinned revision.
      {"more keys than counted", Member(Page({"/t/a", "/t/b"}, true, 1)), Op::kGet,
       "v3 range reply brings more keys than the range held at revision 9 (1)"},
      {"range answered 200 with an error record", Member(std::string(kDenied)), Op::kGet,
       "etcdserver: permission denied"},
      // Puts answered with no revision, or with an error record.
      // A put whose reply holds no revision is read back; the read-back is answered {} too,
      // so the outcome stays unknown (never "nothing written").
      {"put answered {}", Member("", "{}"), Op::kPut, "v3 put reply holds no revision"},
      // A revision as a JSON number is a revision.
      {"put's revision a JSON number", Member("", R"({"header":{"revision":42}})"), Op::kPut,
       "no error"},
      {"put answered 200 with an error record", Member("", std::string(kDenied)), Op::kPut,
       "etcdserver: permission denied"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.member);
    auto client = Client::New({.endpoints = {server.BaseUrl()}}, 1);
    ASSERT_TRUE(client) << client.error().text;
    V3Store store(std::make_unique<gateway::GatewayApi>(**client));
    std::vector<std::string> seen;
    const common::Result<void> result =
        c.op == Op::kPut ? store.Put("/t/k", "v")
                         : store.Read("/t", [&seen](const Entry& e) -> common::Result<void> {
                             seen.emplace_back(e.key);
                             if (seen.size() > 1000) return common::Fail("endless paging");
                             return {};
                           });
    EXPECT_EQ(result ? "no error" : result.error().text, c.error);
    EXPECT_LE(server.Requests().size(), 3u);
    EXPECT_TRUE(std::ranges::all_of(seen, [](const std::string& key) {
      return key.starts_with("/t/");
    })) << seen.back();
  }
}

// A token with a line break would put the server's own header lines into every later request.
TEST(HostileReply, ATokenWithAControlCharacterIsRefused) {
  FakeServer server([](const RecordedRequest& request) {
    if (request.target == "/v3/auth/authenticate") {
      return Reply::Json(200, R"({"header":{},"token":"abc\r\nX-Injected: 1"})");
    }
    return Reply::Json(200, R"({"header":{"revision":"9"}})");
  });
  auto client = Client::New(
      {.endpoints = {server.BaseUrl()}, .credentials = cluster::Credentials{"root", "pw"}}, 1);
  ASSERT_TRUE(client);
  V3Store store(std::make_unique<gateway::GatewayApi>(**client));
  const common::Result<void> put = store.Put("/t/k", "v");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, gateway::kInvalidV3Reply);
  for (const RecordedRequest& request : server.Requests()) {
    EXPECT_EQ(request.Header("X-Injected"), "");
    EXPECT_EQ(request.target, "/v3/auth/authenticate");
  }
}

// A member that fails with a reason of its own says it after the fixed text, and the loop
// goes on to the next member.
TEST(HostileReply, A5xxShowsTheMembersReason) {
  const struct {
    Reply reply;
    std::string item;
  } cases[] = {
      {Reply::Json(503, R"({"error":"connection closed","code":14})"),
       " has no leader: connection closed"},
      {Reply::Json(500, R"({"errorCode":300,"message":"Raft Internal Error",)"
                        R"("cause":"etcdserver: request timed out","index":4})"),
       " has no leader: Raft Internal Error (etcdserver: request timed out)"},
      {Reply::Json(502, R"({"message":"upstream\nreset","code":14})"),
       R"( returns server error [Bad Gateway]: "upstream\nreset")"},
      {Reply::Json(503, "<html>busy</html>"), " has no leader"},
      {Reply::Json(503, ""), " has no leader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    FakeServer a([&c](const RecordedRequest&) { return c.reply; });
    FakeServer b([&c](const RecordedRequest&) { return c.reply; });
    auto client = Client::New({.endpoints = {a.BaseUrl(), b.BaseUrl()}}, 1);
    ASSERT_TRUE(client);
    V3Store store(std::make_unique<gateway::GatewayApi>(**client));
    const common::Result<void> put = store.Put("/t/k", "v");
    ASSERT_FALSE(put);
    const std::vector<http::Url> order = (*client)->Endpoints();
    EXPECT_EQ(put.error().text,
              "client: etcd cluster is unavailable or misconfigured; error #0: client: etcd "
              "member http://" +
                  order[0].host + c.item + "\n; error #1: client: etcd member http://" +
                  order[1].host + c.item + "\n");
  }
}

// A member that trickles its reply fails like one that stalls, and the loop moves on to the
// next member, which answers.
TEST(HostileReply, ATrickleFailsOverToTheNextMember) {
  const auto trickle = [](const RecordedRequest&) {
    Reply reply = Reply::Raw(testkit::StatusLine(200) + "Content-Length: 100\r\n\r\n");
    for (int i = 0; i < 100; ++i) reply.trickle.push_back({std::chrono::milliseconds(50), "x"});
    return reply;
  };
  FakeServer a(trickle);
  FakeServer b(trickle);
  auto transport = std::make_unique<http::Transport>(http::Options{});
  auto client = Client::New({.endpoints = {a.BaseUrl(), b.BaseUrl()},
                             .policy = {.header = std::chrono::milliseconds(5000),
                                        .idle = std::chrono::seconds(1)}},  // the pace's window
                            1, std::move(transport));
  ASSERT_TRUE(client);
  FakeServer& second = (*client)->Endpoints()[1].host == a.Address() ? a : b;
  second.SetHandler(
      [](const RecordedRequest&) { return Reply::Json(200, R"({"header":{"revision":"9"}})"); });
  V3Store store(std::make_unique<gateway::GatewayApi>(**client));
  const common::Result<void> put = store.Put("/t/k", "v");
  ASSERT_TRUE(put) << put.error().text;
  EXPECT_EQ((*client)->Pinned(), 1u);

  second.SetHandler(trickle);  // now both trickle: the error names the pace for each
  const common::Result<void> failed = store.Put("/t/k", "v");
  ASSERT_FALSE(failed);
  const std::string& text = failed.error().text;
  const std::string item = "reading the reply body: slower than 1 KiB/s for 1s\n";
  const std::size_t first = text.find(item);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(item, first + item.size()), std::string::npos) << text;
}

}  // namespace
}  // namespace cfgctl::etcd::v3
