// The v3 key of a key path, and the ranges that select a tree.

#include "etcd/v3/keys.h"

#include <gtest/gtest.h>

#include "etcd/v2/keys.h"

namespace cfgctl::etcd::v3 {
namespace {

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
      // Paths that are clean already, and ones that only look so.
      {"/a/b/", "/a/b"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/a/b/./", "/a/b"},
      {"/a/b//", "/a/b"},
      {"/.", "/"},
      {"/./a", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const common::Result<std::string> key = V3Key(c.path);
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(*key, c.key);
    // The same path as the v2 request for that key, less the keys prefix.
    const std::string v2 = http::KeyUrl(http::Url{}, v2::kDefaultPrefix, c.path, {}).path;
    EXPECT_EQ(std::string(v2::kDefaultPrefix) + (c.key == "/" ? "" : c.key),
              v2.size() > 1 && v2.back() == '/' ? v2.substr(0, v2.size() - 1) : v2);
  }
}

TEST(V3Key, APathThatLeavesTheKeySpaceIsRefused) {
  for (const std::string path : {"../x", "/a/../../x", "../../v2/keysx"}) {
    const common::Result<std::string> key = V3Key(path);
    ASSERT_FALSE(key) << path;
    EXPECT_EQ(key.error().text, "key " + path + " leaves the key space (cleaned to " +
                                    http::KeyUrl(http::Url{}, v2::kDefaultPrefix, path, {}).path +
                                    ")");
  }
}

TEST(PrefixEnd, RaisesTheLastByteThatCanBeRaised) {
  EXPECT_EQ(PrefixEnd("/a/"), "/a0");
  EXPECT_EQ(PrefixEnd("/"), "0");
  EXPECT_EQ(PrefixEnd("a\xFF"), "b");
  EXPECT_EQ(PrefixEnd("\xFF\xFF"), std::string(1, '\0'));
  EXPECT_EQ(ChildPrefix("/a"), "/a/");
  EXPECT_EQ(ChildPrefix("/"), "/");
}

}  // namespace
}  // namespace cfgctl::etcd::v3
