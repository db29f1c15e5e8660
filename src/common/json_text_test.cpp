// Tests of the lone surrogate repair: which escapes count as lone, and what the text becomes.

#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cfgctl {
namespace {

TEST(ReplaceLoneSurrogateEscapes, RewritesOnlyLoneHalves) {
  const struct {
    std::string in, out;
    std::size_t count;
  } cases[] = {
      {R"("x\ud800y")", R"("x\ufffdy")", 1},
      {R"("\uDBFF")", R"("\ufffd")", 1},
      {R"("\udc00")", R"("\ufffd")", 1},
      {R"("\udfff\ud800")", R"("\ufffd\ufffd")", 2},
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")", 1},
      {R"("\ud800\u0041")", R"("\ufffd\u0041")", 1},
      {R"("\ud800\n")", R"("\ufffd\n")", 1},
      {R"({"\ud800":1})", R"({"\ufffd":1})", 1},
      {R"("\\ud800")", R"("\\ud800")", 0},
      {R"("\\\ud800")", R"("\\\ufffd")", 1},
      {R"("\ud83d\ude00 \uD83D\uDE00")", R"("\ud83d\ude00 \uD83D\uDE00")", 0},
      {R"("\u0026\u00e9\ue000")", R"("\u0026\u00e9\ue000")", 0},
      // Broken escapes are left for the parser to reject with its own message.
      {R"("\ud800\u00zz")", R"("\ud800\u00zz")", 0},
      {R"("\ud80")", R"("\ud80")", 0},
      {R"("\uzd800")", R"("\uzd800")", 0},
      {"\\", "\\", 0},
      {R"("\ud800)", R"("\ufffd)", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    EXPECT_EQ(FindLoneSurrogateEscape(c.in) != std::string::npos, c.count > 0);
    EXPECT_EQ(ReplaceLoneSurrogateEscapes(text), c.count);
    EXPECT_EQ(text, c.out);
  }
  EXPECT_EQ(FindLoneSurrogateEscape(R"("\ud800" "\udc00")"), 1u);
  EXPECT_EQ(FindLoneSurrogateEscape(R"("\ud800" "\udc00")", 2), 10u);
}

}  // namespace
}  // namespace cfgctl
