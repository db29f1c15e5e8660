// Tests of the JSON string writer (the exact bytes of each escape style) and of the lone
// surrogate repair: which escapes count as lone, and what the text becomes.

#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cfgctl::common {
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

// history's -json lines write every control as \u00XX; export's JSON writes the short forms
// where JSON has them. Bytes of 0x80 and above go as they are in both.
TEST(AppendJsonString, ExactBytesOfEachControlStyle) {
  const struct {
    std::string text;
    std::string hex;
    std::string brief;
  } cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\u0008\u0009\u000a\u000c\u000d")", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\0z", 4), R"("\u0001\u001f\u0000z")", R"("\u0001\u001f\u0000z")"},
      {"\x7f\xC3\xA9\xFF", "\"\x7f\xC3\xA9\xFF\"", "\"\x7f\xC3\xA9\xFF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string hex;
    AppendJsonString(hex, c.text);
    EXPECT_EQ(hex, c.hex);
    std::string brief;
    AppendJsonString(brief, c.text, ControlEscapes::kShort);
    EXPECT_EQ(brief, c.brief);
  }
}

}  // namespace
}  // namespace cfgctl::common
