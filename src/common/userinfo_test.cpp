// The user-information rule on the shapes a mistyped endpoint entry takes.

#include "common/userinfo.h"

#include <gtest/gtest.h>

namespace cfgctl::common {
namespace {

TEST(UserInfo, EveryPasswordBeforeAnAtIsMasked) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"http://u:pw@h:1", "http://u:xxxxx@h:1"},
      {"http:/u:p:w@h", "http:/u:xxxxx@h"},  // from the first ":" to the "@"
      {"http//u:pw@h:1", "http//u:xxxxx@h:1"},
      {"h:1/u:pw@x", "h:1/u:xxxxx@x"},
      {"u:pw@h", "u:xxxxx@h"},  // back to the text's start
      {"u:a@b:c@h", "u:xxxxx@h"},
      {"u@a:b@h", "u@a:xxxxx@h"},
      {"http://u:a@h:1http://v:b@h:2", "http://u:xxxxx@h:1http://v:xxxxx@h:2"},
      {"http://u:@h/a@b/c:d",
       "http://u:@h/a@b/c:d"},  // nothing between ":" and "@", no "@" after "c:d"
      {"http://h:1/k", "http://h:1/k"},
      // the "@host" left out: to the authority's end, a port excepted
      {"http://u:pw", "http://u:xxxxx"},
      {"http://u:pw/k", "http://u:xxxxx/k"},
      {"parse \"http://u:pw\": invalid port", "parse \"http://u:xxxxx\": invalid port"},
      {"http://a:1,http://u:pw,http://b:2", "http://a:1,http://u:xxxxx,http://b:2"},
      {"http://[::1]:2379", "http://[::1]:2379"},
      {"http://h:", "http://h:"},
      // "@" and ":" percent-encoded, either case
      {"http://u:pw%40h:1", "http://u:xxxxx%40h:1"},
      {"http://u:pw%40h:x", "http://u:xxxxx%40h:x"},
      {"http://u%3Apw@h:1", "http://u%3Axxxxx@h:1"},
      {"http://u%3apw%40h:1", "http://u%3axxxxx%40h:1"},
      {"http://u:p%3aw@h:1", "http://u:xxxxx@h:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUserInfo(c.text), c.shown) << c.text;
}

// A secret is hidden wherever it stands on its own, never inside a word of the message around
// it: a one-letter password must not turn "parse" into "xxxxxarse".
TEST(UserInfo, SecretTextsAreMaskedOnlyOutsideLongerWords) {
  const struct {
    std::string_view text, secret, shown;
  } cases[] = {
      {R"(parse "http://u:p": invalid port ":p" after host)", "p",
       R"(parse "http://u:xxxxx": invalid port ":xxxxx" after host)"},
      {"AesEncrypt failed. error:crypto/aes: invalid key size 1", "a",
       "AesEncrypt failed. error:crypto/aes: invalid key size 1"},
      {"get /nokey failed. error:100: Key not found (/nokey) [7]", "e",
       "get /nokey failed. error:100: Key not found (/nokey) [7]"},
      {"Put \"http://h:1/v2/keys/K3y\": refused", "K3y",
       "Put \"http://h:1/v2/keys/xxxxx\": refused"},
      {"/K3y/K3y K3yK3y", "K3y", "/xxxxx/xxxxx K3yK3y"},
      // An end of the secret that is no letter or digit needs no boundary there.
      {"ab:c@d", ":c@", "abxxxxxd"},
      {"u:pw@h:pw", "pw", "u:xxxxx@h:xxxxx"},
      {"http://u%3Apw%40h", "pw", "http://u%3Axxxxx%40h"},
      {"pw", "pw", "xxxxx"},
      {"nothing to hide", "", "nothing to hide"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskSecretText(std::string(c.text), c.secret), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace cfgctl::common
