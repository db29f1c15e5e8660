// Reading each stored text by its own form, and the GCM texts an attacker or an accident changed.
#include "cli/values.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/commands.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "testkit/memory_store.h"

namespace cfgctl::cli {
namespace {

// Both keys are 32 bytes long, a size AES accepts; the tests add one character to get the refused
// 33.
constexpr std::string_view kKeyA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kKeyB = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kAuthFailed =
    "authentication failed: the value was changed, moved from another key, or the key is wrong";

// An empty encrypt_key gives settings that can read through decrypt_keys but cannot write.
Settings Gcm(std::string_view encrypt_key, std::vector<std::string> decrypt_keys = {}) {
  Settings settings;
  settings.encrypt_mode = config::EncryptMode::kGcm;
  settings.encrypt_key = encrypt_key;
  settings.decrypt_keys = std::move(decrypt_keys);
  return settings;
}

// The result is dereferenced unchecked, so the key must have a size AES accepts.
std::string Ecb(std::string_view value, std::string_view key) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, key));
}

// `stored` with bit `bit` of sealed byte `index` flipped (negative: from the end).
std::string FlipSealed(const std::string& stored, int index, int bit = 0) {
  // The data follows the last colon, and URL-safe Base64 contains none. Decoded, bytes 0 to 11 are
  // the nonce, the cipher text starts at 12 and the tag ends the data.
  const std::size_t data = stored.rfind(':') + 1;
  std::string sealed = *crypto::Base64URLDecode(stored.substr(data));
  // A negative index counts back from the size, so -1 picks the last byte.
  sealed[index < 0 ? sealed.size() + index : index] ^= static_cast<char>(1 << bit);
  return stored.substr(0, data) + crypto::Base64UrlSafeEncode(sealed);
}

// Folds both outcomes into one string, so a table needs a single expected column; the "value "
// prefix keeps a plain value from passing for an error.
std::string Shown(const common::Result<std::string>& r) {
  return r ? "value " + *r : r.error().text;
}

std::string Fp(std::string_view key) { return *crypto::KeyFingerprint(key); }

// The authentication failure with the key that was tried.
std::string AuthFailed(std::string_view role, std::string_view key) {
  // Repeats the suffix GcmPlain adds, so a case also checks which setting supplied the key.
  return std::string(kAuthFailed) + " (the key tried: " + std::string(role) + ", fingerprint " +
         Fp(key) + ")";
}

TEST(ValuesTest, EachTextIsReadByItsOwnForm) {
  const Settings a = Gcm(kKeyA);
  const std::string gcm_a = *ValueToSend("under A", "/app/k", a);
  const std::string gcm_b = *ValueToSend("under B", "app//k/", Gcm(kKeyB));  // same cleaned path
  ASSERT_TRUE(gcm_a.starts_with("gcm1:" + *crypto::KeyFingerprint(kKeyA) + ":"));
  const std::string ecb_a = Ecb("ecb under A", kKeyA);

  Settings rotating;  // ecb mode, encrypt_key B, A kept for reading
  rotating.encrypt_key = kKeyB;
  // The blank entry stands first, so the lookup has to get past it to reach key A.
  rotating.decrypt_keys = {"", std::string(kKeyA)};
  // ECB text carries no fingerprint, so "ecb with encrypt_key only" fails under B although A is
  // among the decrypt_keys. A GCM text under A opens with the same settings.
  const struct {
    std::string name;
    Settings settings;
    std::string stored, shown;
  } cases[] = {
      {"gcm under encrypt_key", a, gcm_a, "value under A"},
      {"ecb beside gcm", a, ecb_a, "value ecb under A"},
      {"gcm under a decrypt key", rotating, gcm_a, "value under A"},
      {"gcm under encrypt_key, ecb mode", rotating, gcm_b, "value under B"},
      {"ecb with encrypt_key only", rotating, ecb_a,
       "AesDecrypt failed. error:pkcs5: invalid padding"},
      {"no key: as stored", Settings{}, gcm_a, "value " + gcm_a},
      {"decrypt_keys alone read gcm", Gcm("", {std::string(kKeyA)}), gcm_a, "value under A"},
      {"decrypt_keys alone leave the rest", Gcm("", {std::string(kKeyA)}), "plain", "value plain"},
      {"unknown key", Gcm(kKeyB), gcm_a,
       "no configured key has fingerprint " + Fp(kKeyA) + " (encrypt_key: " + Fp(kKeyB) +
           "; decrypt_keys: none)"},
      {"unknown key, sizes AES refuses flagged", Gcm(std::string(kKeyB) + " ", {"short", ""}),
       gcm_a,
       "no configured key has fingerprint " + Fp(kKeyA) +
           " (encrypt_key: " + Fp(std::string(kKeyB) + " ") +
           " [33 bytes, a size AES refuses]; decrypt_keys: " + Fp("short") +
           " [5 bytes, a size AES refuses], " + Fp("") + " [0 bytes, a size AES refuses])"},
      {"empty stays empty", a, "", "value "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is read at "/app/k"; gcm_b was written at "app//k/" and opens only because both
    // paths clean to the same one.
    EXPECT_EQ(Shown(PlainValue(c.stored, "/app/k", c.settings)), c.shown);
  }
}

TEST(ValuesTest, ChangedGcmTextsAreRefused) {
  // Key B is configured for reading too, so a text relabelled with its fingerprint gets as far as
  // authentication and fails there under the decrypt_keys role.
  const Settings settings = Gcm(kKeyA, {std::string(kKeyB)});
  const std::string refused = AuthFailed("encrypt_key", kKeyA);
  const std::string good = *ValueToSend("a secret value", "/app/db/password", settings);
  ASSERT_EQ(*PlainValue(good, "/app/db/password", settings), "a secret value");
  const std::string fingerprint = *crypto::KeyFingerprint(kKeyA);
  std::string other_fingerprint = good;
  // "gcm1:" takes five characters, so index 5 is the first fingerprint digit. The choice between
  // '0' and '1' guarantees a change whatever digit was there.
  other_fingerprint[5] = other_fingerprint[5] == '0' ? '1' : '0';
  const std::size_t data = good.rfind(':') + 1;
  // The offsets follow the layout: the fingerprint fills 5 to 20, so substr(21) begins at the
  // second colon, and data + 16 keeps 16 Base64 characters, the 12 nonce bytes. Dropping four
  // characters removes three whole bytes, which still parses and is left to authentication. "gcm3"
  // is still taken for a GCM text, while "fcm1" falls through to ECB, where Base64 stops at the
  // colon, byte 4.
  const struct {
    std::string name, stored, path, error;
  } cases[] = {
      {"nonce", FlipSealed(good, 0), "/app/db/password", refused},
      {"nonce, last bit", FlipSealed(good, 11, 7), "/app/db/password", refused},
      {"cipher text", FlipSealed(good, 12), "/app/db/password", refused},
      {"tag", FlipSealed(good, -1, 7), "/app/db/password", refused},
      {"moved to another key", good, "/app/db/user", refused},
      {"moved below itself", good, "/app/db/password/x", refused},
      {"version", "gcm3" + good.substr(4), "/app/db/password", "unknown format gcm3"},
      {"version, first byte", "fcm1" + good.substr(4), "/app/db/password",
       "Base64URLDecode(fcm1" + good.substr(4) +
           ") failed. error:illegal base64 data at input "
           "byte 4"},
      {"fingerprint", other_fingerprint, "/app/db/password",
       "no configured key has fingerprint " + other_fingerprint.substr(5, 16) +
           " (encrypt_key: " + Fp(kKeyA) + "; decrypt_keys: " + Fp(kKeyB) + ")"},
      {"fingerprint of the other key", "gcm1:" + *crypto::KeyFingerprint(kKeyB) + good.substr(21),
       "/app/db/password", AuthFailed("decrypt_keys", kKeyB)},
      {"truncated by a group", good.substr(0, good.size() - 4), "/app/db/password", refused},
      {"truncated to the nonce", good.substr(0, data + 16), "/app/db/password",
       "malformed data: too short"},
      {"padded Base64", good + "==", "/app/db/password",
       "malformed data: not canonical URL-safe Base64"},
      {"standard alphabet", good.substr(0, data) + "+/" + good.substr(data + 2), "/app/db/password",
       "malformed data: not canonical URL-safe Base64"},
  };
  // Confirms the fingerprint's place and length, on which the offsets in the table rest.
  ASSERT_EQ(good.substr(5, 16), fingerprint);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself: a case that changed neither text nor path would be the good value
    // and prove nothing.
    ASSERT_NE(c.stored + c.path, good + "/app/db/password");
    EXPECT_EQ(Shown(PlainValue(c.stored, c.path, settings)), c.error);
  }
  EXPECT_EQ(Shown(PlainValue(good, "/app/db/password", settings)), "value a secret value");
}

TEST(ValuesTest, GetNamesTheKeyOfAGcmFailureAndKeepsTheEcbMessages) {
  testkit::MemoryStore store;
  testkit::MemoryPrinter out;
  const Settings settings = Gcm(kKeyA);
  // The text under /t/b was sealed for /t/a, so the right key is found and the path alone makes it
  // fail.
  store.keys = {{"/t/a", *ValueToSend("one", "/t/a", settings)},
                {"/t/b", *ValueToSend("two", "/t/a", settings)}};
  const Context ctx{store, out, settings};
  // One unreadable key turns the status to 1, yet the readable one is still printed.
  EXPECT_EQ(Finish(out, GetKey(ctx, "/t")), 1);
  EXPECT_EQ(out.text, "/t/a one\n/t/b: " + AuthFailed("encrypt_key", kKeyA) + "\n");

  // get's ECB messages stay as they are; the other commands' name the key by fingerprint.
  Settings ecb;
  ecb.encrypt_key = kKeyB;
  const std::string under_a = Ecb("v", kKeyA);
  EXPECT_EQ(Shown(PlainValue(under_a, "/k", ecb)),
            "AesDecrypt failed. error:pkcs5: invalid padding");
  const std::string naming = "\nthe value does not decrypt with encrypt_key (fingerprint " +
                             Fp(kKeyB) + "): wrong key, or not an encrypted value";
  EXPECT_EQ(Shown(PlainValueNamingKey(under_a, "/k", ecb)),
            "AesDecrypt failed. error:pkcs5: invalid padding" + naming);
  // Four of the five characters form a whole group and the last is left alone, hence byte 5.
  EXPECT_EQ(Shown(PlainValueNamingKey("hello", "/k", ecb)),
            "Base64URLDecode(hello) failed. error:illegal base64 data at input byte 5" + naming);
  // A GCM failure gets no extra line. The two texts are sealed separately, but the message holds
  // fingerprints and no part of the data, so the results can be compared.
  EXPECT_EQ(Shown(PlainValueNamingKey(*ValueToSend("v", "/k", Gcm(kKeyA)), "/k", Gcm(kKeyB))),
            Shown(PlainValue(*ValueToSend("v", "/k", Gcm(kKeyA)), "/k", Gcm(kKeyB))));
}

TEST(ValuesTest, GcmModeNeverWritesPlainText) {
  // A key that can read does not help here: writing uses encrypt_key alone.
  EXPECT_EQ(ValueToSend("v", "/k", Gcm("", {std::string(kKeyA)})).error().text,
            "AesEncrypt failed. error:encrypt_mode = gcm needs encrypt_key\n");
  // Default settings have no key and are not in gcm mode, so the value passes through unchanged.
  EXPECT_EQ(ValueToSend("v", "/k", Settings{}).value(), "v");
}

TEST(ValuesTest, CurrentFormFollowsModeAndKey) {
  const Settings a = Gcm(kKeyA);
  Settings ecb;
  ecb.encrypt_key = kKeyA;
  const std::string gcm_a = *ValueToSend("v", "/k", a);
  const std::string gcm_b = *ValueToSend("v", "/k", Gcm(kKeyB));
  EXPECT_TRUE(IsCurrentForm(gcm_a, a));
  // Same form but another key's fingerprint, so the text is not current.
  EXPECT_FALSE(IsCurrentForm(gcm_b, a));
  EXPECT_FALSE(IsCurrentForm(Ecb("v", kKeyA), a));
  EXPECT_TRUE(IsCurrentForm(Ecb("v", kKeyA), ecb));
  // The key matches, but ecb mode does not write this form, so the mode alone decides.
  EXPECT_FALSE(IsCurrentForm(gcm_a, ecb));
}

}  // namespace
}  // namespace cfgctl::cli
