// The user-information rule on the shapes a mistyped endpoint entry takes.

#include "common/userinfo.h"

#include <gtest/gtest.h>

namespace cfgctl {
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

}  // namespace
}  // namespace cfgctl
