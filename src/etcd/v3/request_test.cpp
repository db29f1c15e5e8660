// Keys, ranges and request bodies of the v3 gateway.

#include "etcd/v3/request.h"

#include <gtest/gtest.h>

#include "etcd/v2/keys.h"
#include "etcd/v3/gateway.h"

namespace cfgctl::etcd {
namespace {

// Checks each key twice: against the literal, and against the path KeyUrl builds for the same
// input, so the two APIs cannot drift apart on how a path is cleaned. "a b/%41" shows that blanks
// and percent signs stay as given.
TEST(V3Key, NamesTheKeyTheV2RequestWrites) {
  const struct {
    std::string path, key;
  } cases[] = {
      {"a", "/a"},
      {"/a/b", "/a/b"},
      {"a//b", "/a/b"},
      {"a/b/", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a b/%41", "/a b/%41"},
      {"/shop/prod/config/db//host", "/shop/prod/config/db/host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> key = V3Key(c.path);
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(*key, c.key);
    // The same path as the v2 request for that key, less the keys prefix.
    const std::string v2 = KeyUrl(Url{}, kDefaultPrefix, c.path, {}).path;
    // The root is the exception on both sides: its key "/" adds nothing to the prefix, and one
    // trailing "/" is taken off the v2 path before comparing.
    EXPECT_EQ(std::string(kDefaultPrefix) + (c.key == "/" ? "" : c.key),
              v2.size() > 1 && v2.back() == '/' ? v2.substr(0, v2.size() - 1) : v2);
  }
}

TEST(V3Key, APathThatLeavesTheKeySpaceIsRefused) {
  // The first two climb out to a path without the keys prefix. The third comes back to one that
  // begins with the same characters, so only the check for a following "/" catches it.
  for (const std::string path : {"../x", "/a/../../x", "../../v2/keysx"}) {
    const Result<std::string> key = V3Key(path);
    // The error may be read only when the result holds none, so a success must end the test here.
    ASSERT_FALSE(key) << path;
    EXPECT_EQ(key.error().text, "key " + path + " leaves the key space (cleaned to " +
                                    KeyUrl(Url{}, kDefaultPrefix, path, {}).path + ")");
  }
}

TEST(PrefixEnd, RaisesTheLastByteThatCanBeRaised) {
  // '/' is 0x2F and '0' is 0x30, so "/a0" is the first key past all that start with "/a/".
  EXPECT_EQ(PrefixEnd("/a/"), "/a0");
  EXPECT_EQ(PrefixEnd("/"), "0");
  EXPECT_EQ(PrefixEnd("a\xFF"), "b");
  // No byte can be raised, so the end of the key space comes back; the length is given because a
  // plain literal would stop at the zero byte.
  EXPECT_EQ(PrefixEnd("\xFF\xFF"), std::string(1, '\0'));
  EXPECT_EQ(ChildPrefix("/a"), "/a/");
  EXPECT_EQ(ChildPrefix("/"), "/");
}

// Compares whole strings, so field order, the fields left out and the quoting of numbers are all
// pinned; a reordering that is equal as JSON still fails.
TEST(Bodies, ExactJson) {
  EXPECT_EQ(PutBody({.key = "/a", .value = "v"}), R"({"key":"L2E=","value":"dg=="})");
  // An empty value is still written, unlike the empty range end, limit and revision that the next
  // case leaves out.
  EXPECT_EQ(PutBody({.key = "/a", .value = ""}), R"({"key":"L2E=","value":""})");
  EXPECT_EQ(RangeBody({.key = "/a", .range_end = {}}), R"({"key":"L2E="})");
  EXPECT_EQ(RangeBody({.key = "/a/", .range_end = "/a0", .limit = 500, .revision = 42}),
            R"({"key":"L2Ev","range_end":"L2Ew","limit":"500","revision":"42"})");
  // The byte 0xFF is not valid UTF-8 on its own; in Base64 it travels as "/w==".
  EXPECT_EQ(TxnBody({.success = {PutRequest{.key = "/a", .value = "1"},
                                 PutRequest{.key = "/b", .value = "\xFF"}}}),
            R"({"success":[{"request_put":{"key":"L2E=","value":"MQ=="}},)"
            R"({"request_put":{"key":"L2I=","value":"/w=="}}]})");
  // Ops keep the order of the list, and only the second has a range end, so the first deletes "/a"
  // alone.
  EXPECT_EQ(
      TxnBody({.success = {DeleteRangeRequest{.key = "/a", .prev_kv = true},
                           DeleteRangeRequest{.key = "/a/", .range_end = "/a0", .prev_kv = true}}}),
      R"({"success":[{"request_delete_range":{"key":"L2E=","prev_kv":true}},)"
      R"({"request_delete_range":{"key":"L2Ev","range_end":"L2Ew","prev_kv":true}}]})");
  // Guards and both branches, as a guarded write sends them.
  EXPECT_EQ(
      TxnBody({.compare = {Compare::Absent("/n"), Compare::ModRevisionIs("/m", 42),
                           Compare{.relation = Compare::Relation::kNotEqual,
                                   .target = Compare::Target::kValue,
                                   .key = "/v",
                                   .value = "x"}},
               .success = {PutRequest{.key = "/n", .value = "1", .prev_kv = true},
                           DeleteRangeRequest{.key = "/m"}},
               .failure = {RangeRequest{.key = "/m"}}}),
      R"({"compare":[{"result":"EQUAL","target":"CREATE","key":"L24=","create_revision":"0"},)"
      R"({"result":"EQUAL","target":"MOD","key":"L20=","mod_revision":"42"},)"
      R"({"result":"NOT_EQUAL","target":"VALUE","key":"L3Y=","value":"eA=="}],)"
      R"("success":[{"request_put":{"key":"L24=","value":"MQ==","prev_kv":true}},)"
      R"({"request_delete_range":{"key":"L20="}}],)"
      R"("failure":[{"request_range":{"key":"L20="}}]})");
  EXPECT_EQ(AuthenticateBody({"root", "p\"w\\\n\x01"}),
            R"({"name":"root","password":"p\"w\\\u000a\u0001"})");
}

}  // namespace
}  // namespace cfgctl::etcd
