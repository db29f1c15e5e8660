// The zlib loader: its messages, and that the system's libz loads and inflates.
#include "common/zlib.h"

#include <gtest/gtest.h>

#include <string>

namespace cfgctl::common::zlib {
namespace {

TEST(ZlibLoaderTest, MissingLibraryOrFunctionIsNamed) {
  const Result<Libz> none = LoadLibz("libcfgctl-nosuch.so.1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text,
            "cannot load zlib: libcfgctl-nosuch.so.1: cannot open shared object file: No such "
            "file or directory");
  const Result<Libz> other = LoadLibz("libm.so.6");  // a library, but not libz
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "cannot load zlib: libm.so.6 has no function zlibVersion");
}

TEST(ZlibLoaderTest, SystemLibraryLoadsOnceAndMatchesTheHeaders) {
  const Result<const Libz*> z = Get();
  ASSERT_TRUE(z) << z.error().text;
  EXPECT_EQ(*Get(), *z);
  // inflateInit2_ refuses a library whose major version differs from the headers'.
  EXPECT_EQ((*z)->zlibVersion()[0], ZLIB_VERSION[0]);
  z_stream stream{};
  ASSERT_EQ((*z)->inflateInit2_(&stream, 16 + MAX_WBITS, ZLIB_VERSION, sizeof stream), Z_OK);
  EXPECT_EQ((*z)->inflateEnd(&stream), Z_OK);
}

}  // namespace
}  // namespace cfgctl::common::zlib
