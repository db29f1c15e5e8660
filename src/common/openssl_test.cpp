// The OpenSSL loader: its messages, and that the system's libraries load.
#include "common/openssl.h"

#include <gtest/gtest.h>

namespace cfgctl::common::openssl {
namespace {

TEST(OpenSslLoaderTest, MissingLibraryOrFunctionIsNamed) {
  // Calls the loader directly, so this failure is not kept in the result that Crypto() stores for
  // the process.
  const Result<Libcrypto> none = LoadLibcrypto("libcfgctl-nosuch.so.3");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text,
            "cannot load OpenSSL: libcfgctl-nosuch.so.3: cannot open shared object file: No such "
            "file or directory");
  // The name expected below is the first in the libssl list, since resolving stops at the first
  // function not found.
  const Result<Libssl> other = LoadLibssl("libz.so.1");  // a library, but not libssl
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "cannot load OpenSSL: libz.so.1 has no function TLS_client_method");
}

TEST(OpenSslLoaderTest, SystemLibrariesLoadOnceWithEveryFunction) {
  const Result<const Libcrypto*> crypto = Crypto();
  ASSERT_TRUE(crypto) << crypto.error().text;
  // Compares the pointers, not the contents: a second load would give a table at another address.
  EXPECT_EQ(*Crypto(), *crypto);
  EXPECT_NE((*crypto)->EVP_aes_128_ecb(), nullptr);
  const Result<const Libssl*> ssl = Ssl();
  ASSERT_TRUE(ssl) << ssl.error().text;
  EXPECT_NE((*ssl)->TLS_client_method(), nullptr);
}

}  // namespace
}  // namespace cfgctl::common::openssl
