/*
 * Checks the GCM value format from both ends: fixed nonces give exact stored texts, random nonces
 * give round trips, and damaged texts must fail with the exact message. Most of the reading goes
 * through the helper Open, which chains ParseGcm and GcmDecrypt as a reader would. The cases run
 * on one thread and so also pass through the cached contexts with changing and repeated keys.
 */
#include "crypto/gcm.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace cfgctl::crypto {
namespace {

constexpr std::string_view kKey16 = "0123456789abcdef";
constexpr std::string_view kKey24 = "0123456789abcdef01234567";
constexpr std::string_view kKey32 = "0123456789abcdef0123456789abcdef";

constexpr GcmNonce kCounting = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Twelve 0xff bytes are sixteen 6-bit groups of 63, which encode as sixteen "_". This pins the
// URL-safe alphabet, where standard Base64 would give "/".
constexpr GcmNonce kOnes = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

std::string FingerprintOf(std::string_view key) { return KeyFingerprint(key).value(); }

// Passes on a parse error unchanged, so a caller sees the same error type whether the text or the
// tag was refused.
common::Result<Bytes> Open(std::string_view stored, std::string_view key, std::string_view path) {
  common::Result<GcmValue> sealed = ParseGcm(stored);
  if (!sealed) return std::unexpected(sealed.error());
  return GcmDecrypt(*sealed, key, path);
}

// Computed with Python's `cryptography` (AESGCM) and hashlib, independently of this code.
TEST(GcmTest, KnownAnswers) {
  const struct {
    std::string_view key, path, value;
    GcmNonce nonce;
    std::string_view stored;
  } cases[] = {
      {kKey32, "/app/prod/config/db/password", "s3cr3t", kCounting,
       "gcm1:3eb1bd439947eb76:AAECAwQFBgcICQoLXtbYDups3xFxnbUkk7QHT8aftkI3Lw"},
      {kKey32, "/a", "", kCounting, "gcm1:3eb1bd439947eb76:AAECAwQFBgcICQoL0BYuKiQFaXl-dxUhbYiAfA"},
      {kKey16, "/a/b", "hello", kCounting,
       "gcm1:9f9f5111f7b27a78:AAECAwQFBgcICQoLlVqocXHo2FNFB6clH6wJEvEXfR7V"},
      {kKey24, "/a/b", "hello", kOnes,
       "gcm1:8865fea8edb69716:________________Qe5cw6X5BzrwsnNbQwXCbCrC3J1U"},
      {kKey32, "/a/b", "0123456789abcdef0123", kOnes,
       "gcm1:3eb1bd439947eb76:________________dG1yydSqKj0CzTCH3y3Yu1bF8LDlXvF8sQPdopeE9wI3QBLt"},
  };
  // Each row is checked both ways: sealing must give the stored text byte for byte, and opening
  // that text must give the value back. The rows cover the three key sizes, an empty value and one
  // longer than a 16-byte block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string fingerprint = FingerprintOf(c.key);
    EXPECT_EQ(GcmSeal(c.value, c.key, fingerprint, c.path, c.nonce).value(), c.stored);
    EXPECT_EQ(Open(c.stored, c.key, c.path).value(), c.value);
    EXPECT_TRUE(IsGcmForm(c.stored));
    EXPECT_FALSE(Base64URLDecode(c.stored));  // never a valid ECB text
  }
}

TEST(GcmTest, EncryptDrawsAFreshNonceEachTime) {
  const std::string fingerprint = FingerprintOf(kKey32);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string stored = GcmEncrypt("same value", kKey32, fingerprint, "/k").value();
    EXPECT_EQ(Open(stored, kKey32, "/k").value(), "same value");
    // The set drops duplicates, so a repeated nonce would show up as a size below 50: value, key
    // and path stay the same, which leaves the nonce as the only thing that varies.
    seen.insert(stored);
  }
  EXPECT_EQ(seen.size(), 50u);
  // A long value crosses many blocks and comes back whole.
  const std::string big(100000, 'z');
  EXPECT_EQ(
      Open(GcmEncrypt(big, kKey16, FingerprintOf(kKey16), "/k").value(), kKey16, "/k").value(),
      big);
}

TEST(GcmTest, KeySizesAreThoseOfAes) {
  // The keys are 5 and 17 bytes long, the second just one past a valid size. The made-up
  // fingerprint does no harm, since GcmSeal does not compare it with the key.
  for (std::string_view key : {std::string_view("short"), std::string_view("0123456789abcdef0")}) {
    const auto sealed = GcmSeal("v", key, "0000000000000000", "/k", kCounting);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().text, "crypto/aes: invalid key size " + std::to_string(key.size()));
  }
}

// A stored value from the known answers, changed the way an attacker or an accident would.
TEST(GcmTest, ParseRefusesMalformedTexts) {
  // 34 sealed bytes: the last Base64 symbol carries two bits that must be zero.
  const std::string good = "gcm1:3eb1bd439947eb76:AAECAwQFBgcICQoLXtbYDups3xFxnbUkk7QHT8aftkI3Lw";
  // Offsets into the good text: 4 is the first colon and 22 is where the data starts (4 + 1 + 16 +
  // 1). Replacing the final "w" (48) by "x" (49) sets an unused low bit, which only the
  // re-encoding check notices. Cutting one symbol leaves 45, a length no Base64 text has. Cutting
  // the data to 36 symbols gives 27 bytes, one short of the minimum of 28.
  const struct {
    std::string stored, error;
  } cases[] = {
      {"gcm2" + good.substr(4), "unknown format gcm2"},
      {"gcm:" + good.substr(5), "unknown format gcm"},
      {"gcm1:3eb1bd439947eb7:" + good.substr(22), "malformed key fingerprint"},
      {"gcm1:3EB1BD439947EB76:" + good.substr(22), "malformed key fingerprint"},
      {"gcm1:3eb1bd439947eb76", "malformed key fingerprint"},
      {good + "=", "malformed data: not canonical URL-safe Base64"},
      {good.substr(0, 40) + "\n" + good.substr(40),
       "malformed data: not canonical URL-safe Base64"},
      {good.substr(0, good.size() - 1) + "x", "malformed data: not canonical URL-safe Base64"},
      {good + "+", "malformed data: not canonical URL-safe Base64"},
      {good.substr(0, good.size() - 1), "malformed data: not canonical URL-safe Base64"},
      {good.substr(0, 22 + 36), "malformed data: too short"},  // 27 bytes: no room for a tag
      {"gcm1:3eb1bd439947eb76:", "malformed data: too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const common::Result<GcmValue> parsed = ParseGcm(c.stored);
    // Stops the test at the first text that parses, because error() below may only be read on a
    // failure.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

TEST(GcmTest, FormIsTellableFromEcb) {
  EXPECT_TRUE(IsGcmForm("gcm1:x"));
  // An unknown version still counts as GCM form, so that ParseGcm can name it in its error.
  EXPECT_TRUE(IsGcmForm("gcm7:"));
  EXPECT_FALSE(IsGcmForm("gcm1"));  // a possible ECB text
  EXPECT_FALSE(IsGcmForm("Z0x-8454yr2c7JwSWCOmOQ"));
  EXPECT_FALSE(IsGcmForm("fcm1:x"));
}

TEST(GcmTest, FingerprintIsTheStartOfSha256) {
  // sha256("0123456789abcdef") = 9f9f5111f7b27a781f1f1ddde5ebc2dd2b796bfc7365c9c28b548e564176929f
  EXPECT_EQ(FingerprintOf(kKey16), "9f9f5111f7b27a78");
  EXPECT_EQ(FingerprintOf(""), "e3b0c44298fc1c14");
}

}  // namespace
}  // namespace cfgctl::crypto
