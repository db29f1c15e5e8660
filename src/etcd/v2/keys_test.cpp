// Tests of the keys view: request URLs and what goes on the wire, against the fake server and a
// real etcd.

#include "etcd/v2/keys.h"

#include <gtest/gtest.h>

#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"

namespace cfgctl::etcd::v2 {
namespace {

using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

// The expected text is what is left after the prefix and key are joined, dot segments resolved and
// reserved bytes escaped. The dots are resolved over the joined path, so "../../x" under
// "/v2/keys" drops both "keys" and "v2" and gives "/x". A trailing slash survives, while an empty
// key adds none.
TEST(KeyUrl, JoinsNormalisesAndEscapes) {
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
    const common::Result<http::Url> endpoint = http::ParseUrl(c.endpoint);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(http::RequestUri(http::KeyUrl(*endpoint, kDefaultPrefix, c.key, {})), c.request_uri);
  }
  // A parameter given by the caller replaces the endpoint's own of the same name: sorted=x gives
  // way to sorted=false, while z=1 is kept. The result is ordered by name.
  const http::Url with_query =
      http::KeyUrl(*http::ParseUrl("http://h/?sorted=x&z=1"), kDefaultPrefix, "k",
                   {{"recursive", {"true"}}, {"sorted", {"false"}}});
  EXPECT_EQ(http::RequestUri(with_query), "/v2/keys/k?recursive=true&sorted=false&z=1");
}

class KeysOverHttp : public ::testing::Test {
 protected:
  KeysOverHttp()
      : server_([](const RecordedRequest&) {
          // One canned reply serves Set and Get alike, because decoding accepts status 200 or 201
          // and does not compare the action with the request.
          return Reply::Json(201, R"({"action":"set","node":{"key":"/a","value":"x"}})");
        }) {}

  std::unique_ptr<Client> NewClient() {
    return std::move(*Client::New({.endpoints = {server_.BaseUrl()}}, 1));
  }

  // GoogleTest builds a new fixture for each test, so the exact request counts below cover that
  // test's own calls only.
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
  // "value=" is 6 bytes and "a+b%26c" is 7. The length counts the escaped form, not the 5
  // characters passed in.
  EXPECT_EQ(requests[0].Header("Content-Length"), "13");
  EXPECT_EQ(requests[0].body, "value=a+b%26c");
  EXPECT_EQ(requests[0].Header("Host"), server_.Address());
  EXPECT_EQ(requests[0].reads, 1);
  // An empty value still sends its field name, so the body is 6 bytes long and not absent.
  EXPECT_EQ(requests[1].body, "value=");
  EXPECT_EQ(requests[1].Header("Content-Length"), "6");
  EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST_F(KeysOverHttp, GetRequestOnTheWire) {
  auto client = NewClient();
  ASSERT_TRUE(Get(KeysAPI{client.get()}, "/prod/config", {.recursive = true}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Options left at their default are sent as false instead of being omitted.
  EXPECT_EQ(requests[0].target, "/v2/keys/prod/config?quorum=false&recursive=true&sorted=false");
  EXPECT_EQ(requests[0].Header("Content-Length"), "");
  EXPECT_EQ(requests[0].Header("Content-Type"), "");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(KeysOverHttp, DeleteRequestOnTheWire) {
  // Replaces the fixture's reply before the request is made, so that node and prevNode are both
  // present to decode.
  server_.SetHandler([](const RecordedRequest&) {
    return Reply::Json(200, R"({"action":"delete","node":{"key":"/a b","dir":true},)"
                            R"("prevNode":{"key":"/a b","dir":true}})");
  });
  auto client = NewClient();
  const common::Result<Response> removed = Delete(KeysAPI{client.get()}, "/a b/");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(removed->action, "delete");
  // This key comes from the handler's JSON, not from the request. It is a view into storage held
  // by the response, so `removed` has to stay alive while it is read.
  EXPECT_EQ(removed->node->key, "/a b");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/v2/keys/a%20b/?recursive=true");
  EXPECT_EQ(requests[0].Header("Content-Length"), "");
  EXPECT_EQ(requests[0].Header("Content-Type"), "");
  EXPECT_EQ(requests[0].body, "");
}

// What a real member removes for each kind of key, and its error for a missing one.
TEST(KeysOnEtcd, DeleteRemovesAKeyOrAWholeTree) {
  testkit::EtcdCluster etcd;
  etcd.Write("/leaf", "1");
  etcd.Write("/tree/a", "2");
  etcd.Write("/tree/sub/b", "3");
  // "/tree2" begins with the same letters as "/tree" but is a separate directory, so it shows that
  // a recursive delete goes by whole path segments.
  etcd.Write("/tree2/c", "4");
  etcd.MakeDir("/empty");
  auto client = std::move(*Client::New({.endpoints = {"http://" + etcd.address()}}, 1));
  // The view holds a plain pointer, so `client` must outlive it.
  const KeysAPI api{client.get()};
  const struct {
    // `key` is what the caller passes and `node_key` is etcd's form of it, with a leading slash
    // and no trailing one: "tree" comes back as "/tree".
    std::string key, node_key;
    bool dir;
  } cases[] = {{"/leaf", "/leaf", false}, {"tree", "/tree", true}, {"/empty/", "/empty", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const common::Result<Response> removed = Delete(api, c.key);
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_EQ(removed->action, "delete");
    EXPECT_EQ(removed->node->key, c.node_key);
    EXPECT_EQ(removed->node->dir, c.dir);
    const common::Result<Response> gone = Get(api, c.key, {});
    ASSERT_FALSE(gone);
    // The text is built as code, message, cause, then index in brackets. Only the part before the
    // index is compared, since the index depends on the cluster's earlier writes.
    EXPECT_TRUE(gone.error().text.starts_with("100: Key not found (" + c.node_key + ") ["))
        << gone.error().text;
  }
  std::string value;
  EXPECT_TRUE(etcd.Read("/tree2/c", &value));
  EXPECT_EQ(value, "4");
  const common::Result<Response> missing = Delete(api, "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("100: Key not found (/nothing) ["))
      << missing.error().text;
}

}  // namespace
}  // namespace cfgctl::etcd::v2
