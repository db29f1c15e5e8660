// The import document decoder and its walk: whole error messages, and the walk's paths, kinds
// and texts in order.

#include "cli/import_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/import_tree_testing.h"

namespace cfgctl::cli {
namespace {

// Both modes must report the same error, so each document is decoded under kStrings and kAll.
// Columns count from 1: the stray x after {"a": 1} is the tenth character, and 1e400 fills columns
// 2 to 6 of its line, with the reported column just after it. The last document is an array as
// well as too deep, and the depth fault is the one reported, at bracket 10001.
TEST(DecodeJson, ErrorsAreWholeMessages) {
  const struct {
    // A std::string with its own length, since the document with a NUL byte would end early as a C
    // string.
    std::string document, error;
  } cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"[1]", "parse error at line 1, column 1: the top-level value must be an object"},
      {" \"x\"", "parse error at line 1, column 2: the top-level value must be an object"},
      {"{\"a\": 1} x",
       "parse error at line 1, column 10: syntax error while parsing value - "
       "invalid literal; last read: '1} x'; expected end of input"},
      {"{\"a\":\n 1e400}", "parse error at line 2, column 7: number overflow parsing '1e400'"},
      {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: byte-order mark is not allowed"},
      {std::string("{}\0", 3),
       "parse error at line 1, column 3: syntax error - unexpected NUL byte"},
      {std::string(10001, '[') + std::string(10001, ']'),
       "parse error at line 1, column 10001: nesting deeper than 10000 levels"},
  };
  for (const auto& c : cases) {
    // Keeps the trace short: the deepest document is 20002 bytes long.
    SCOPED_TRACE(c.document.substr(0, 20));
    for (const ImportValues values : {ImportValues::kStrings, ImportValues::kAll}) {
      const common::Result<ImportTree> doc = DecodeJson(c.document, values);
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().text, c.error);
    }
  }
}

// The two expectations differ only for numbers, booleans and arrays, which are "-" by default and
// "V" with their text under kAll; null is "-" in both. The repeated x holds its last value at its
// first place, so /b/x/z comes before /b/y. An empty object gives no line, and a slash inside a
// name enters the path unescaped.
TEST(DecodeJson, WalkOrderKindsAndTexts) {
  const struct {
    std::string document, strings, all;
  } cases[] = {
      {"null", "", ""},
      {"{}", "", ""},
      {R"({"a": {"c": "1", "b": {}}, "d": "2"})", "/b/a/c S 1\n/b/d S 2\n",
       "/b/a/c S 1\n/b/d S 2\n"},
      {R"({"x": "first", "y": 1, "x": {"z": "later"}})", "/b/x/z S later\n/b/y -\n",
       "/b/x/z S later\n/b/y V 1\n"},
      {R"({"n": -0, "f": 1.50e+2, "big": 123456789012345678901234567890, "t": true, "z": null})",
       "/b/n -\n/b/f -\n/b/big -\n/b/t -\n/b/z -\n",
       "/b/n V -0\n/b/f V 1.50e+2\n/b/big V 123456789012345678901234567890\n/b/t V true\n"
       "/b/z -\n"},
      {R"({"l": [ 1 , "a, ]b\" " , [ ] , {"k" : null} ], "after": "s"})", "/b/l -\n/b/after S s\n",
       "/b/l V [1,\"a, ]b\\\" \",[],{\"k\":null}]\n/b/after S s\n"},
      {R"({"e\u00e9\/": "\ud83d\ude00\n", "": "empty name"})",
       "/b/e\xC3\xA9/ S \xF0\x9F\x98\x80\n\n/b/ S empty name\n",
       "/b/e\xC3\xA9/ S \xF0\x9F\x98\x80\n\n/b/ S empty name\n"},
      {"{\"bad\xFF\": [\"\xFF\"]}", "/b/bad\xEF\xBF\xBD -\n",
       "/b/bad\xEF\xBF\xBD V [\"\xEF\xBF\xBD\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const common::Result<ImportTree> strings = DecodeJson(c.document);
    ASSERT_TRUE(strings) << strings.error().text;
    EXPECT_EQ(WalkLines(*strings), c.strings);
    const common::Result<ImportTree> all = DecodeJson(c.document, ImportValues::kAll);
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_EQ(WalkLines(*all), c.all);
  }
}

TEST(WalkImport, StopsWhenTheVisitorSaysSo) {
  const common::Result<ImportTree> doc = DecodeJson(R"({"a": {"b": "1", "c": "2"}, "d": "3"})");
  ASSERT_TRUE(doc);
  std::vector<std::string> seen;
  EXPECT_FALSE(WalkImport("", *doc, [&seen](const std::string& path, const ImportMember&) {
    seen.push_back(path);
    // True after /a/b, false after /a/c: the stop comes inside the nested object and must end the
    // outer one too, so /d is not seen.
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/b", "/a/c"}));
}

// Exactly kMaxImportDepth objects, the deepest nesting that is accepted.
TEST(WalkImport, ADocumentTenThousandLevelsDeep) {
  std::string document;
  for (int i = 0; i < 10000; ++i) document += "{\"k\":";
  document += "\"v\"" + std::string(10000, '}');
  const common::Result<ImportTree> doc = DecodeJson(document);
  ASSERT_TRUE(doc);
  std::string last;
  WalkImport("", *doc, [&last](const std::string& path, const ImportMember&) {
    last = path;
    return true;
  });
  // Only the innermost string is visited, and each level adds "/k" to its path: 10000 * 2 = 20000.
  EXPECT_EQ(last.size(), 20000u);
}

// Lone surrogate escapes read as U+FFFD like invalid UTF-8; documents that fail for other
// reasons keep their exact messages.

// Every member the walk visits, as "path=text" for strings and "path" for other values.
std::string Walked(const ImportTree& root) {
  std::string out;
  WalkImport("/p", root, [&out](const std::string& path, const ImportMember& member) {
    out += path;
    if (member.kind == ImportMember::Kind::kString) out += "=" + member.text;
    out += ";";
    return true;
  });
  return out;
}

TEST(DecodeJson, LoneSurrogateEscapesReadAsReplacementCharacter) {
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
    const common::Result<ImportTree> decoded = DecodeJson(c.document);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(Walked(*decoded), c.walked);
  }
}

TEST(DecodeJson, BrokenEscapesKeepTheirMessages) {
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
    const common::Result<ImportTree> decoded = DecodeJson(c.document);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

}  // namespace
}  // namespace cfgctl::cli
