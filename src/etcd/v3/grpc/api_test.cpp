// The v3 store over gRPC with a scripted caller: the messages it sends (read back by protoc),
// the shared store logic (paging from one snapshot, the txn limit it learns, removal, the
// root), refusals in the gateway's words and kinds, and the token's life.

#include "etcd/v3/grpc/api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "etcd/cluster/auth_hint.h"
#include "etcd/v3/grpc/messages.h"
#include "etcd/v3/refusal.h"
#include "etcd/v3/store.h"
#include "testkit/protoc.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

// A watch of the whole key space from `start`.
WatchCreateRequest Everything(std::int64_t start) {
  return {.key = std::string(1, '\0'), .range_end = std::string(1, '\0'), .start_revision = start};
}

using testkit::ProtocDecode;

struct Sent {
  std::string method;
  std::string request;
  GrpcMetadata metadata;

  std::string Token() const {
    for (const auto& [name, value] : metadata) {
      if (name == "token") return value;
    }
    return "";
  }
};

class FakeCaller final : public GrpcCaller {
 public:
  using Script = std::function<common::Result<GrpcReply>(const Sent&)>;
  explicit FakeCaller(Script script) : script_(std::move(script)) {}

  common::Result<GrpcReply> Call(std::string_view method, std::string_view request,
                                 const GrpcMetadata& metadata) override {
    sent.push_back({std::string(method), std::string(request), metadata});
    return script_(sent.back());
  }
  // The script says how the stream ends; an OK stream brings `stream` first, until taken.
  common::Result<GrpcReply> Stream(std::string_view method, std::string_view request,
                                   const GrpcMetadata& metadata, const GrpcMessageSink& take,
                                   const StreamBounds&) override {
    common::Result<GrpcReply> reply = Call(method, request, metadata);
    if (!reply || reply->status != 0) return reply;
    for (std::string message : stream) {
      if (take(message)) break;
    }
    return reply;
  }

  std::vector<Sent> sent;
  std::vector<std::string> stream;

 private:
  Script script_;
};

GrpcReply Ok(std::string body) {
  GrpcReply reply;
  reply.body = std::move(body);
  return reply;
}
GrpcReply Refused(int status, std::string message) {
  GrpcReply reply;
  reply.status = status;
  reply.message = std::move(message);
  return reply;
}
std::string PutOk(std::int64_t revision) {
  return Encode(PutResponse{.header = {.revision = revision}});
}
std::string TxnOk(std::int64_t revision) {
  return Encode(TxnResponse{.header = {.revision = revision}, .succeeded = true});
}

std::string Decoded(const Sent& sent) {
  const std::string type = sent.method.substr(sent.method.rfind('/') + 1) + "Request";
  return ProtocDecode(type, sent.request);
}

// A range page; `count`, the keys of the whole range, is the page's own when not given.
RangeResponse Page(std::int64_t revision, std::vector<KeyValueView> kvs, bool more = false,
                   std::int64_t count = -1) {
  if (count < 0) count = static_cast<std::int64_t>(kvs.size());
  return RangeResponse{
      .header = {.revision = revision}, .kvs = std::move(kvs), .more = more, .count = count};
}

TEST(GrpcApi, PutsAndReadsTreesPageByPageFromOneSnapshot) {
  FakeCaller caller([](const Sent& s) -> common::Result<GrpcReply> {
    if (s.method == kGrpcPut) return Ok(PutOk(9));
    const std::string request = Decoded(s);
    if (request == "key: \"/a\"\n") return Ok(Encode(Page(10, {{.key = "/a", .value = "own"}})));
    if (request.starts_with("key: \"/a/\"\n")) {
      return Ok(Encode(Page(10, {{.key = "/a/b", .value = "1"}, {.key = "/a/c"}}, true, 3)));
    }
    return Ok(Encode(Page(10, {{.key = "/a/d", .value = "\n"}})));
  });
  V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}), {.page_size = 2});
  ASSERT_TRUE(store.Put("a//b/", "1"));
  std::string seen;
  ASSERT_TRUE(store.Read("/a", [&seen](const Entry& e) -> common::Result<void> {
    seen += std::string(e.key) + "=" + std::string(e.value) + ";";
    return {};
  }));
  EXPECT_EQ(seen, "/a=own;/a/b=1;/a/c=;/a/d=\n;");

  ASSERT_EQ(caller.sent.size(), 4u);
  EXPECT_EQ(caller.sent[0].method, "/etcdserverpb.KV/Put");
  EXPECT_EQ(Decoded(caller.sent[0]), "key: \"/a/b\"\nvalue: \"1\"\n");
  EXPECT_TRUE(caller.sent[0].metadata.empty());
  EXPECT_EQ(caller.sent[1].method, "/etcdserverpb.KV/Range");
  EXPECT_EQ(Decoded(caller.sent[2]), "key: \"/a/\"\nrange_end: \"/a0\"\nlimit: 2\nrevision: 10\n");
  EXPECT_EQ(Decoded(caller.sent[3]),
            "key: \"/a/c\\000\"\nrange_end: \"/a0\"\nlimit: 2\nrevision: 10\n");
}

// A txn's reply is read against the txn it answers: more responses than the txn had ops is no
// reply to it, and, as for any write whose reply cannot be read, its outcome is unknown.
TEST(GrpcApi, ATxnReplyOfMoreResponsesThanTheTxnHadOpsIsUnreadable) {
  FakeCaller caller([](const Sent&) -> common::Result<GrpcReply> {
    TxnResponse reply{.header = {.revision = 8}, .succeeded = true};
    reply.responses.assign(3, PutResponse{});
    return Ok(Encode(reply));
  });
  GrpcApi api(caller, GrpcApiOptions{});
  TxnRequest two{.success = {PutRequest{.key = "/a"}, PutRequest{.key = "/b"}}};
  const common::Result<TxnResponse> refused = api.Txn(two);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, common::ErrorKind::kUnknownOutcome);
  TxnRequest three = two;
  three.success.emplace_back(PutRequest{.key = "/c"});
  const common::Result<TxnResponse> read = api.Txn(three);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->responses.size(), 3u);
}

TEST(GrpcApi, RemovesTreesAndSaysWhatIsMissing) {
  int txns = 0;
  FakeCaller caller([&txns](const Sent& s) -> common::Result<GrpcReply> {
    if (s.method == kGrpcRange) return Ok(Encode(Page(7, {})));
    if (++txns > 1) return Ok(Encode(TxnResponse{.header = {.revision = 8}, .succeeded = true}));
    TxnResponse reply{.header = {.revision = 8}, .succeeded = true};
    reply.responses.emplace_back(DeleteRangeResponse{.deleted = 1, .prev_kvs = {{.key = "/a"}}});
    reply.responses.emplace_back(
        DeleteRangeResponse{.deleted = 2, .prev_kvs = {{.key = "/a/b"}, {.key = "/a/c"}}});
    return Ok(Encode(reply));
  });
  V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}));
  const common::Result<std::vector<std::string>> removed = store.Remove("/a/");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, (std::vector<std::string>{"/a", "/a/b", "/a/c"}));
  EXPECT_EQ(caller.sent[0].method, "/etcdserverpb.KV/Txn");
  EXPECT_EQ(Decoded(caller.sent[0]),
            "success {\n  request_delete_range {\n    key: \"/a\"\n    prev_kv: true\n  }\n}\n"
            "success {\n  request_delete_range {\n    key: \"/a/\"\n    range_end: \"/a0\"\n"
            "    prev_kv: true\n  }\n}\n");

  const common::Result<std::vector<std::string>> again = store.Remove("/a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "100: Key not found (/a) [8]");
  EXPECT_EQ(again.error().kind, common::ErrorKind::kNotFound);

  // The root is read, never written; removing it is one range, which holds the key "/".
  EXPECT_EQ(store.Put("/", "x").error().text, "107: Root is read only (/) [7]");
  EXPECT_EQ(caller.sent.back().method, "/etcdserverpb.KV/Range");
  EXPECT_EQ(store.Remove("/").error().text, "100: Key not found (/) [8]");
  EXPECT_EQ(Decoded(caller.sent.back()),
            "success {\n  request_delete_range {\n    key: \"/\"\n    range_end: \"0\"\n"
            "    prev_kv: true\n  }\n}\n");
}

TEST(GrpcApi, BatchesShrinkToTheServersTxnLimit) {
  std::vector<std::string> applied;
  FakeCaller caller([&applied](const Sent& s) -> common::Result<GrpcReply> {
    const std::string request = Decoded(s);
    std::vector<std::string> keys;
    for (std::size_t at = request.find("key: \""); at != std::string::npos;
         at = request.find("key: \"", at + 1)) {
      keys.push_back(request.substr(at + 6, request.find('"', at + 6) - at - 6));
    }
    if (keys.size() > 3) return Refused(3, std::string(kTooManyOps));
    applied.insert(applied.end(), keys.begin(), keys.end());
    return Ok(TxnOk(5));
  });
  V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}), {.max_txn_ops = 16});
  std::vector<KeyValue> items;
  for (int i = 0; i < 10; ++i) items.push_back({"/t/" + std::to_string(i), "v"});
  ASSERT_TRUE(store.PutMany(items));
  EXPECT_EQ(store.BatchLimit(), 2u);  // 16, 8, 4, then 2: a limit of 3 takes batches of 2
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("/t/" + std::to_string(i));
  EXPECT_EQ(applied, expected);
}

// A txn as etcd 3.4 sizes it: its compares, success ops and failure ops are each held against
// --max-txn-ops on their own.
std::size_t LongestList(const std::string& decoded) {
  std::size_t longest = 0;
  for (const std::string_view list : {"compare {\n", "success {\n", "failure {\n"}) {
    std::size_t n = decoded.starts_with(list) ? 1 : 0;
    for (std::size_t at = decoded.find("\n" + std::string(list)); at != std::string::npos;
         at = decoded.find("\n" + std::string(list), at + 1)) {
      ++n;
    }
    longest = std::max(longest, n);
  }
  return longest;
}

// Under a tree guard a full guarded batch carries the guard's compares and counts beside its
// writes: BatchLimit leaves room for them, so etcd's default limit takes every batch of an
// apply of 300 keys in its first txn; a server with a lower limit refuses one batch, and the
// limit it teaches fits every later one exactly.
TEST(GrpcApi, GuardedBatchesOfTheLimitFitTheServersLimitBesideTheTreeGuard) {
  const struct {
    std::size_t server_limit;
    std::string tree;
    std::size_t first_batch, later_batch, refused;
  } cases[] = {
      {128, "/t", 126, 126, 0},
      {128, "/", 127, 127, 0},  // the root's guard is its range alone
      {64, "/t", 126, 62, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree + " at " + std::to_string(c.server_limit));
    std::vector<std::size_t> longest;  // per txn sent
    std::size_t refused = 0;
    FakeCaller caller([&](const Sent& s) -> common::Result<GrpcReply> {
      longest.push_back(LongestList(Decoded(s)));
      if (longest.back() > c.server_limit) {
        ++refused;
        return Refused(3, std::string(kTooManyOps));
      }
      return Ok(TxnOk(10));
    });
    V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}));
    std::vector<GuardedWrite> writes;
    for (int i = 0; i < 300; ++i) writes.push_back({.key = "/t/k" + std::to_string(1000 + i)});
    ASSERT_TRUE(store.GuardTree(TreeGuard{.key = c.tree, .revision = 9}));
    EXPECT_EQ(store.BatchLimit(), c.first_batch);
    std::size_t done = 0;
    if (c.refused > 0) {
      const common::Result<void> too_many =
          store.WriteGuarded(std::span(writes).first(c.first_batch));
      ASSERT_FALSE(too_many);
      EXPECT_EQ(too_many.error().kind, common::ErrorKind::kTooLarge);
    }
    EXPECT_EQ(store.BatchLimit(), c.later_batch);
    while (done < writes.size()) {
      const std::size_t size = std::min(store.BatchLimit(), writes.size() - done);
      const common::Result<void> written =
          store.WriteGuarded(std::span(writes).subspan(done, size));
      ASSERT_TRUE(written) << written.error().text;
      done += size;
    }
    EXPECT_EQ(refused, c.refused);
    const std::size_t batches = (300 + c.later_batch - 1) / c.later_batch;
    ASSERT_EQ(longest.size(), batches + c.refused);
    // Every txn but the last is as long as the limit allows: no batch is smaller than it needs.
    for (std::size_t i = c.refused; i + 1 < longest.size(); ++i) {
      EXPECT_EQ(longest[i], c.server_limit);
    }
    ASSERT_TRUE(store.GuardTree(std::nullopt));
    EXPECT_EQ(store.BatchLimit(), c.later_batch + (c.tree == "/" ? 1 : 2));
  }
}

TEST(GrpcApi, RefusalsInTheGatewaysWords) {
  const struct {
    common::Result<GrpcReply> reply;
    std::string text;
    common::ErrorKind kind;
  } cases[] = {
      // Without credentials a refusal for want of a user says how to give them.
      {Refused(7, "etcdserver: permission denied"),
       "etcdserver: permission denied\n" + std::string(cluster::kAuthenticationHint),
       common::ErrorKind::kPermission},
      {Refused(3, "etcdserver: too many operations in txn request"),
       "etcdserver: too many operations in txn request", common::ErrorKind::kTooLarge},
      {Refused(3, "etcdserver: request is too large"), "etcdserver: request is too large",
       common::ErrorKind::kTooLarge},
      {Refused(11, "etcdserver: mvcc: required revision has been compacted"),
       "etcdserver: mvcc: required revision has been compacted", common::ErrorKind::kOther},
      {Refused(3, "etcdserver: user name is empty"),
       "etcdserver: user name is empty\n" + std::string(cluster::kAuthenticationHint),
       common::ErrorKind::kPermission},
      {Refused(3, ""), "v3 gRPC error code 3 (INVALID_ARGUMENT)", common::ErrorKind::kOther},
      {Refused(14, ""), "v3 gRPC error code 14 (UNAVAILABLE)", common::ErrorKind::kUnavailable},
      {Refused(42, ""), "v3 gRPC error code 42 (unknown status)", common::ErrorKind::kOther},
      {common::Fail("cluster unavailable", common::ErrorKind::kUnavailable), "cluster unavailable",
       common::ErrorKind::kUnavailable},
      // A write's reply that cannot be read is read back; the read-back's reply (the same bytes)
      // cannot be read either, so the outcome stays unknown.
      {Ok("\x0A\x05"), "v3 gRPC reply to /etcdserverpb.KV/Put is malformed",
       common::ErrorKind::kUnknownOutcome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeCaller caller([&c](const Sent&) { return c.reply; });
    V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}));
    const common::Result<void> put = store.Put("/x", "1");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text, c.text);
    EXPECT_EQ(put.error().kind, c.kind);
    // No credentials: nothing to renew; an unknown outcome was read back once.
    EXPECT_EQ(caller.sent.size(), c.kind == common::ErrorKind::kUnknownOutcome ? 2u : 1u);
  }
}

// With a client certificate and no user, etcd takes the certificate's CN as the user: a refusal
// says so, whether the CN names a user without the grant or the certificate has no CN.
TEST(GrpcApi, ARefusalOfACertificatesUserSaysWhereTheUserComesFrom) {
  const struct {
    common::Result<GrpcReply> reply;
    std::string text;
  } cases[] = {
      {Refused(7, "etcdserver: permission denied"),
       "etcdserver: permission denied\n" + std::string(cluster::kCertificateUserHint)},
      // No token while authentication is on is no matter of the certificate.
      {Refused(3, "etcdserver: user name is empty"),
       "etcdserver: user name is empty\n" + std::string(cluster::kAuthenticationHint)},
      {Refused(3, "etcdserver: request is too large"), "etcdserver: request is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeCaller caller([&c](const Sent&) { return c.reply; });
    GrpcApiOptions options;
    options.client_certificate = true;
    V3Store store(std::make_unique<GrpcApi>(caller, options));
    const common::Result<void> put = store.Put("/x", "1");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text, c.text);
  }
}

GrpcApiOptions WithCredentials(std::string user, std::string password) {
  GrpcApiOptions options;
  options.credentials = [user, password] {
    return std::optional<cluster::Credentials>(cluster::Credentials{user, password});
  };
  return options;
}

std::string TokenReply(std::string_view token) {
  return Encode(AuthenticateResponse{.header = {.revision = 1}, .token = token});
}

TEST(GrpcApi, TokensAreFetchedOnceAndRenewedOnce) {
  int tokens = 0;
  FakeCaller caller([&tokens](const Sent& s) -> common::Result<GrpcReply> {
    if (s.method == kGrpcAuthenticate) return Ok(TokenReply("tok" + std::to_string(++tokens)));
    // The first token expires after two calls; the second is refused at once for "/bad".
    if (s.Token() == "tok1" && s.request.find("third") != std::string::npos) {
      return Refused(16, "etcdserver: invalid auth token");
    }
    if (s.request.find("/bad") != std::string::npos) {
      return Refused(16, "etcdserver: invalid auth token");
    }
    return Ok(PutOk(3));
  });
  V3Store store(std::make_unique<GrpcApi>(caller, WithCredentials("root", "p\"w")));
  ASSERT_TRUE(store.Put("/first", "1"));
  ASSERT_TRUE(store.Put("/second", "1"));
  ASSERT_TRUE(store.Put("/third", "1"));
  ASSERT_EQ(caller.sent.size(), 6u);
  EXPECT_EQ(caller.sent[0].method, "/etcdserverpb.Auth/Authenticate");
  EXPECT_EQ(Decoded(caller.sent[0]), "name: \"root\"\npassword: \"p\\\"w\"\n");
  EXPECT_TRUE(caller.sent[0].metadata.empty());
  EXPECT_EQ(caller.sent[1].Token(), "tok1");
  EXPECT_EQ(caller.sent[2].Token(), "tok1");
  EXPECT_EQ(caller.sent[3].Token(), "tok1");  // refused: the token expired
  EXPECT_EQ(caller.sent[4].method, "/etcdserverpb.Auth/Authenticate");
  EXPECT_EQ(caller.sent[5].Token(), "tok2");

  // A renewed token refused again ends the call: one renewal, no loop.
  const common::Result<void> bad = store.Put("/bad", "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "etcdserver: invalid auth token");
  EXPECT_EQ(bad.error().kind, common::ErrorKind::kPermission);
  EXPECT_EQ(caller.sent.size(), 9u);
}

TEST(GrpcApi, AuthenticationOffOrRefused) {
  FakeCaller off([](const Sent& s) -> common::Result<GrpcReply> {
    if (s.method == kGrpcAuthenticate) {
      return Refused(9, "etcdserver: authentication is not enabled");
    }
    return Ok(PutOk(3));
  });
  V3Store open(std::make_unique<GrpcApi>(off, WithCredentials("root", "pw")));
  ASSERT_TRUE(open.Put("/a", "1"));
  ASSERT_TRUE(open.Put("/b", "1"));
  ASSERT_EQ(off.sent.size(), 3u);  // asked once; nothing extra sent after
  EXPECT_TRUE(off.sent[1].metadata.empty());
  EXPECT_TRUE(off.sent[2].metadata.empty());

  FakeCaller refusing([](const Sent&) -> common::Result<GrpcReply> {
    return Refused(3, "etcdserver: authentication failed, invalid user ID or password");
  });
  V3Store refused(std::make_unique<GrpcApi>(refusing, WithCredentials("root", "bad")));
  const common::Result<void> put = refused.Put("/a", "1");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text,
            "authentication as user \"root\" failed: etcdserver: authentication failed, invalid "
            "user ID or password");
  EXPECT_EQ(put.error().kind, common::ErrorKind::kPermission);
  EXPECT_EQ(refusing.sent.size(), 1u);

  FakeCaller tokenless([](const Sent&) -> common::Result<GrpcReply> { return Ok(TokenReply("")); });
  V3Store empty(std::make_unique<GrpcApi>(tokenless, WithCredentials("root", "pw")));
  EXPECT_EQ(empty.Put("/a", "1").error().text,
            "v3 gRPC reply to /etcdserverpb.Auth/Authenticate is malformed");
}

TEST(GrpcApi, ATwinHasItsOwnCallerAndTheTokensHeld) {
  FakeCaller first([](const Sent& s) -> common::Result<GrpcReply> {
    return Ok(s.method == kGrpcAuthenticate ? TokenReply("tok") : TxnOk(4));
  });
  FakeCaller* second = nullptr;
  GrpcApiOptions options = WithCredentials("root", "pw");
  options.new_caller = [&second] {
    auto caller = std::make_unique<FakeCaller>(
        [](const Sent&) -> common::Result<GrpcReply> { return Ok(TxnOk(5)); });
    second = caller.get();
    return caller;
  };
  V3Store store(std::make_unique<GrpcApi>(first, std::move(options)), {.max_txn_ops = 4});
  ASSERT_TRUE(store.PutMany(std::vector<KeyValue>{{"/a", "1"}}));
  const std::unique_ptr<Store> twin = store.Twin();
  ASSERT_TRUE(twin);
  ASSERT_TRUE(twin->PutMany(std::vector<KeyValue>{{"/b", "2"}}));
  EXPECT_EQ(twin->BatchLimit(), 4u);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->sent.size(), 1u);
  EXPECT_EQ(second->sent[0].Token(), "tok");
  EXPECT_EQ(first.sent.size(), 2u);

  FakeCaller lone([](const Sent&) -> common::Result<GrpcReply> { return Ok(TxnOk(1)); });
  V3Store alone(std::make_unique<GrpcApi>(lone, GrpcApiOptions{}));
  EXPECT_EQ(alone.Twin(), nullptr);
}

// The watch: one create_request for the whole key space, with the token, renewed when the
// stream is refused before its first message; records handed on until the taker is done; a
// message that is no WatchResponse ends it with an error.
TEST(GrpcApi, WatchesTheWholeKeySpaceOverAStream) {
  int tokens = 0;
  FakeCaller caller([&tokens](const Sent& s) -> common::Result<GrpcReply> {
    if (s.method == kGrpcAuthenticate) return Ok(TokenReply("tok" + std::to_string(++tokens)));
    if (s.Token() == "tok1") return Refused(16, "etcdserver: invalid auth token");
    return Ok("");
  });
  const KeyValueView a{.key = "/a", .value = "1", .mod_revision = 7};
  caller.stream = {Encode(WatchResponse{.created = true}),
                   Encode(WatchResponse{.header = {.revision = 9},
                                        .events = {{.kv = a},
                                                   {.type = Event::Type::kDelete,
                                                    .kv = {.key = "/b", .mod_revision = 8}}}}),
                   Encode(WatchResponse{.events = {{.kv = {.key = "/not-wanted"}}}})};
  GrpcApi api(caller, WithCredentials("root", "pw"));
  std::vector<std::string> seen;
  ASSERT_TRUE(api.WatchRange(Everything(7), [&seen](const WatchReply& reply) {
    for (const WatchEvent& event : reply.events) {
      seen.push_back(std::to_string(event.kv.mod_revision) + (event.deleted ? " -" : " +") +
                     event.kv.key + "=" + event.kv.value + " @" + std::to_string(reply.revision));
    }
    return !reply.events.empty();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"7 +/a=1 @9", "8 -/b= @9"}));
  ASSERT_EQ(caller.sent.size(), 4u);  // authenticate, refused, authenticate, the watch
  EXPECT_EQ(caller.sent[3].method, kGrpcWatch);
  EXPECT_EQ(caller.sent[3].Token(), "tok2");
  EXPECT_EQ(Decoded(caller.sent[3]),
            "create_request {\n  key: \"\\000\"\n  range_end: \"\\000\"\n  start_revision: 7\n}\n");

  caller.stream = {"\xff"};
  const common::Result<void> broken =
      api.WatchRange(Everything(1), [](const WatchReply&) { return false; });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "v3 gRPC reply to /etcdserverpb.Watch/Watch is malformed");
}

// Later pages are read at the first page's revision, so together they hold no more keys than
// the first page counted: a server that ignores the revision and brings fresh keys on every
// page is refused before any key of the page that breaks the count is used.
TEST(GrpcApi, PagesMayNotBringMoreKeysThanTheFirstPageCounted) {
  int pages = 0;
  FakeCaller caller([&pages](const Sent& s) -> common::Result<GrpcReply> {
    const std::string request = Decoded(s);
    if (!request.starts_with("key: \"/a/")) return Ok(Encode(Page(10, {})));
    const std::string n = std::to_string(2 * pages++);
    return Ok(Encode(Page(10, {{.key = "/a/" + n}, {.key = "/a/" + n + "x"}}, true, 3)));
  });
  V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}), {.page_size = 2});
  std::vector<std::string> seen;
  const common::Result<void> read =
      store.Read("/a", [&seen](const Entry& e) -> common::Result<void> {
        seen.emplace_back(e.key);
        return {};
      });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text,
            "v3 range reply brings more keys than the range held at revision 10 (3)");
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/0", "/a/0x"}));
  EXPECT_EQ(pages, 2);
}

// history over a watch whose events' revisions must rise from one record to the next: a
// stream that repeats a revision or goes back ends with an error, so even a server that never
// reaches the newest revision cannot keep history reading for ever. Each change reaches the
// caller as it comes, after the span.
TEST(GrpcApi, HistoryTakesAWatchOnlyWhileItsRevisionsRise) {
  const auto put = [](std::int64_t revision, std::string_view key) {
    return Event{.kv = {.key = key, .value = "v", .mod_revision = revision}};
  };
  const auto records = [](std::vector<std::vector<Event>> batches) {
    std::vector<std::string> stream = {Encode(WatchResponse{.created = true})};
    for (auto& events : batches) stream.push_back(Encode(WatchResponse{.events = events}));
    return stream;
  };
  const struct {
    std::string name;
    std::vector<std::string> stream;
    std::string outcome;
  } cases[] = {
      {"rising", records({{put(3, "/t/a")}, {put(5, "/t/b"), put(5, "/t/c")}, {put(10, "/t/a")}}),
       "1..10;3 + /t/a;5 + /t/b;5 + /t/c;10 ~ /t/a;"},
      {"the same revision again", records({{put(3, "/t/a")}, {put(3, "/t/b")}}),
       "1..10;3 + /t/a;v3 watch reply holds revision 3 after revision 3"},
      {"back within a record", records({{put(5, "/t/a"), put(4, "/t/b")}}),
       "1..10;5 + /t/a;v3 watch reply holds revision 4 after revision 5"},
      {"below the start", records({{put(1, "/t/a")}}),
       "1..10;v3 watch reply holds revision 1 after revision 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree at the newest revision: where every stream would have led.
    FakeCaller caller([](const Sent& s) -> common::Result<GrpcReply> {
      const std::string request = Decoded(s);
      if (!request.starts_with("key: \"/t/\"") || !request.contains("revision: 10\n")) {
        return Ok(Encode(Page(10, {})));
      }
      return Ok(Encode(Page(10, {{.key = "/t/a", .mod_revision = 10},
                                 {.key = "/t/b", .mod_revision = 5},
                                 {.key = "/t/c", .mod_revision = 5}})));
    });
    caller.stream = c.stream;
    V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}));
    std::string outcome;
    const common::Result<RevisionSpan> span = store.Changes(
        "/t", 0,
        [&](const RevisionSpan& s) -> common::Result<void> {
          outcome += std::to_string(s.oldest) + ".." + std::to_string(s.newest) + ";";
          return {};
        },
        [&](const Change& change) -> common::Result<void> {
          const char sign = change.kind == Change::Kind::kAdd ? '+' : '~';
          outcome +=
              std::to_string(change.revision) + " " + sign + " " + std::string(change.key) + ";";
          return {};
        });
    if (!span) outcome += span.error().text;
    EXPECT_EQ(outcome, c.outcome);
  }
}

// history over a watch of the tree's range: the watch ends with the record that brings the
// tree its changes build to the tree at the newest revision (by a removal too), that whole
// record taken (a key made and removed again after the last lasting change comes in it), and
// nothing after it read. Keys beside the tree ("/t.x") are in the watch's range and passed over.
TEST(GrpcApi, HistoryEndsWithTheRecordThatBringsTheTreeToTheNewestOne) {
  const auto put = [](std::int64_t revision, std::string_view key) {
    return Event{.kv = {.key = key, .value = "v", .mod_revision = revision}};
  };
  const auto del = [](std::int64_t revision, std::string_view key) {
    return Event{.type = Event::Type::kDelete, .kv = {.key = key, .mod_revision = revision}};
  };
  const struct {
    std::string name;
    std::vector<KeyValueView> newest;  // the tree at revision 10
    std::vector<std::vector<Event>> records;
    std::string outcome;
  } cases[] = {
      {"a pair made and removed after the last change",
       {{.key = "/t/a", .mod_revision = 3}},
       {{put(3, "/t/a"), put(4, "/t.x"), put(5, "/t/x"), del(6, "/t/x")}, {put(7, "/t/late")}},
       "3 + /t/a;5 + /t/x;6 - /t/x;"},
      {"the last change a removal",
       {{.key = "/t/b", .mod_revision = 2}},
       {{put(2, "/t/b"), put(3, "/t/a")}, {del(4, "/t/a")}, {put(7, "/t/late")}},
       "2 + /t/b;3 + /t/a;4 - /t/a;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaller caller([&c](const Sent& s) -> common::Result<GrpcReply> {
      const std::string request = Decoded(s);
      const bool newest = request.starts_with("key: \"/t/\"") && request.contains("revision: 10\n");
      return Ok(Encode(Page(10, newest ? c.newest : std::vector<KeyValueView>{})));
    });
    caller.stream = {Encode(WatchResponse{.created = true})};
    for (const auto& events : c.records)
      caller.stream.push_back(Encode(WatchResponse{.events = events}));
    V3Store store(std::make_unique<GrpcApi>(caller, GrpcApiOptions{}));
    std::string outcome;
    const common::Result<RevisionSpan> span = store.Changes(
        "/t", 0, [](const RevisionSpan&) { return common::Result<void>{}; },
        [&](const Change& change) -> common::Result<void> {
          const char sign = change.kind == Change::Kind::kAdd      ? '+'
                            : change.kind == Change::Kind::kRemove ? '-'
                                                                   : '~';
          outcome +=
              std::to_string(change.revision) + " " + sign + " " + std::string(change.key) + ";";
          return {};
        });
    ASSERT_TRUE(span) << span.error().text;
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
