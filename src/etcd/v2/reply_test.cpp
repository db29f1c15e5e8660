// Tests of reply decoding: success and error replies, their exact error texts, deep replies on
// a small stack, and the text repairs (invalid UTF-8, lone surrogate escapes).

#include "etcd/v2/reply.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace cfgctl::etcd::v2 {
namespace {

http::HttpResponse MakeReply(int status, std::string body, std::vector<http::Header> headers = {}) {
  return http::HttpResponse{status, std::move(headers), std::move(body)};
}

// Repeats the decoder's text, whose constant sits in an unnamed namespace in reply.cpp and cannot
// be named here. The tests compare the whole text, so the two must change together.
constexpr std::string_view kInvalidJson =
    "client: response is invalid json. The endpoint is probably not valid etcd cluster endpoint.";

std::string Repeat(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Runs `work` on a new thread whose stack is `stack_bytes` long, and waits for it.
void RunWithStack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper only, and the calling test goes on. A caller must
  // therefore be able to tell that `work` never ran.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // `work` travels through the void* argument. The const cast away for that is put back before the
  // call.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  // `work` and the locals it captures by reference belong to the callers, so the thread must end
  // before this returns. The join also makes the thread's writes visible to the caller.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// The keys of a node tree, depth first in reply order, each followed by its value when it has
// one; directories end with "/".
std::string Keys(const Node& root) {
  std::string out;
  // The pointers lead into the reply's storage, so the Response must outlive the call. An explicit
  // stack keeps this walk, too, independent of the tree's depth.
  std::vector<const Node*> stack{&root};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    // A node that is not a directory gets its "=" even when the value is empty, as in "/c= ". A
    // directory's value is not shown.
    out += std::string(node->key) + (node->dir ? "/" : "=" + std::string(node->value)) + " ";
    // Children are pushed last to first so that the first is popped next: for /b, /a, /c the stack
    // receives /c, /a, /b, and /b with all below it is printed before /a.
    for (auto it = node->nodes.rbegin(); it != node->nodes.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

TEST(DecodeReply, SuccessReplies) {
  const common::Result<Response> full =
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

  const common::Result<Response> leap_day =
      DecodeReply(MakeReply(200, R"({"node":{"expiration":"2024-02-29T23:59:59-07:00"}})"));
  EXPECT_TRUE(leap_day);

  // Keys may be 10000 levels deep: each level nests a node and its "nodes" array.
  const std::string deep = R"({"node":)" + Repeat(R"({"dir":true,"nodes":[)", 10000) +
                           R"({"key":"/leaf","value":"v"})" + Repeat("]}", 10000) + "}";
  const common::Result<Response> deep_reply = DecodeReply(MakeReply(200, deep));
  ASSERT_TRUE(deep_reply) << deep_reply.error().text;
  const Node* node = &*deep_reply->node;
  while (node->dir) node = &node->nodes.front();
  EXPECT_EQ(node->value, "v");

  const common::Result<Response> no_node = DecodeReply(MakeReply(200, R"({"action":"get"})"));
  ASSERT_TRUE(no_node);
  EXPECT_FALSE(no_node->node);
  const common::Result<Response> null_node = DecodeReply(MakeReply(200, R"({"node":null})"));
  ASSERT_TRUE(null_node);
  EXPECT_FALSE(null_node->node);
  const common::Result<Response> wrong_case =
      DecodeReply(MakeReply(200, R"({"node":{"Key":"/a","value":"v"}})"));
  ASSERT_TRUE(wrong_case);
  EXPECT_EQ(wrong_case->node->key, "");
  const common::Result<Response> last_wins =
      DecodeReply(MakeReply(200, R"({"node":{"key":"/a","key":"/b"}})"));
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(last_wins->node->key, "/b");
  const common::Result<Response> bad_utf8 =
      DecodeReply(MakeReply(200, "{\"node\":{\"value\":\"a\xFFz\"}}"));
  ASSERT_TRUE(bad_utf8);
  EXPECT_EQ(bad_utf8->node->value, "a\xEF\xBF\xBDz");
}

TEST(DecodeReply, FailuresAndTheirTexts) {
  const struct {
    int status;
    std::string body;
    std::vector<http::Header> headers;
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
    const common::Result<Response> r = DecodeReply(MakeReply(c.status, c.body, c.headers));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(DecodeReply, TreeShapesKeepReplyOrder) {
  // Sibling directories at one level collect their children in turn; null children and
  // "nodes": null stand for nothing; empty lists stay empty.
  const common::Result<Response> r =
      DecodeReply(MakeReply(200, R"({"node":{"key":"/","dir":true,"nodes":[
      {"key":"/b","dir":true,"nodes":[{"key":"/b/2","value":"x"},null,{"key":"/b/1","value":"y"}]},
      {"key":"/a","dir":true,"nodes":[{"key":"/a/z","dir":true,"nodes":[]},
                                      {"key":"/a/y","dir":true,"nodes":null},
                                      {"key":"/a/x","value":"v","nodes":[{"key":"/a/x/q"}]}]},
      {"key":"/c","value":""}]},
    "prevNode":{"key":"/p","dir":true,"nodes":[{"key":"/p/1","value":"1"}]}})"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(Keys(*r->node), "// /b/ /b/2=x /b/1=y /a/ /a/z/ /a/y/ /a/x=v /a/x/q= /c= ");
  EXPECT_EQ(Keys(*r->prevNode), "/p/ /p/1=1 ");
  EXPECT_TRUE(r->node->nodes[1].nodes[0].nodes.empty());
}

TEST(DecodeReply, TenThousandLevelsOnAOneMebibyteStack) {
  const std::string deep = R"({"node":)" + Repeat(R"({"dir":true,"nodes":[)", 10000) +
                           R"({"key":"/leaf","value":"v"})" + Repeat("]}", 10000) +
                           R"(,"prevNode":)" + Repeat(R"({"dir":true,"nodes":[)", 10000) +
                           Repeat("]}", 10000) + "}";
  const std::string too_deep =
      R"({"node":)" + Repeat(R"({"dir":true,"nodes":[)", 10020) + Repeat("]}", 10020) + "}";
  std::size_t levels = 0;
  std::string leaf;
  std::string deep_error = "not run";
  std::string too_deep_error = "not run";
  RunWithStack(std::size_t{1} << 20, [&] {
    const common::Result<Response> r = DecodeReply(MakeReply(200, deep));
    deep_error = r ? "" : r.error().text;
    if (r) {
      const Node* node = &*r->node;
      for (; node->dir; node = &node->nodes.front()) ++levels;
      leaf = node->value;
    }
    const common::Result<Response> failed = DecodeReply(MakeReply(200, too_deep));
    too_deep_error = failed ? "" : failed.error().text;
  });
  EXPECT_EQ(deep_error, "");
  EXPECT_EQ(levels, 10000u);
  EXPECT_EQ(leaf, "v");
  EXPECT_EQ(too_deep_error, kInvalidJson);
}

TEST(DecodeReply, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string value_json;  // the JSON text of a node's value
    std::string value;       // the decoded value
  } cases[] = {
      {R"("x\ud800y")", "x" + fffd + "y"},
      {R"("x\uDBFF")", "x" + fffd},
      {R"("\udc00")", fffd},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value_json);
    const common::Result<Response> r =
        DecodeReply(MakeReply(200, R"({"action":"get","x":")"
                                   R"(\udfff","node":{"key":"/k","value":)" +
                                       c.value_json + "}}"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->action, "get");
    EXPECT_EQ(r->node->key, "/k");
    EXPECT_EQ(r->node->value, c.value);
  }
  const common::Result<Response> error = DecodeReply(
      MakeReply(404, R"({"errorCode":100,"message":"Key not found","cause":"/a\ud800"})"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().text, "100: Key not found (/a" + fffd + ") [0]");
  // Broken escapes stay broken.
  for (const std::string body :
       {R"({"node":{"value":"\ud800\u00zz"}})", R"({"node":{"value":"\uZZZZ"}})",
        R"({"node":{"value":"\ud80"}})", R"({"node":{"value":"\ud800"})"}) {
    SCOPED_TRACE(body);
    const common::Result<Response> r = DecodeReply(MakeReply(200, body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kInvalidJson);
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v2
