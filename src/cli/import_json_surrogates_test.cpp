// Tests of lone surrogate escapes in import documents: they read as U+FFFD like invalid UTF-8,
// and the documents that failed for other reasons keep their exact messages.

#include <gtest/gtest.h>

#include <string>

#include "cli/import_json.h"

namespace cfgctl::cli {
namespace {

// Every member the walk visits, as "path=text" for strings and "path" for other values.
std::string Walked(const JsonObject& root) {
  std::string out;
  WalkImport("/p", root, [&out](const std::string& path, const JsonMember& member) {
    out += path;
    if (member.kind == JsonMember::Kind::kString) out += "=" + member.text;
    out += ";";
  });
  return out;
}

TEST(DecodeImport, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string document, walked;
  } cases[] = {
      {R"({"a":"x\ud800y"})", "/p/a=x" + fffd + "y;"},
      {R"({"a":"\udc00"})", "/p/a=" + fffd + ";"},
      {R"({"a":"\ud800\ud800\udc00\udfff"})", "/p/a=" + fffd + "\xF0\x90\x80\x80" + fffd + ";"},
      {R"({"k\uDBFF":{"b":"\u00e9"},"c":["\ud800"]})", "/p/k" + fffd + "/b=\xC3\xA9;/p/c;"},
      {R"({"a":"\\ud800"})", "/p/a=\\ud800;"},
      // Together with invalid UTF-8, which is replaced first.
      {"{\"a\":\"\xFF\\ud800\"}", "/p/a=" + fffd + fffd + ";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Result<JsonObject> decoded = DecodeImport(c.document);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(Walked(*decoded), c.walked);
  }
}

TEST(DecodeImport, BrokenEscapesKeepTheirMessages) {
  const struct {
    std::string document, error;
  } cases[] = {
      {R"({"a":"\ud800\u00zz"})",
       "parse error at line 1, column 17: syntax error while parsing value - invalid string: "
       "'\\u' must be followed by 4 hex digits; last read: '\"\\ud800\\u00z'"},
      {R"({"a":"\uzz"})",
       "parse error at line 1, column 9: syntax error while parsing value - invalid string: "
       "'\\u' must be followed by 4 hex digits; last read: '\"\\uz'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Result<JsonObject> decoded = DecodeImport(c.document);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

}  // namespace
}  // namespace cfgctl::cli
