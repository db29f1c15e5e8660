// The v2 store over a scripted server: the requests it sends, the order it visits a reply in,
// and how it removes a tree.

#include "etcd/v2/store.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "testkit/fake_server.h"

namespace cfgctl::etcd::v2 {
namespace {

using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

// A directory reply whose children are deliberately out of key order, with an empty
// directory and an empty value.
constexpr std::string_view kTree = R"({"action":"get","node":{"key":"/t","dir":true,"nodes":[
  {"key":"/t/z","value":"last"},
  {"key":"/t/d","dir":true,"nodes":[{"key":"/t/d/b","value":"2"},{"key":"/t/d/a","value":""}]},
  {"key":"/t/empty","dir":true},
  {"key":"/t/a","value":"1"}]}})";

// Runs a V2Store with a real Client against a FakeServer. Members are built in the order declared,
// which the constructor needs: `client_` takes its URL from `server_`, and `store_` is given a raw
// pointer to the client. Destruction goes the other way, so `handler_` outlives the server that
// calls it.
class V2StoreTest : public ::testing::Test {
 protected:
  // The lambda looks up `handler_` at each request instead of copying it, so a test can swap the
  // reply halfway without a new server.
  V2StoreTest()
      : server_([this](const RecordedRequest& request) { return handler_(request); }),
        client_(std::move(*Client::New({.endpoints = {server_.BaseUrl()}}, 1))),
        store_(client_.get()) {}

  std::function<Reply(const RecordedRequest&)> handler_ = [](const RecordedRequest&) {
    return Reply::Json(200, kTree);
  };
  FakeServer server_;
  std::unique_ptr<Client> client_;
  V2Store store_;
};

std::vector<std::string> Visit(Store& store, std::string_view key, common::Error* error = nullptr) {
  std::vector<std::string> seen;
  common::Result<void> read = store.Read(key, [&seen](const Entry& entry) -> common::Result<void> {
    seen.push_back(std::string(entry.key) +
                   (entry.dir ? "/ (dir)" : "=" + std::string(entry.value)));
    return {};
  });
  if (!read && error != nullptr) *error = read.error();
  return seen;
}

// /t and /t/d have children, so they do not appear themselves; /t/d/b comes before /t/d/a because
// the reply lists them so. The key "t" is sent as /v2/keys/t, with the slash put in.
TEST_F(V2StoreTest, ReadVisitsLeavesAndEmptyDirectoriesInTheRepliesOrder) {
  EXPECT_EQ(Visit(store_, "t"), (std::vector<std::string>{"/t/z=last", "/t/d/b=2",
                                                          "/t/d/a=", "/t/empty/ (dir)", "/t/a=1"}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/keys/t?quorum=false&recursive=true&sorted=false");
}

TEST_F(V2StoreTest, ReadStopsAtTheVisitorsError) {
  int visits = 0;
  common::Result<void> read = store_.Read("/t", [&visits](const Entry&) -> common::Result<void> {
    if (++visits == 2) return common::Fail("stop here");
    return {};
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "stop here");
  EXPECT_EQ(visits, 2);
}

TEST_F(V2StoreTest, ReadErrors) {
  const struct {
    Reply reply;
    std::string error;
    common::ErrorKind kind;
  } cases[] = {
      {Reply::Json(404, R"({"errorCode":100,"message":"Key not found","cause":"/t","index":7})"),
       "100: Key not found (/t) [7]", common::ErrorKind::kNotFound},
      {Reply::Json(200, R"({"action":"get"})"), "",
       common::ErrorKind::kOther},  // no node: empty reason
      {Reply::Json(403,
                   R"({"errorCode":110,"message":"The request requires user authentication"})"),
       "110: The request requires user authentication () [0]", common::ErrorKind::kPermission},
      {Reply::Json(400, R"({"errorCode":104,"message":"Not a directory","cause":"/t/a"})"),
       "104: Not a directory (/t/a) [0]", common::ErrorKind::kNotDirectory},
      {Reply::Json(403, R"({"errorCode":102,"message":"Not a file","cause":"/t"})"),
       "102: Not a file (/t) [0]", common::ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    handler_ = [&c](const RecordedRequest&) { return c.reply; };
    common::Error error{"unset"};
    EXPECT_TRUE(Visit(store_, "/t", &error).empty());
    EXPECT_EQ(error.text, c.error);
    EXPECT_EQ(error.kind, c.kind);
  }
}

TEST_F(V2StoreTest, ReadOfTenThousandLevels) {
  // Directory keys are kept short (real ones repeat their parents' path), so that the reply
  // stays small; the walk only follows the nesting.
  std::string reply = R"({"action":"get","node":)";
  for (int i = 0; i < 10000; ++i) reply += R"({"key":"/d","dir":true,"nodes":[)";
  reply += R"({"key":"/d/leaf","value":"v"})";
  for (int i = 0; i < 10000; ++i) reply += "]}";
  reply += "}";
  handler_ = [&reply](const RecordedRequest&) { return Reply::Json(200, reply); };
  EXPECT_EQ(Visit(store_, "/d"), std::vector<std::string>{"/d/leaf=v"});
}

TEST(VisitNodes, TenThousandLevelsOnAOneMebibyteStack) {
  constexpr int kLevels = 10000;
  std::vector<Node> chain(kLevels + 1);
  chain[kLevels].key = "/leaf";
  chain[kLevels].value = "v";
  for (int i = kLevels - 1; i >= 0; --i) {
    chain[i].key = "/d";
    chain[i].dir = true;
    chain[i].nodes = std::span<const Node>(&chain[i + 1], 1);
  }
  struct Job {
    const Node* root;
    std::vector<std::string> seen;
  } job{&chain[0], {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{1} << 20), 0);
  pthread_t thread;
  auto walk = [](void* arg) -> void* {
    Job& j = *static_cast<Job*>(arg);
    (void)VisitNodes(*j.root, [&j](const Entry& entry) -> common::Result<void> {
      j.seen.emplace_back(std::string(entry.key) + "=" + std::string(entry.value));
      return {};
    });
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, walk, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.seen, std::vector<std::string>{"/leaf=v"});
}

TEST_F(V2StoreTest, PutSendsOneFormRequestPerKey) {
  handler_ = [](const RecordedRequest&) {
    return Reply::Json(201, R"({"action":"set","node":{"key":"/a","value":"x"}})");
  };
  const KeyValue items[] = {{"/a", "x y"}, {"b/c", "&"}};
  ASSERT_TRUE(store_.PutMany(items));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target + " " + requests[0].body,
            "PUT /v2/keys/a value=x+y");
  EXPECT_EQ(requests[1].method + " " + requests[1].target + " " + requests[1].body,
            "PUT /v2/keys/b/c value=%26");
  handler_ = [](const RecordedRequest&) {
    return Reply::Json(403, R"({"errorCode":102,"message":"Not a file","cause":"/a","index":3})");
  };
  const common::Result<void> put = store_.Put("/a", "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, "102: Not a file (/a) [3]");
}

TEST_F(V2StoreTest, RemoveListsTheTreeThenDeletesItRecursively) {
  handler_ = [](const RecordedRequest& request) {
    if (request.method == "GET") return Reply::Json(200, kTree);
    return Reply::Json(200, R"({"action":"delete","node":{"key":"/t","dir":true}})");
  };
  const common::Result<std::vector<std::string>> removed = store_.Remove("/t/");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, (std::vector<std::string>{"/t/z", "/t/d/b", "/t/d/a", "/t/a"}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/v2/keys/t/?recursive=true");
  EXPECT_EQ(requests[1].body, "");

  handler_ = [](const RecordedRequest&) {
    return Reply::Json(404,
                       R"({"errorCode":100,"message":"Key not found","cause":"/x","index":9})");
  };
  const common::Result<std::vector<std::string>> missing = store_.Remove("/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "100: Key not found (/x) [9]");
  EXPECT_EQ(server_.Requests().size(), 3u);  // nothing is deleted after a failed listing
}

TEST_F(V2StoreTest, DeleteRequestOnTheWire) {
  handler_ = [](const RecordedRequest&) {
    return Reply::Json(200, R"({"action":"delete","node":{"key":"/a/b","modifiedIndex":4}})");
  };
  const common::Result<Response> deleted = Delete(KeysAPI{client_.get()}, "a//b");
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_EQ(deleted->action, "delete");
  EXPECT_EQ(deleted->node->key, "/a/b");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Raw().substr(0, requests[0].Raw().find("\r\n")),
            "DELETE /v2/keys/a/b?recursive=true HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "");
}

}  // namespace
}  // namespace cfgctl::etcd::v2
