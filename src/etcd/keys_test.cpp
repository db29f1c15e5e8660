/*
 * Checks how key requests are built and how replies are decoded, first function by function and
 * then over HTTP. The KeyUrl and DecodeReply tests pass literal input straight to the functions,
 * largely from tables with one row per case. The KeysOverHttp tests send Set and Get through a
 * Client to a fake server, then compare the requests it recorded with the expected wire form.
 * Error texts are compared in full, so rewording a message breaks a test.
 */
#include "etcd/keys.h"

#include <gtest/gtest.h>

#include "testkit/fake_server.h"

namespace cfgctl::etcd {
namespace {

using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

HttpResponse MakeReply(int status, std::string body, std::vector<Header> headers = {}) {
  return HttpResponse{status, std::move(headers), std::move(body)};
}

// One text stands for bad syntax, a wrong type, a number out of range, an impossible date and
// excessive nesting, so a row expecting it cannot tell which check refused the reply.
constexpr std::string_view kInvalidJson =
    "client: response is invalid json. The endpoint is probably not valid etcd cluster endpoint.";

std::string Repeat(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

TEST(KeyUrl, JoinsNormalisesAndEscapes) {
  // Prefix and key are joined before the path is cleaned: `a//b/./c` gives `/v2/keys/a/b/c`. A
  // trailing slash survives, but an empty key adds none. Escaping works on bytes, so C3 A9 becomes
  // `%C3%A9`. The endpoint's query comes out sorted by name and its fragment is dropped.
  const struct {
    std::string endpoint, key, request_uri;
  } cases[] = {
      {"http://h:1", "foo", "/v2/keys/foo"},
      {"http://h:1", "/a/b/", "/v2/keys/a/b/"},
      {"http://h:1", "", "/v2/keys"},
      {"http://h:1", "a//b/./c", "/v2/keys/a/b/c"},
      {"http://h:1", "a/../b", "/v2/keys/b"},
      {"http://h:1", "../../x", "/x"},
      {"http://h:1", "a b?c#d%", "/v2/keys/a%20b%3Fc%23d%25"},
      {"http://h:1", "/\xC3\xA9", "/v2/keys/%C3%A9"},
      {"http://h:1", "///shop//config/", "/v2/keys/shop/config/"},
      {"http://h:1/etcd", "foo", "/etcd/v2/keys/foo"},
      {"http://h:1/?b=2&a=1#frag", "foo", "/v2/keys/foo?a=1&b=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.key);
    const Result<Url> endpoint = ParseUrl(c.endpoint);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(RequestUri(KeyUrl(*endpoint, kDefaultPrefix, c.key, {})), c.request_uri);
  }
  // `recursive` is added, the endpoint's `sorted=x` gives way to `sorted=false`, and `z=1` is
  // kept.
  const Url with_query = KeyUrl(*ParseUrl("http://h/?sorted=x&z=1"), kDefaultPrefix, "k",
                                {{"recursive", {"true"}}, {"sorted", {"false"}}});
  EXPECT_EQ(RequestUri(with_query), "/v2/keys/k?recursive=true&sorted=false&z=1");
}

TEST(DecodeReply, SuccessReplies) {
  // Node has no field for the indexes, `ttl` or `expiration`, yet the failure table shows that bad
  // ones refuse the reply, so they must be well formed here. `ttl` may be negative; the indexes
  // may not.
  const Result<Response> full =
      DecodeReply(MakeReply(201,
                            R"({"action":"get","node":{"key":"/d","dir":true,"nodes":[
           {"key":"/d/b","value":"2","modifiedIndex":5,"createdIndex":5},
           null,
           {"key":"/d/a","dir":true,"nodes":[{"key":"/d/a/x","value":"\u00e9\u0026","ttl":-1,
             "expiration":"2026-12-14T05:45:35.123456789Z"}]}]},
         "prevNode":{"key":"/d","dir":true},"unknown":[1,{"x":2}]})",
                            {{"X-Etcd-Index", "42"}, {"X-Etcd-Cluster-Id", "cafe"}}));
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->action, "get");
  EXPECT_EQ(full->index, 42u);
  EXPECT_EQ(full->cluster_id, "cafe");
  ASSERT_TRUE(full->node);
  ASSERT_TRUE(full->prevNode);
  const Node& root = *full->node;
  EXPECT_TRUE(root.dir);
  ASSERT_EQ(root.nodes.size(), 2u);  // the null child stands for no node
  EXPECT_EQ(root.nodes[0].key, "/d/b");
  EXPECT_EQ(root.nodes[0].value, "2");
  EXPECT_EQ(root.nodes[1].key, "/d/a");
  ASSERT_EQ(root.nodes[1].nodes.size(), 1u);
  EXPECT_EQ(root.nodes[1].nodes[0].value, "\xC3\xA9&");

  const Result<Response> leap_day =
      DecodeReply(MakeReply(200, R"({"node":{"expiration":"2024-02-29T23:59:59-07:00"}})"));
  EXPECT_TRUE(leap_day);

  // Keys may be 10000 levels deep: each level nests a node and its "nodes" array.
  const std::string deep = R"({"node":)" + Repeat(R"({"dir":true,"nodes":[)", 10000) +
                           R"({"key":"/leaf","value":"v"})" + Repeat("]}", 10000) + "}";
  // The 10000 directories open 20000 levels of JSON, and the outer object and the leaf make it
  // 20002, which must be accepted. The failure table expects 20031 levels to be refused, so a
  // nesting limit has to lie between the two.
  const Result<Response> deep_reply = DecodeReply(MakeReply(200, deep));
  ASSERT_TRUE(deep_reply) << deep_reply.error().text;
  // The walk needs a child in each directory, since `front()` on an empty span is undefined. The
  // leaf has no `dir`, and the default of false ends the loop.
  const Node* node = &*deep_reply->node;
  while (node->dir) node = &node->nodes.front();
  EXPECT_EQ(node->value, "v");

  const Result<Response> no_node = DecodeReply(MakeReply(200, R"({"action":"get"})"));
  ASSERT_TRUE(no_node);
  EXPECT_FALSE(no_node->node);
  const Result<Response> null_node = DecodeReply(MakeReply(200, R"({"node":null})"));
  ASSERT_TRUE(null_node);
  EXPECT_FALSE(null_node->node);
  // Member names in a node match by exact case, so `Key` is skipped as unknown and the key stays
  // empty. Error replies are looser and accept `ERRORCODE` for `errorCode`.
  const Result<Response> wrong_case =
      DecodeReply(MakeReply(200, R"({"node":{"Key":"/a","value":"v"}})"));
  ASSERT_TRUE(wrong_case);
  EXPECT_EQ(wrong_case->node->key, "");
  const Result<Response> last_wins =
      DecodeReply(MakeReply(200, R"({"node":{"key":"/a","key":"/b"}})"));
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(last_wins->node->key, "/b");
  // FF can never occur in UTF-8; it is replaced by U+FFFD, encoded as EF BF BD, and the reply
  // still decodes.
  const Result<Response> bad_utf8 =
      DecodeReply(MakeReply(200, "{\"node\":{\"value\":\"a\xFFz\"}}"));
  ASSERT_TRUE(bad_utf8);
  EXPECT_EQ(bad_utf8->node->value, "a\xEF\xBF\xBDz");
}

TEST(DecodeReply, FailuresAndTheirTexts) {
  // The status decides how a body is read. An empty one has its own message for 200 and 201 but
  // counts as invalid JSON for 204 and 400. Error replies become `code: message (cause) [index]`,
  // and missing members read as zero or empty, so `null` gives `0:  () [0]`. The `ttl` row holds
  // 2^64 - 1, too large for a signed 64-bit number.
  const struct {
    int status;
    std::string body;
    std::vector<Header> headers;
    std::string error;
  } cases[] = {
      {200, "", {}, "client: response body is empty"},
      {201, "", {}, "client: response body is empty"},
      {204, "", {}, std::string(kInvalidJson)},
      {200, "not json", {}, std::string(kInvalidJson)},
      {200, "{} {}", {}, std::string(kInvalidJson)},
      {200, "[1]", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"key":1}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"dir":"yes"}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"nodes":{}}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"createdIndex":-1}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"modifiedIndex":1.5}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"ttl":18446744073709551615}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"expiration":"tomorrow"}})", {}, std::string(kInvalidJson)},
      {200, R"({"node":{"expiration":"2023-02-29T00:00:00Z"}})", {}, std::string(kInvalidJson)},
      {200,
       R"({"node":{"expiration":"2024-04-31T00:00:00+01:00"}})",
       {},
       std::string(kInvalidJson)},
      {200, R"({"action":5})", {}, std::string(kInvalidJson)},
      {200, "{}", {{"X-Etcd-Index", "12x"}}, "strconv.ParseUint: parsing \"12x\": invalid syntax"},
      {200, "{}", {{"X-Etcd-Index", "-1"}}, "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {200,
       "{}",
       {{"X-Etcd-Index", "99999999999999999999"}},
       "strconv.ParseUint: parsing \"99999999999999999999\": value out of range"},
      {404,
       R"({"errorCode":100,"message":"Key not found","cause":"/a","index":7})",
       {},
       "100: Key not found (/a) [7]"},
      {403,
       R"({"ERRORCODE":102,"Message":"Not a file","CAUSE":"/d","Index":3,"x":[]})",
       {},
       "102: Not a file (/d) [3]"},
      {404, "null", {}, "0:  () [0]"},
      {400, "", {}, std::string(kInvalidJson)},
      {400, R"({"errorCode":"100"})", {}, std::string(kInvalidJson)},
      {400, R"({"index":-2})", {}, std::string(kInvalidJson)},
      {400, R"("text")", {}, std::string(kInvalidJson)},
      // Nesting past what 10000-level keys need, in nodes and in a field nobody reads.
      {200,
       R"({"node":)" + Repeat(R"({"dir":true,"nodes":[)", 10020) + Repeat("]}", 10020) + "}",
       {},
       std::string(kInvalidJson)},
      {200,
       R"({"x":)" + Repeat("[", 20030) + Repeat("]", 20030) + "}",
       {},
       std::string(kInvalidJson)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const Result<Response> r = DecodeReply(MakeReply(c.status, c.body, c.headers));
    // Must stop the test here, because a result that holds a value has no error to read below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
}

// GoogleTest builds a new fixture for each test, so each has its own server and can index the
// recorded requests from zero.
class KeysOverHttp : public ::testing::Test {
 protected:
  KeysOverHttp()
      : server_([](const RecordedRequest&) {
          // Gets receive this reply too; it only has to decode, as the tests check the requests
          // and not the returned node.
          return Reply::Json(201, R"({"action":"set","node":{"key":"/a","value":"x"}})");
        }) {}

  std::unique_ptr<Client> NewClient() {
    return std::move(*Client::New({.endpoints = {server_.BaseUrl()}}, 1));
  }

  FakeServer server_;
};

TEST_F(KeysOverHttp, SetRequestOnTheWire) {
  auto client = NewClient();
  ASSERT_TRUE(Set(KeysAPI{client.get()}, "a", "a b&c"));
  ASSERT_TRUE(Set(KeysAPI{client.get()}, "/e", ""));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/v2/keys/a");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The length counts the encoded form: 6 bytes for `value=` and 7 for `a+b%26c`, not the 5 bytes
  // of the value passed in.
  EXPECT_EQ(requests[0].Header("Content-Length"), "13");
  EXPECT_EQ(requests[0].body, "value=a+b%26c");
  EXPECT_EQ(requests[0].Header("Host"), server_.Address());
  EXPECT_EQ(requests[0].reads, 1);
  EXPECT_EQ(requests[1].body, "value=");
  EXPECT_EQ(requests[1].Header("Content-Length"), "6");
  // The second request has to travel on the first one's connection, so the client must keep it
  // open between calls.
  EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST_F(KeysOverHttp, GetRequestOnTheWire) {
  auto client = NewClient();
  ASSERT_TRUE(Get(KeysAPI{client.get()}, "/prod/config", {.recursive = true}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Options left at false are still written out, and the parameters appear in name order.
  EXPECT_EQ(requests[0].target, "/v2/keys/prod/config?quorum=false&recursive=true&sorted=false");
  EXPECT_EQ(requests[0].Header("Content-Length"), "");
  EXPECT_EQ(requests[0].Header("Content-Type"), "");
  EXPECT_EQ(requests[0].body, "");
}

}  // namespace
}  // namespace cfgctl::etcd
