// The YAML and TOML decoders: each format's mapping table under both import_values settings,
// and decode errors with their line and column.

#include "cli/import_yaml.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/import_file.h"
#include "cli/import_toml.h"
#include "cli/import_tree_testing.h"

namespace cfgctl::cli {
namespace {

struct MappingCase {
  std::string document, strings, all;
};

template <class Decode>
void ExpectMappings(Decode decode, std::initializer_list<MappingCase> cases) {
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.document);
    const common::Result<ImportTree> strings = decode(c.document, ImportValues::kStrings);
    ASSERT_TRUE(strings) << strings.error().text;
    EXPECT_EQ(WalkLines(*strings), c.strings);
    const common::Result<ImportTree> all = decode(c.document, ImportValues::kAll);
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_EQ(WalkLines(*all), c.all);
  }
}

TEST(DecodeYaml, MappingTable) {
  ExpectMappings(
      DecodeYaml,
      {
          {"", "", ""},
          {"~\n", "", ""},
          {"{}", "", ""},
          // Strings, plain or quoted; YAML 1.1's booleans and dates are strings in YAML 1.2.
          {"a: text\nb: 'single'\nc: \"dq \\u00e9\\t\"\nd: yes\ne: off\nf: 2024-01-02\n",
           "/b/a S text\n/b/b S single\n/b/c S dq \xC3\xA9\t\n/b/d S yes\n/b/e S off\n"
           "/b/f S 2024-01-02\n",
           "/b/a S text\n/b/b S single\n/b/c S dq \xC3\xA9\t\n/b/d S yes\n/b/e S off\n"
           "/b/f S 2024-01-02\n"},
          // Numbers keep their text; booleans are true or false; nulls are never written.
          {"i: 1\nf: 1.0\nh: 0x1F\nn: -.inf\nt: True\nq: FALSE\nz: ~\ne:\nl: null\nqs: \"1.0\"\n",
           "/b/i -\n/b/f -\n/b/h -\n/b/n -\n/b/t -\n/b/q -\n/b/z -\n/b/e -\n/b/l -\n/b/qs S 1.0\n",
           "/b/i V 1\n/b/f V 1.0\n/b/h V 0x1F\n/b/n V -.inf\n/b/t V true\n/b/q V false\n/b/z -\n"
           "/b/e -\n/b/l -\n/b/qs S 1.0\n"},
          // Multi-line strings: literal keeps line feeds, folded joins lines, chomping indicators.
          {"lit: |\n  one\n  two\nfold: >\n  one\n  two\nstrip: |-\n  x\n",
           "/b/lit S one\ntwo\n\n/b/fold S one two\n\n/b/strip S x\n",
           "/b/lit S one\ntwo\n\n/b/fold S one two\n\n/b/strip S x\n"},
          // Nested mappings, non-ASCII, "/" in a name adds a level as in JSON, anchors and aliases.
          {"db:\n  h\xC3\xB6st: \xE2\x82\xAC\n\"x/y\": v\nbase: &b {k: v}\ncopy: *b\n",
           "/b/db/h\xC3\xB6st S \xE2\x82\xAC\n/b/x/y S v\n/b/base/k S v\n/b/copy/k S v\n",
           "/b/db/h\xC3\xB6st S \xE2\x82\xAC\n/b/x/y S v\n/b/base/k S v\n/b/copy/k S v\n"},
          // Sequences are values, kept as compact JSON text; numbers JSON lacks go quoted.
          {"l: [1, a, {k: ~}, 0x1F, true]\nafter: s\n", "/b/l -\n/b/after S s\n",
           "/b/l V [1,\"a\",{\"k\":null},\"0x1F\",true]\n/b/after S s\n"},
          // Invalid UTF-8 becomes U+FFFD, as in JSON.
          {"a: \"q\xFFr\"\n", "/b/a S q\xEF\xBF\xBDr\n", "/b/a S q\xEF\xBF\xBDr\n"},
      });
}

TEST(DecodeToml, MappingTable) {
  ExpectMappings(
      DecodeToml,
      {
          {"", "", ""},
          {"s = \"text\"\nl = 'lit'\nm = \"\"\"\none\ntwo\"\"\"\nu = \"\\u00e9\"\n",
           "/b/l S lit\n/b/m S one\ntwo\n/b/s S text\n/b/u S \xC3\xA9\n",
           "/b/l S lit\n/b/m S one\ntwo\n/b/s S text\n/b/u S \xC3\xA9\n"},
          // Numbers, booleans, dates and times keep their text under "all"; tables are objects,
          // their members in key order.
          {"i = 1_000\nf = 1.0\nh = 0xff\nt = true\nd = 1979-05-27\ndt = 1979-05-27T07:32:00Z\n"
           "[db]\nport = 5432\n\"x/y\" = \"v\"\n",
           "/b/d -\n/b/db/port -\n/b/db/x/y S v\n/b/dt -\n/b/f -\n/b/h -\n/b/i -\n/b/t -\n",
           "/b/d V 1979-05-27\n/b/db/port V 5432\n/b/db/x/y S v\n/b/dt V 1979-05-27T07:32:00Z\n"
           "/b/f V 1.0\n/b/h V 0xff\n/b/i V 1_000\n/b/t V true\n"},
          {"a = [1, \"x\", 1979-05-27, {k = 2}]\n", "/b/a -\n",
           "/b/a V [1,\"x\",\"1979-05-27\",{\"k\":2}]\n"},
          {"\"n\xC3\xA4me\" = \"\xE2\x82\xAC\" # \xC3\xA9\n", "/b/n\xC3\xA4me S \xE2\x82\xAC\n",
           "/b/n\xC3\xA4me S \xE2\x82\xAC\n"},
      });
}

// toml++ reads only ASCII (cli/toml_ascii.h): characters outside it reach it as escapes, in
// literal strings rewritten as basic ones, and must decode as written.
TEST(DecodeToml, CharactersOutsideAsciiInEveryKindOfStringKeyAndComment) {
  ExpectMappings(
      DecodeToml,
      {
          // Two, three and four bytes (\u and \U escapes).
          {"b = \"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\"\n",
           "/b/b S \xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\n",
           "/b/b S \xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\n"},
          // A literal string keeps its backslashes and double quotes.
          {"l = 'C:\\\xC3\xA9\"q'\n", "/b/l S C:\\\xC3\xA9\"q\n", "/b/l S C:\\\xC3\xA9\"q\n"},
          // Multi-line: a line-ending backslash trims up to the next character, this one too.
          {"m = \"\"\"\n\xC3\xA9 \\\n   \xC3\xBC\n\"\"\"\n", "/b/m S \xC3\xA9 \xC3\xBC\n\n",
           "/b/m S \xC3\xA9 \xC3\xBC\n\n"},
          // A multi-line literal string, its backslash at a line end and two quotes at its end.
          {"ml = '''\n\xC3\xA9\\\n\"x\"'''''\n", "/b/ml S \xC3\xA9\\\n\"x\"''\n",
           "/b/ml S \xC3\xA9\\\n\"x\"''\n"},
          // Quoted keys of both kinds, in dotted keys and table headers.
          {"'l\xC3\xA9' = \"v\"\n\"k\xC3\xA9y\".'b\xC3\xB6' = \"w\"\n[\"t\xC3\xA4\"]\nk = \"x\"\n",
           "/b/k\xC3\xA9y/b\xC3\xB6 S w\n/b/l\xC3\xA9 S v\n/b/t\xC3\xA4/k S x\n",
           "/b/k\xC3\xA9y/b\xC3\xB6 S w\n/b/l\xC3\xA9 S v\n/b/t\xC3\xA4/k S x\n"},
          // Comments (a quote in one opens no string), inline tables and arrays.
          {"# \xC3\xA9 '\nt = { \"\xC3\xA9\" = '\xC3\xBC' } # \xE2\x82\xAC \"\n"
           "arr = [\"\xC3\xA9\", '\xC3\xBC']\n",
           "/b/arr -\n/b/t/\xC3\xA9 S \xC3\xBC\n",
           "/b/arr V [\"\xC3\xA9\",\"\xC3\xBC\"]\n/b/t/\xC3\xA9 S \xC3\xBC\n"},
          // Invalid UTF-8 becomes U+FFFD in either kind of string.
          {"s = \"q\xFFr\"\nl = 'q\xFFr'\n", "/b/l S q\xEF\xBF\xBDr\n/b/s S q\xEF\xBF\xBDr\n",
           "/b/l S q\xEF\xBF\xBDr\n/b/s S q\xEF\xBF\xBDr\n"},
      });
  const common::Result<nlohmann::json> typed =
      DecodeTomlTyped("'k\xC3\xA9' = ['\xC3\xBC\\', \"\xE2\x82\xAC\"]\n");
  ASSERT_TRUE(typed) << typed.error().text;
  EXPECT_EQ(typed->dump(), "{\"k\xC3\xA9\":[\"\xC3\xBC\\\\\",\"\xE2\x82\xAC\"]}");
}

TEST(DecodeYaml, ErrorsNameLineAndColumn) {
  const struct {
    std::string document, error;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", "parse error at line 3, column 1: duplicate key \"a\""},
      {"a:\n  b: &x\n    c: *x\n",
       "parse error at line 3, column 8: the alias *x refers to a node that contains it"},
      {"a: !!str 1\n", "parse error at line 1, column 4: tags are not supported (!!str)"},
      {"a: !local {}\n", "parse error at line 1, column 4: tags are not supported (!local)"},
      {"b: &x {c: 1}\na:\n  <<: *x\n",
       "parse error at line 3, column 3: merge keys (<<) are not supported"},
      {"? [a]\n: 1\n", "parse error at line 1, column 3: a key must be a scalar"},
      {"a: 1\n---\nb: 2\n", "parse error at line 2, column 1: more than one document"},
      {"- 1\n", "parse error at line 1, column 1: the top-level value must be an object"},
      {"  text\n", "parse error at line 1, column 3: the top-level value must be an object"},
      {"a: [1,\n", "parse error at line 2, column 1: end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const common::Result<ImportTree> tree = DecodeYaml(c.document);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().text, c.error);
    const common::Result<nlohmann::json> typed = DecodeYamlTyped(c.document);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text, c.error);
  }
}

TEST(DecodeYaml, AliasesThatExpandBeyondTheBoundAreRefused) {
  // Each level doubles the one before: 2^25 nodes from a few hundred bytes.
  std::string document = "l0: &l0 [x, x]\n";
  for (int i = 1; i <= 25; ++i) {
    const std::string prev = "l" + std::to_string(i - 1);
    const std::string name = "l" + std::to_string(i);
    document.append(name).append(": &").append(name).append(" [*").append(prev);
    document.append(", *").append(prev).append("]\n");
  }
  const common::Result<ImportTree> tree = DecodeYaml(document, ImportValues::kAll);
  ASSERT_FALSE(tree);
  EXPECT_NE(tree.error().text.find(": aliases expand to more than 1048576 nodes"),
            std::string::npos)
      << tree.error().text;
}

TEST(DecodeToml, ErrorsNameLineAndColumn) {
  const std::string control_error =
      "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
      "explicitly prohibited";
  const struct {
    std::string document, error;
  } cases[] = {
      {"a = 1\na = 2\n",
       "parse error at line 2, column 5: Error while parsing key-value pair: cannot redefine "
       "existing integer 'a'"},
      {"[t]\nx = 1\n[t]\n",
       "parse error at line 3, column 1: Error while parsing table header: cannot redefine "
       "existing table 't'"},
      {"a = \n",
       "parse error at line 1, column 5: Error while parsing key-value pair: expected "
       "value, saw '\\n'"},
      // Characters outside ASCII stand only in strings and comments.
      {"# caf\xC3\xA9\na = \"\xC3\xA9\" \xCA\xA0\n",
       "parse error at line 2, column 9: a character outside ASCII stands outside a string or "
       "comment, or after a backslash"},
      // A quote where no key or value starts opens no string.
      {std::string("s = -\0'\xCF\x84'\n", 10),
       "parse error at line 1, column 8: a character outside ASCII stands outside a string or "
       "comment, or after a backslash"},
      {"a = \"\"\"x\"\"\"\"\" \xD0\x96\n",
       "parse error at line 1, column 15: a character outside ASCII stands outside a string or "
       "comment, or after a backslash"},
      // A bare key, invalid UTF-8 outside a string, a character right after a backslash.
      {"\xC3\xA9 = 1\n",
       "parse error at line 1, column 1: a character outside ASCII stands outside a string or "
       "comment, or after a backslash"},
      {"a = 1 \xFF\n",
       "parse error at line 1, column 7: a character outside ASCII stands outside a string or "
       "comment, or after a backslash"},
      {"a = \"\\\xC3\xA9\"\n",
       "parse error at line 1, column 7: a character outside ASCII stands outside a string or "
       "comment, or after a backslash"},
      // The parser's positions, past escapes and rewritten literal strings, in the document.
      {"a = \"\xC3\xA9\xC3\xA9\" x\n",
       "parse error at line 1, column 10: Error while parsing key-value pair: expected a comment "
       "or whitespace, saw 'x'"},
      // (The parser's messages name a literal string that holds one a string.)
      {"a = '\xC3\xA9\x01'\n", "parse error at line 1, column 7: " + control_error},
      {"a = '''\xC3\xA9\n\xC3\xA9\x7F'''\n", "parse error at line 2, column 2: " + control_error},
      {"a = '\xC3\xA9\n", "parse error at line 1, column 7: " + control_error},
      // A quote inside a value that the scan takes for a string (a fuzz finding).
      {"s = \"z\"\ni = 1_009--5702T07:3=\"\"\"\xCD\x9C\x8B\x86peIcE\" \"\n[[arr]]\nn = 0r\n",
       "parse error at line 2, column 6: Error while parsing date: expected 4-digit year, saw '_'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const common::Result<ImportTree> tree = DecodeToml(c.document);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().text, c.error);
  }
}

TEST(LoadImport, EachFormatIsToldByTheNameAndKeptInsideTheBasePath) {
  const struct {
    std::string name, document, error;
  } cases[] = {
      {"a.yaml", "a/b: x\n\"..\":\n  \"..\":\n    k: v\n",
       "import refused. error:the key \"/p/c/../../k\" leaves the base path /p/c (it would be "
       "/k); nothing was written\n"},
      {"a.TOML", "[\"..\".\"..\"]\nk = \"v\"\n",
       "import refused. error:the key \"/p/c/../../k\" leaves the base path /p/c (it would be "
       "/k); nothing was written\n"},
      {"a.yml", "a: [1,\n",
       "decode yaml failed. error:parse error at line 2, column 1: end of "
       "sequence flow not found"},
      {"a.toml", "a = \n",
       "decode toml failed. error:parse error at line 1, column 5: Error "
       "while parsing key-value pair: expected value, saw '\\n'"},
      {"a.yaml.json", "a: 1",
       "decode json failed. error:parse error at line 1, column 1: syntax "
       "error while parsing value - invalid literal; last read: 'a'"},
  };
  const config::Settings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const common::Result<ImportTree> tree =
        LoadImport(settings, c.name, "/p/c",
                   [&c](const std::string&) -> common::Result<std::string> { return c.document; });
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().text, c.error);
  }
}

TEST(DecodeTyped, TypesForTheSchemaCheck) {
  const common::Result<nlohmann::json> yaml =
      DecodeYamlTyped("s: yes\ni: 12\nf: 1.5\nh: 0x10\nb: true\nz: ~\nl: [1, a]\nm: {k: v}\n");
  ASSERT_TRUE(yaml) << yaml.error().text;
  EXPECT_EQ(yaml->dump(),
            R"({"b":true,"f":1.5,"h":16,"i":12,"l":[1,"a"],"m":{"k":"v"},"s":"yes","z":null})");
  const common::Result<nlohmann::json> toml =
      DecodeTomlTyped("s = \"x\"\ni = 1_000\nf = 1.5\nd = 1979-05-27\nl = [1, \"a\"]\n");
  ASSERT_TRUE(toml) << toml.error().text;
  EXPECT_EQ(toml->dump(), R"({"d":"1979-05-27","f":1.5,"i":1000,"l":[1,"a"],"s":"x"})");
}

}  // namespace
}  // namespace cfgctl::cli
