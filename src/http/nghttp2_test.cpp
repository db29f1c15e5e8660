// The nghttp2 loader: its messages, and that the system's library loads once.
#include "http/nghttp2.h"

#include <gtest/gtest.h>

#include <string>

namespace cfgctl::http::nghttp2 {
namespace {

TEST(Nghttp2LoaderTest, MissingLibraryOrFunctionIsNamed) {
  const common::Result<Libnghttp2> none = LoadLibnghttp2("libcfgctl-nosuch.so.14");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text,
            "cannot load nghttp2: libcfgctl-nosuch.so.14: cannot open shared object file: No "
            "such file or directory");
  // This library opens but has no such symbol, so the failure comes from the function lookup
  // instead of the load.
  const common::Result<Libnghttp2> other = LoadLibnghttp2("libm.so.6");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "cannot load nghttp2: libm.so.6 has no function nghttp2_version");
}

TEST(Nghttp2LoaderTest, SystemLibraryLoadsOnceAndMatchesTheHeaders) {
  const common::Result<const Libnghttp2*> n = Get();
  ASSERT_TRUE(n) << n.error().text;
  // Compares pointers: a second call has to hand back the same object, not an equal one.
  EXPECT_EQ(*Get(), *n);
  // 0 asks for no minimum version, so nghttp2 has no reason to answer null.
  const nghttp2_info* info = (*n)->nghttp2_version(0);
  ASSERT_NE(info, nullptr);
  // 0x012b00 (1.43.0) shifted by 16 leaves 1.
  EXPECT_EQ(info->version_num >> 16, NGHTTP2_VERSION_NUM >> 16);  // the same major version
}

}  // namespace
}  // namespace cfgctl::http::nghttp2
