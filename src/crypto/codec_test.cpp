#include "crypto/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cfgctl::crypto {
namespace {

constexpr std::string_view kKey16 = "0123456789abcdef";
constexpr std::string_view kKey24 = "0123456789abcdef01234567";
constexpr std::string_view kKey32 = "0123456789abcdef0123456789abcdef";

// Bytes 0, 1, ..., n-1 (mod 256).
std::string Sequence(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i);
  return out;
}

// The writing direction: value to stored text.
common::Result<std::string> Store(std::string_view value, std::string_view key) {
  auto crypted = AesEncrypt(value, key);
  if (!crypted) return crypted;
  return Base64UrlSafeEncode(*crypted);
}

// The reading direction: stored text to value.
common::Result<Bytes> Load(std::string_view text, std::string_view key) {
  auto crypted = Base64URLDecode(text);
  if (!crypted) return crypted;
  return AesDecrypt(*crypted, key);
}

// The value, or the error text after "error: ".
std::string Show(const common::Result<Bytes>& r) { return r ? *r : "error: " + r.error().text; }

// The error text, or a note that there was none.
template <class T>
std::string ErrorOf(const common::Result<T>& r) {
  return r ? "(no error)" : r.error().text;
}

// Computed with `openssl enc -aes-N-ecb -nosalt -K <hex key>` (PKCS#7 padding), re-encoded as
// URL-safe Base64 without "=".
TEST(CodecTest, KnownAnswers) {
  const std::string byte_key = Sequence(16);
  struct Case {
    std::string_view key;
    std::string_view value;
    std::string_view stored;
  };
  const Case cases[] = {
      {kKey16, "hello", "Z0x-8454yr2c7JwSWCOmOQ"},
      {kKey16, "", "N3Ii4GGpJMWRzZwn6hY-1A"},
      {kKey16, "0123456789abcdef", "cnJ-iB7c_QEApxhoeQm1ZTdyIuBhqSTFkc2cJ-oWPtQ"},
      {byte_key, "hello", "XYdJ4q91MbK_ZmHp5drwEg"},
      {kKey24, "hello", "96Mzp_yW0lz_FjdWJkjljA"},
      {kKey24,
       "gr\xc3\xbc\xc3\x9f"
       "e\r\nwelt",
       "nReD5ddDTM9KpOMnERts0w"},
      {kKey32, "hello", "pZwJZBLuy3mDACEQT4YTBw"},
      {kKey32, "postgres://user:pa55@db:5432/app?sslmode=disable",
       "vIfB2lF4KQKWxpfPEoWsHcR0mx1Em_I7c3Kj3v0fRTvmBoF3W6fv60xwNWhwRSjViqNiQf3o3wVNwyXGxpW4ng"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value));
    EXPECT_EQ(Show(Store(c.value, c.key)), c.stored);
    EXPECT_EQ(Show(Load(c.stored, c.key)), c.value);
  }
}

TEST(CodecTest, EachBlockIsEncryptedOnItsOwn) {
  // A 16-byte value gets a whole block of padding, which encrypts like the empty value's.
  const auto full = AesEncrypt("0123456789abcdef", kKey16);
  const auto empty = AesEncrypt("", kKey16);
  ASSERT_TRUE(full && empty);
  ASSERT_EQ(full->size(), 32u);
  EXPECT_EQ(full->substr(16), *empty);
}

TEST(CodecTest, RoundTripsValuesOfZeroToFiftyBytes) {
  // Line breaks, NUL, bytes above 0x7f and UTF-8 among printable text.
  const std::string pattern = std::string("a\nb\r\n\0\xff\x80 z\xc3\xa9\t=+/", 16) + Sequence(40);
  const std::size_t stored_length[] = {22, 43, 64, 86};  // by number of whole 16-byte blocks
  for (std::string_view key : {kKey16, kKey24, kKey32}) {
    for (std::size_t n = 0; n <= 50; ++n) {
      SCOPED_TRACE(testing::Message() << "key " << key.size() << " value " << n);
      const std::string value = pattern.substr(0, n);
      const auto stored = Store(value, key);
      ASSERT_TRUE(stored) << stored.error().text;
      EXPECT_EQ(stored->size(), stored_length[n / 16]);
      EXPECT_EQ(stored->find_first_of("=+/"), std::string::npos);
      EXPECT_EQ(Show(Store(value, key)), *stored);
      EXPECT_EQ(Show(Load(*stored, key)), value);
    }
  }
}

TEST(CodecTest, KeyOfAnotherSizeIsRefusedInBothDirections) {
  const auto crypted = AesEncrypt("hello", kKey16);
  ASSERT_TRUE(crypted);
  for (std::size_t size : {0, 1, 15, 17, 23, 33, 64}) {
    const std::string key(size, 'k');
    const std::string want = "crypto/aes: invalid key size " + std::to_string(size);
    EXPECT_EQ(ErrorOf(AesEncrypt("hello", key)), want);
    EXPECT_EQ(ErrorOf(AesDecrypt(*crypted, key)), want);
    EXPECT_EQ(ErrorOf(AesDecrypt("", key)), want);  // the key is checked first
  }
}

TEST(CodecTest, PKCS5PaddingAddsOneToABlockOfBytes) {
  struct Case {
    std::size_t length;
    int block_size;
    std::string padding;
  };
  const Case cases[] = {
      {0, 16, std::string(16, '\x10')},
      {15, 16, "\x01"},
      {16, 16, std::string(16, '\x10')},
      {17, 16, std::string(15, '\x0f')},
      {5, 8, "\x03\x03\x03"},
      {4, 0, ""},
      {4, -8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.block_size);
    const std::string data(c.length, 'v');
    EXPECT_EQ(PKCS5Padding(data, c.block_size), data + c.padding);
  }
}

TEST(CodecTest, PKCS5UnPaddingAcceptsOnlyValidPadding) {
  struct Case {
    std::string data;
    std::string want;
  };
  const std::string invalid = "error: pkcs5: invalid padding";
  const Case cases[] = {
      {"abc\x01", "abc"},
      {"abcdefghijklm\x03\x03\x03", "abcdefghijklm"},
      {std::string(16, '\x10'), ""},
      {"", "error: pkcs5: input is empty"},
      {std::string("abc\0", 4), invalid},                         // 0
      {std::string(15, 'a') + std::string(17, '\x11'), invalid},  // above the block size
      {"\x05\x05\x05\x05", invalid},                              // longer than the data
      {"ab\x01\x03\x03", invalid},                                // not all equal to u
      {"\xff", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    EXPECT_EQ(Show(PKCS5UnPadding(c.data, 16)), c.want);
  }
}

// Issue 4, change 1: a padding that is not valid PKCS#5 is an error, not a value.
TEST(CodecTest, AesDecryptRefusesInvalidPadding) {
  auto cipher = AesCipher::New(kKey16);
  ASSERT_TRUE(cipher);
  const auto encrypter = NewECBEncrypter(*cipher);
  for (const std::string& plain :
       {std::string(16, '\0'), std::string(16, '\x11'), std::string("0123456789abcd\x01\x02")}) {
    std::string crypted(plain.size(), '\0');
    ASSERT_TRUE(encrypter->CryptBlocks(crypted, plain));
    EXPECT_EQ(ErrorOf(AesDecrypt(crypted, kKey16)), "pkcs5: invalid padding");
  }
  // A wrong key, and a plain value read as if it were encrypted.
  EXPECT_EQ(ErrorOf(Load("Z0x-8454yr2c7JwSWCOmOQ", "0123456789abcdeF")), "pkcs5: invalid padding");
  EXPECT_EQ(ErrorOf(Load("localhost-5432-db-main", kKey16)), "pkcs5: invalid padding");
  EXPECT_EQ(ErrorOf(AesDecrypt("", kKey16)), "pkcs5: input is empty");
}

// Issue 4, change 2: partial blocks are an error of AesDecrypt, and nothing is printed.
TEST(CodecTest, AesDecryptRefusesPartialBlocksSilently) {
  testing::internal::CaptureStdout();
  const auto twenty = AesDecrypt(std::string(20, 'c'), kKey16);
  const auto from_text = Load("Z0x-8454yr2c7JwSWCOmOQAA", kKey16);  // 18 bytes
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ErrorOf(twenty), "crypto/cipher: input not full blocks");
  EXPECT_EQ(ErrorOf(from_text), "crypto/cipher: input not full blocks");
}

TEST(CodecTest, CryptBlocksRefusesBadBuffersAndWritesNothing) {
  auto cipher = AesCipher::New(kKey16);
  ASSERT_TRUE(cipher);
  const std::unique_ptr<BlockMode> modes[] = {NewECBEncrypter(*cipher), NewECBDecrypter(*cipher),
                                              NewECBEncrypter(nullptr)};
  std::string buf(64, 'x');
  struct Case {
    const BlockMode& mode;
    std::span<char> dst;
    std::string_view src;
    std::string_view error;
  };
  const Case cases[] = {
      {*modes[0], std::span(buf).subspan(32, 20), std::string_view(buf).substr(0, 20),
       "crypto/cipher: input not full blocks"},
      {*modes[1], std::span(buf).subspan(32, 16), std::string_view(buf).substr(0, 32),
       "crypto/cipher: output smaller than input"},
      {*modes[1], std::span(buf).subspan(1, 32), std::string_view(buf).substr(0, 32),
       "crypto/cipher: invalid buffer overlap"},
      {*modes[2], std::span(buf).subspan(32, 16), std::string_view(buf).substr(0, 16),
       "crypto/cipher: invalid block mode"},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.mode.CryptBlocks(c.dst, c.src)), c.error);
    EXPECT_EQ(buf, std::string(64, 'x'));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CodecTest, CryptBlocksWorksInPlaceAndLeavesTheRestOfDst) {
  auto cipher = AesCipher::New(kKey32);
  ASSERT_TRUE(cipher);
  const auto encrypter = NewECBEncrypter(*cipher);
  const auto decrypter = NewECBDecrypter(*cipher);
  EXPECT_EQ(encrypter->BlockSize(), 16);
  EXPECT_EQ(newECB(*cipher).blockSize, 16);

  const std::string plain = Sequence(48);
  std::string apart(50, '#');
  ASSERT_TRUE(encrypter->CryptBlocks(apart, plain));
  EXPECT_EQ(apart.substr(48), "##");
  std::string in_place = plain;
  ASSERT_TRUE(encrypter->CryptBlocks(in_place, in_place));
  EXPECT_EQ(in_place, apart.substr(0, 48));
  ASSERT_TRUE(decrypter->CryptBlocks(in_place, in_place));
  EXPECT_EQ(in_place, plain);

  std::string untouched = "abc";
  EXPECT_TRUE(encrypter->CryptBlocks(untouched, ""));
  EXPECT_EQ(untouched, "abc");
}

TEST(CodecTest, Base64UrlSafeEncodeIsUnpadded) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {"\xff\xff\xff", "____"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64UrlSafeEncode(bytes), text);
}

TEST(CodecTest, Base64RoundTripsEveryByteAndLength) {
  const std::string all = Sequence(256);
  for (std::size_t n = 0; n <= all.size(); ++n) {
    const std::string text = Base64UrlSafeEncode(all.substr(0, n));
    EXPECT_EQ(text.size(), (4 * n + 2) / 3);
    EXPECT_EQ(Show(Base64URLDecode(text)), all.substr(0, n)) << n;
  }
}

TEST(CodecTest, Base64URLDecodeAccepts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"Zm9vYg", "foob"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE", "fooba"},
      {"Zm9vYmE=", "fooba"},
      {"-_8", "\xfb\xff"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},  // line breaks count towards the length
      {"\r\n\r\nZm9vYmE", "fooba"},
      {"QQ\r\n=\r\n=", "A"},  // even between the "=" signs
      {"\r\n\r\n", ""},
      {"QR", "A"},  // unused low bits need not be zero
      {"QUF", "AA"},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(Show(Base64URLDecode(text)), bytes) << testing::PrintToString(text);
  }
}

// Positions count from 0 in the text after "=" signs have been appended to a multiple of 4.
TEST(CodecTest, Base64URLDecodeNamesTheFirstUndecodableByte) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      // A character outside the alphabet: its own position.
      {"Zm9v+mFy", 4},
      {"Zm9v/mFy", 4},
      {"Zm9vYmF!", 7},
      {"Zm9v YmFy", 4},
      {"Zm9v\x80", 4},
      {std::string_view("Zm\0v", 4), 2},
      // "=" as the first or second symbol of a group: its own position.
      {"=QUJ", 0},
      {"Q=JD", 1},
      {"QUJD====", 4},
      {"Q", 1},  // "Q===": a group of one symbol
      {"QUJDQ", 5},
      {"\n", 1},
      // After "=" in third place, anything but "=": the byte before that character.
      {"QQ=A", 2},
      {"ab=d", 2},
      {"QQ=\r\nA", 4},
      // Anything after a group closed by "=": that character.
      {"QQ==QUJD", 4},
      {"QUJ=QQ", 4},
      {"Zm9vYg\r\n==", 10},  // the appended "==" follow the closed group
      {"Zm9v\r\nYmFy", 10},  // the appended "==" start a group
      // The text ends inside a group (line breaks only): its length.
      {"QQ=\n", 4},
      {"QUJDQQ\n\n", 8},
      {"QUJDQ\n\r\n", 8},
      {"Zm9vYmE\n", 8},
  };
  for (const auto& [text, pos] : cases) {
    EXPECT_EQ(ErrorOf(Base64URLDecode(text)),
              "illegal base64 data at input byte " + std::to_string(pos))
        << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace cfgctl::crypto
