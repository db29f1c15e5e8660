// Tests of the INI dialect: values, references, errors, loading, and the document's arena.

#include "config/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// This test binary counts the blocks given back through the global operator delete while
// `g_count_frees` is set, to see what dropping a document costs the C library's free lists.
namespace {
// Atomic because the replaced operators below serve every thread of the binary. Counting is on
// only while the arena test leaves one block, so frees made by the test framework elsewhere do not
// blur the number.
std::atomic<bool> g_count_frees{false};
std::atomic<long> g_frees{0};

// Common source for all the replaced operator new forms. malloc already aligns for max_align_t, so
// only stricter requests need posix_memalign; free accepts blocks from both, which is why a single
// Release is enough. A size of 0 becomes 1 because malloc(0) may return null, and that would be
// taken for exhaustion and throw.
void* Allocate(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size == 0 ? 1 : size);
  } else if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) {
    // posix_memalign reports failure by its return value, so the null that the check below looks
    // for is set by hand.
    block = nullptr;
  }
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Deleting a null pointer gives no block back, so it is not counted.
void Release(void* block) noexcept {
  if (block != nullptr && g_count_frees) ++g_frees;
  std::free(block);
}
}  // namespace

// Replacements must stand in the global namespace, outside the unnamed one above. The array and
// nothrow forms need none of their own: the library's defaults forward to these. Blocks from
// std::pmr::new_delete_resource pass through here too, which the arena test relies on.
void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }

namespace cfgctl::config {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// One read of a final value; the empty section names DEFAULT.
struct Read {
  std::string key;
  std::string want;
  // Last and defaulted, so that {"b", "2"} reads from DEFAULT and {"d", "4", "s"} from section s.
  // The members own their text because some wanted values are built at run time and a view of them
  // would dangle.
  std::string section = "";
};

// A settings file and the reads to make from it, in order (a read may add a key).
struct Fixture {
  const char* what;
  std::string_view file;
  std::vector<Read> reads;
};

// Parses each fixture into a fresh document and makes its reads in order on that one document. The
// order counts: reading a missing key adds it, and a later reference to it is then found and
// replaced by nothing. A load that fails is recorded and the remaining fixtures still run.
void ExpectReads(std::span<const Fixture> fixtures) {
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.what);
    auto doc = ParseIni(fixture.file);
    if (!doc) {
      ADD_FAILURE() << "load failed: " << doc.error().text;
      continue;
    }
    for (const Read& read : fixture.reads) {
      EXPECT_EQ(ReadValue(*doc, read.section, read.key), read.want)
          << "[" << read.section << "] " << read.key;
    }
  }
}

std::string Repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// The marks are skipped but never choose a decoding: after the UTF-16 LE mark the name is "k" plus
// a NUL and the value is NUL, "v", NUL, as a NUL is not white space. Trimming goes by whole UTF-8
// characters, so C2 A0 is removed while a lone A0 byte stays, and so does the zero-width space E2
// 80 8B. Literals with NULs need the s or sv suffix, or they would end at the first one.
TEST(IniTest, BytesLinesAndWhiteSpace) {
  const Fixture fixtures[] = {
      {"empty file: every setting is empty",
       "",
       {{"etcd_addrs", ""},
        {"runmode", ""},
        {"encrypt_key", ""},
        {"project_name", ""},
        {"set", ""}}},
      {"comment and blank lines, indented too",
       "# a = 1\n  ; b = 2\n\n \t\r\n\t# [unclosed\n",
       {{"a", ""}, {"b", ""}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFk = 1\n", {{"k", "1"}}},
      {"UTF-16 BE mark", "\xFE\xFFk = 1\n", {{"k", "1"}}},
      {"UTF-16 LE mark; the rest is single bytes, NULs included",
       "\xFF\xFEk\0=\0v\0\n"sv,
       {{"k\0"s, "\0v\0"s}, {"k", ""}}},
      {"a mark after the first byte is part of the text",
       "k = 1\n\xEF\xBB\xBFn = 2\n",
       {{"n", ""}, {"\xEF\xBB\xBFn", "2"}}},
      {"CR LF line ends read like LF",
       "a = 1\r\nb = 'x'\r\nc = y ; z\r\n[s]\r\nd = 4\r\n",
       {{"a", "1"}, {"b", "x"}, {"c", "y"}, {"d", "4", "s"}}},
      {"a lone CR ends no line", "a = 1\rb = 2\n", {{"a", "1\rb = 2"}, {"b", ""}}},
      {"last line without a line feed", "a = 1\nb = 2", {{"b", "2"}}},
      {"Unicode white space trims names and values",
       "\xE3\x80\x80k\xC2\xA0=\xE2\x80\x83 x\xC2\x85\xE1\x9A\x80\xE2\x80\xA8\xE2\x81\x9F\n",
       {{"k", "x"}}},
      {"invalid UTF-8 and non-space characters are kept",
       "a = \xA0x\xC2\nb = x\xE2\x80\nc = \x85y\nd = \xE2\x80\x8By\xE2\x80\x8B\n",
       {{"a", "\xA0x\xC2"},
        {"b", "x\xE2\x80"},
        {"c", "\x85y"},
        {"d", "\xE2\x80\x8By\xE2\x80\x8B"}}},
  };
  ExpectReads(fixtures);
}

// In the "-" fixture the counter gives a to #1 and b to #2, restarts at [s] where c becomes #1 of
// that section, and restarts again at [DEFAULT], so d overwrites a. The quoted "-" counts as well
// and takes #2 from b. A quoted name is trimmed after its quotes are gone, and text between the
// closing quote and the delimiter is dropped.
TEST(IniTest, SectionsAndKeyNames) {
  const Fixture fixtures[] = {
      {"a named section's key is no default key", "[s]\netcd_addrs = x\n", {{"etcd_addrs", ""}}},
      {"[DEFAULT] goes back to the default section",
       "x = 0\n[s]\na = 1\n[DEFAULT]\nb = 2\n",
       {{"x", "0"}, {"a", ""}, {"b", "2"}, {"a", "1", "s"}}},
      {"lower-case or spaced DEFAULT opens another section",
       "[default]\na = 1\n[ DEFAULT ]\nb = 2\n",
       {{"a", ""}, {"b", ""}, {"a", "1", "default"}, {"b", "2", " DEFAULT "}}},
      {"names are case-sensitive", "ETCD_ADDRS = x\n", {{"etcd_addrs", ""}, {"ETCD_ADDRS", "x"}}},
      {"the first = or : ends the name",
       "a: b = c\nd = e: f\n  g h \t= 1\ni#j;k = 2\n",
       {{"a", "b = c"}, {"d", "e: f"}, {"g h", "1"}, {"i#j;k", "2"}}},
      {"quoted names",
       "\"a=b\" = 1\n`c:d` : 2\n\"\"\"e\"f\"\"\" = 3\n\" g \" = 4\n\"h\" ignored text = 5\n"
       "\"#i;\" = 6\n",
       {{"a=b", "1"}, {"c:d", "2"}, {"e\"f", "3"}, {"g", "4"}, {"h", "5"}, {"#i;", "6"}}},
      {"- names count up and restart at every header",
       "-=a\n - = b\n[s]\n-=c\n[DEFAULT]\n-=d\n\"-\" = e\n",
       {{"#1", "d"}, {"#2", "e"}, {"#3", ""}, {"-", ""}, {"#1", "c", "s"}}},
      {"the same key twice: the last line wins", "set = yes\nset = no\n", {{"set", "no"}}},
  };
  ExpectReads(fixtures);
}

// A header seen again reopens its section, so y becomes the second key of s, and a key set again
// keeps its place: a stays ahead of b though its value 3 comes later. The name in "[a]b] tail"
// runs to the last "]", and the blanks in "[ s ]" make it a section apart from s.
TEST(IniTest, DocumentKeepsOrderOfFirstAppearance) {
  auto doc = ParseIni(
      "a = 1\n[s]\nx = 1\n[t] # note\n[s]\ny = 2\n[ s ]\n[a]b] tail\n[DEFAULT]\nb = 2\na = 3\n");
  ASSERT_TRUE(doc) << doc.error().text;
  std::vector<std::string> names;
  // emplace_back because std::pmr::string is another type than std::string and converts to it only
  // by an explicit construction.
  for (const IniSection& section : doc->sections) names.emplace_back(section.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DEFAULT", "s", "t", " s ", "a]b"}));

  const IniSection& defaults = doc->sections[0];
  ASSERT_EQ(defaults.keys.size(), 2u);
  EXPECT_EQ(defaults.keys[0].name, "a");
  EXPECT_EQ(defaults.keys[0].value, "3");
  EXPECT_EQ(defaults.keys[1].name, "b");
  ASSERT_EQ(doc->sections[1].keys.size(), 2u);
  EXPECT_EQ(doc->sections[1].keys[1].name, "y");
}

// The order of the steps shows in the results. An inline comment is cut first, quotes or not, and
// enclosing quotes are removed from what is left: 'x#y' is cut to 'x, which has no closing quote
// any more and keeps its opening one, while "no" # dry run is cut to "no" and then unquoted. A
// quote of the same kind inside, as in "x"y", leaves the outer ones in place. A backslash does not
// protect a "#" either.
TEST(IniTest, ValueSteps) {
  const Fixture fixtures[] = {
      {"empty values", "a =\nb=\nc = \t \r\nd =", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}},
      {"white space around the value", "a =   x  y \t\r\n", {{"a", "x  y"}}},
      {"inline comments need no blank and ignore quotes",
       "a = x#y\nb = x ;y\nc = 'x#y'\nd = \"x;y\"\ne = #x\nencrypt_key = 0123#456789abcdef\n",
       {{"a", "x"}, {"b", "x"}, {"c", "'x"}, {"d", "\"x"}, {"e", ""}, {"encrypt_key", "0123"}}},
      {"enclosing quotes",
       "a = \"x\"\nb = 'x'\nc = \"x\"y\"\nd = \"x'\ne = \"\"\nf = \"\ng = x\"\nh = 'x\n",
       {{"a", "x"},
        {"b", "x"},
        {"c", "\"x\"y\""},
        {"d", "\"x'"},
        {"e", ""},
        {"f", "\""},
        {"g", "x\""},
        {"h", "'x"}}},
      {"set reads as no however it is written",
       "set = 'no'\nset2 = \"no\" # dry run\nset3 = no ;\n",
       {{"set", "no"}, {"set2", "no"}, {"set3", "no"}}},
      {"triple-quoted and back-quoted values on one line",
       "a = \"\"\"x # y\"\"\" rest\nb = `'q' ; z` tail\nc = `x`y` z\nd = \"\"\"\"\"\"\n"
       "e = \"\"\" s \"\"\"\n",
       {{"a", "x # y"}, {"b", "'q' ; z"}, {"c", "x`y"}, {"d", ""}, {"e", " s "}}},
      {"three quotes with nothing after them are plain text", "a = \"\"\"", {{"a", "\"\"\""}}},
      {"a backslash inside a value is ordinary",
       "a = x\\ty\\\"\nb = x\\#y\n",
       {{"a", "x\\ty\\\""}, {"b", "x\\"}}},
  };
  ExpectReads(fixtures);
}

// Only the cut in a plain one-line value leaves a comment. The text after a closing back quote is
// dropped without being kept (c), and a continued value is not cut at all (d). Setting a key again
// replaces its comment along with its value, so f has none after its second line.
TEST(IniTest, InlineCommentIsKeptBesideTheValue) {
  common::Result<IniDocument> doc = ParseIni(
      "a = http://u:pw#x@h:1\nb = x ; note\nc = `q#r` # after\nd = x\\\n y#z\ne = plain\n"
      "f = one # first\nf = two\n");
  ASSERT_TRUE(doc) << doc.error().text;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a", "x@h:1"}, {"b", " note"}, {"c", ""}, {"d", ""}, {"e", ""}, {"f", ""}, {"missing", ""},
  };
  for (const auto& [key, comment] : cases) {
    EXPECT_EQ(InlineComment(*doc, "", key), comment) << key;
  }
  EXPECT_EQ(ReadValue(*doc, "", "a"), "http://u:pw");
}

// Inside an open triple or back quote, headers, comments and key lines are plain text, and line
// breaks are kept byte for byte, CR included. On the closing line the last quote ends the value,
// so y`z` w gives y`z. With four quotes the first three open the value and the fourth is its first
// character.
TEST(IniTest, MultiLineValues) {
  const Fixture fixtures[] = {
      {"lines in between are taken whole",
       "a = \"\"\"\n[no section]\n# no comment\n  b = kept  \nend\"\"\" tail\nc = 1\n",
       {{"a", "\n[no section]\n# no comment\n  b = kept  \nend"}, {"b", ""}, {"c", "1"}}},
      {"CR LF kept, opening line break first",
       "a = \"\"\"\r\nx\r\n\"\"\"\r\nb = `one\r\ntwo\r\n`\r\nc = 3\r\n",
       {{"a", "\r\nx\r\n"}, {"b", "one\r\ntwo\r\n"}, {"c", "3"}}},
      {"the closing line is cut at its last quote", "a = `x\ny`z` w\n", {{"a", "x\ny`z"}}},
      {"four quotes open a triple-quoted value", "a = \"\"\"\"\nx\"\"\"\n", {{"a", "\"\nx"}}},
  };
  ExpectReads(fixtures);
}

// Blanks after the backslash do not stop the continuation, and a blank before it stays: "one " +
// "two" + "three" gives "one twothree". A continued value skips both the comment cut and the
// unquoting that one-line values get. A header on a continued line joins the value, so the b after
// it still belongs to DEFAULT.
TEST(IniTest, ContinuationLines) {
  const Fixture fixtures[] = {
      {"endpoints over two lines",
       "etcd_addrs = http://a:2379, \\\n   http://b:2379\n",
       {{"etcd_addrs", "http://a:2379, http://b:2379"}}},
      {"each line is trimmed and joined with no separator",
       "a = one \\\n  two\\ \t\r\n three \nb = 2\n",
       {{"a", "one twothree"}, {"b", "2"}}},
      {"a blank line ends the value", "a = x\\\n \t\nb = 2\n", {{"a", "x"}, {"b", "2"}}},
      {"continued lines are not classified", "a = x\\\n[s]\nb = 1\n", {{"a", "x[s]"}, {"b", "1"}}},
      {"comments and quotes stay",
       "a = \"x\\\ny\" ; z\nb = x # c\\\nmore\n",
       {{"a", "\"xy\" ; z"}, {"b", "x # cmore"}}},
      {"a backslash on the last line", "a = x \\", {{"a", "x "}}},
      {"a backslash on the last line, line feed after", "a = x \\\r\n", {{"a", "x "}}},
  };
  ExpectReads(fixtures);
}

// The texts are compared whole because they quote the failing line with its own line break but
// without its leading blanks. Parsing stops at the first error, so "bad" is reported and the open
// "[" after it is not. For an unclosed value, the second quoted part is the last line read: 'two'
// when the file ends without a line feed, '' when it ends with one.
TEST(IniTest, LoadErrorsHaveExactTexts) {
  struct Case {
    std::string_view file;
    std::string_view error;
  };
  const Case cases[] = {
      {"[abc\n", "unclosed section: [abc\n"},
      {"a = 1\n  \t[abc", "unclosed section: [abc"},
      {"[]\n", "error creating new section: empty section name"},
      {"\"abc = 1\n", "missing closing key quote: \"abc = 1\n"},
      {"  `abc = 1\r\n", "missing closing key quote: `abc = 1\r\n"},
      // Three quotes count on a line longer than six bytes, its line break included.
      {"\"\"\"abc\n", "missing closing key quote: \"\"\"abc\n"},
      {"\"\"\"abc", "key-value delimiter not found: \"\"\"abc"},
      {"abc\n", "key-value delimiter not found: abc\n"},
      {"[s]\nok = 1\n\t bad line \r\n", "key-value delimiter not found: bad line \r\n"},
      {"\"a=b\"\n", "key-value delimiter not found: \"a=b\"\n"},
      {"bad\n[\n", "key-value delimiter not found: bad\n"},
      {"= 1\n", "error creating new key: empty key name"},
      {"\" \t\" = 1\n", "error creating new key: empty key name"},
      {"a = \"\"\"one\ntwo\n", "missing closing key quote from '\"\"\"one\n' to ''"},
      {"a = `one\r\ntwo", "missing closing key quote from '`one\r\n' to 'two'"},
      {"a = `", "missing closing key quote from '`' to ''"},
      // The value is read before an empty name is rejected.
      {"= `open\n", "missing closing key quote from '`open\n' to ''"},
  };
  for (const Case& c : cases) {
    const auto doc = ParseIni(c.file);
    // Fatal, unlike in ExpectReads, because the error text is read right after it.
    ASSERT_FALSE(doc) << c.file;
    EXPECT_EQ(doc.error().text, c.error) << c.file;
  }
}

// Each pass takes the leftmost reference and replaces all its occurrences; a name found nowhere
// ends the work, even if known names follow. So %(b)s/%(runmode)s/%(b)s becomes 1/%(runmode)s/1 in
// one pass and stops there. The stored x%(a)s has one x and gains one per pass, 100 after 99
// passes, while in the y fixture the stored value of a has none and ends with 99 on each side. In
// [t], x is missing and k is the key being read, so both come from DEFAULT.
TEST(IniTest, ReferenceSubstitution) {
  const Fixture fixtures[] = {
      {"a host name in the endpoints",
       "host = h1\netcd_addrs = http://%(host)s:2379,http://%(host)s:2380\n",
       {{"etcd_addrs", "http://h1:2379,http://h1:2380"}}},
      {"a reference to a setting that an earlier read added",
       "project_name = %(runmode)s\n",
       {{"runmode", ""}, {"project_name", ""}}},
      {"a leftmost name found nowhere stays as written, and so does all after it",
       "project_name = %(b)s/%(runmode)s/%(b)s\nb = 1\n",
       {{"project_name", "1/%(runmode)s/1"}}},
      {"a reference to its own key: 99 passes, then the reference stays",
       "a = x%(a)s\n",
       {{"a", std::string(100, 'x') + "%(a)s"}}},
      {"each pass replaces every occurrence",
       "a = %(b)s-%(b)s\nb = y%(b)s\n",
       {{"a", std::string(99, 'y') + "%(b)s-" + std::string(99, 'y') + "%(b)s"}}},
      {"references brought in are expanded by later passes",
       "a = <%(b)s>\nb = %(c)s%(c)s\nc = 1\n",
       {{"a", "<11>"}, {"b", "11"}}},
      {"names are exact and need %(...)s",
       "a = %()s %(b) %(b)x %(b)s\nb = 1\nc = %( b)s %(b)s\nd = %(B)s %(b)s\n",
       {{"a", "%()s %(b) %(b)x 1"}, {"c", "%( b)s %(b)s"}, {"d", "%(B)s %(b)s"}}},
      {"the reference that starts leftmost runs to the first )",
       "a = %(x%(b)s\nb = 1\n",
       {{"a", "%(x%(b)s"}}},
      {"own section first; the key itself and unknown names go to DEFAULT",
       "x = dx\nk = dk\nd = 1\n[s]\nk = %(x)s|%(k)s|%(d)s\nx = sx\n[t]\nk = a%(x)s%(k)s\n",
       {{"k", "sx|dk|1", "s"}, {"k", "adxdk", "t"}}},
      {"a self-reference with no DEFAULT key of that name stays",
       "[s]\nk = a%(k)s\n",
       {{"k", "a%(k)s", "s"}}},
  };
  ExpectReads(fixtures);
}

TEST(IniTest, SubstitutionStopsBeforePassingTheCap) {
  // Two references to the key itself double the text each pass: 10 * 2^16 bytes is the last
  // size within 1 MiB.
  auto doc = ParseIni("a = %(a)s%(a)s\n");
  ASSERT_TRUE(doc) << doc.error().text;
  // The stored text is 10 bytes, two references of 5. After 16 doublings it is 655,360 bytes, or
  // 131,072 references; the next pass would give 1,310,720, which is over the 1,048,576 allowed,
  // so it is not made.
  EXPECT_EQ(ReadValue(*doc, "", "a"), Repeat("%(a)s", 131072));

  // A pass that reaches the cap exactly is made; one byte more is not.
  const std::string at_cap = "a = %(b)s\nb = " + std::string(kMaxFinalValueBytes, 'x') + "\n";
  doc = ParseIni(at_cap);
  ASSERT_TRUE(doc) << doc.error().text;
  EXPECT_EQ(ReadValue(*doc, "", "a").size(), kMaxFinalValueBytes);

  const std::string past_cap = "a = %(b)s\nb = " + std::string(kMaxFinalValueBytes + 1, 'x');
  doc = ParseIni(past_cap);
  ASSERT_TRUE(doc) << doc.error().text;
  // The refused pass leaves the text before it, here the plain reference, and not a value
  // shortened to the cap.
  EXPECT_EQ(ReadValue(*doc, "", "a"), "%(b)s");
}

TEST(IniTest, ReadingAddsMissingKeysAndKeepsStoredValues) {
  auto doc = ParseIni("a = %(b)s\nb = 1\n");
  ASSERT_TRUE(doc) << doc.error().text;
  EXPECT_EQ(ReadValue(*doc, "", "a"), "1");
  // Substitution works on a copy: the stored value keeps its reference, so each later read expands
  // it anew.
  EXPECT_EQ(doc->sections[0].keys[0].value, "%(b)s");

  EXPECT_EQ(ReadValue(*doc, "DEFAULT", "missing"), "");
  // "DEFAULT" and the empty name reach the same section, so the new key comes third there, after a
  // and b. The size is asserted first because the next line indexes by it.
  ASSERT_EQ(doc->sections[0].keys.size(), 3u);
  EXPECT_EQ(doc->sections[0].keys[2].name, "missing");

  EXPECT_EQ(ReadValue(*doc, "new", "k"), "");
  ASSERT_EQ(doc->sections.size(), 2u);
  EXPECT_EQ(doc->sections[1].name, "new");
  EXPECT_EQ(doc->sections[1].keys.size(), 1u);
}

// Input that a careless parser or substitution would take quadratic time or crash on.
TEST(IniTest, HostileInputStaysLinear) {
  // Eight times kMaxFinalValueBytes, and still returned whole: the cap limits what a substitution
  // pass may produce, not a stored value without references.
  const std::string long_value(8 << 20, 'v');
  auto doc = ParseIni("a = " + long_value + "\n");
  ASSERT_TRUE(doc) << doc.error().text.substr(0, 80);
  EXPECT_EQ(ReadValue(*doc, "", "a"), long_value);

  const auto error = ParseIni(long_value);
  ASSERT_FALSE(error);
  // 31 is the length of "key-value delimiter not found: "; the line is quoted in full and has no
  // line feed to add.
  EXPECT_EQ(error.error().text.size(), long_value.size() + 31);

  // Half a million openers that all close at one ")".
  const std::string openers = Repeat("%(", 500000);
  // A search for ")" begun afresh at each opener would walk the rest of the text half a million
  // times. The first opener's name runs to the first ")" and is no key, and the other endings form
  // no reference, so all four values come back unchanged.
  for (const std::string& value : {openers, openers + ")s", openers + ")x", openers + "x"}) {
    doc = ParseIni("k = " + value + "\nx = 1\n");
    ASSERT_TRUE(doc) << doc.error().text.substr(0, 80);
    EXPECT_EQ(ReadValue(*doc, "", "k"), value);
  }

  // The error names just the opening text and the last line, so it stays short although a million
  // bytes follow the quote.
  const auto open_quote = ParseIni("a = `\n" + Repeat("line\n", 200000));
  ASSERT_FALSE(open_quote);
  EXPECT_EQ(open_quote.error().text, "missing closing key quote from '`\n' to ''");
}

// Random documents built from the dialect's special tokens: every load either succeeds with a
// consistent document or fails with one of the load's own texts; every read stays in bounds.
TEST(IniTest, RandomDocumentsLoadOrFailCleanly) {
  const std::string_view tokens[] = {"[",    "]",  "=",       ":",     "\"",   "\"\"\"",   "`",
                                     "\\",   "\n", "\r\n",    "#",     ";",    "%(",       ")s",
                                     "-",    "a",  "b",       " ",     "\t",   "\xC2\xA0", "\xC2",
                                     "\0"sv, "'",  "DEFAULT", "%(a)s", "%(b)s"};
  const std::string_view prefixes[] = {"unclosed section: ",
                                       "error creating new section: empty section name",
                                       "missing closing key quote: ",
                                       "key-value delimiter not found: ",
                                       "error creating new key: empty key name",
                                       "missing closing key quote from '"};
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 5000; ++round) {
    std::string file;
    for (int n = length(random); n > 0; --n) file.append(tokens[pick(random)]);
    auto doc = ParseIni(file);
    if (!doc) {
      bool known = false;
      for (std::string_view prefix : prefixes)
        known = known || doc.error().text.starts_with(prefix);
      EXPECT_TRUE(known) << doc.error().text;
      continue;
    }
    ASSERT_EQ(doc->sections[0].name, "DEFAULT");
    for (std::size_t s = 0; s < doc->sections.size(); ++s) {
      const IniSection& section = doc->sections[s];
      EXPECT_EQ(doc->index.at(section.name), s);
      EXPECT_EQ(section.index.size(), section.keys.size());
      // Loops over a copy because ReadValue may add keys to the document, and a growing vector
      // would move the elements under the loop.
      for (const IniKey& key : std::vector<IniKey>(section.keys.begin(), section.keys.end())) {
        // The bound holds because a file here has at most 40 short tokens: no stored value comes
        // near the cap, so only substitution could pass it.
        EXPECT_LE(ReadValue(*doc, section.name, key.name).size(), kMaxFinalValueBytes);
      }
    }
  }
}

// Gives each test a new directory of its own and removes it afterwards. Files must be made through
// Write, which records them: rmdir takes only an empty directory, so an unrecorded file would keep
// it in place.
class LoadIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "ini_test.XXXXXX";
    // mkdtemp writes the final name over the six X characters, so it needs the string's own
    // writable buffer. A fatal failure here skips the test body.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, std::string_view bytes) {
    const std::string path = dir_ + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // EXPECT and not ASSERT, since the fatal macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(LoadIniTest, ReadsTheFileWithItsMarkAndLineEnds) {
  auto doc = LoadIni(Write("app.conf", "\xEF\xBB\xBF runmode = dev\r\n[x]\r\n"));
  ASSERT_TRUE(doc) << doc.error().text;
  EXPECT_EQ(ReadValue(*doc, "", "runmode"), "dev");
}

TEST_F(LoadIniTest, ErrorTexts) {
  const std::string missing = dir_ + "/none.conf";
  auto doc = LoadIni(missing);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text, "open " + missing + ": no such file or directory");

  // A directory can be opened for reading but not read, so this reaches the first read, the one
  // that looks for the mark, and gets that step's text.
  doc = LoadIni(dir_);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text, "BOM: read " + dir_ + ": is a directory");

  // Syntax errors carry no path, unlike the open and read errors above.
  doc = LoadIni(Write("bad.conf", "ok = 1\noops\n"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text, "key-value delimiter not found: oops\n");
}

// Hands out blocks from new_delete_resource and counts them.
class CountingResource : public std::pmr::memory_resource {
 public:
  // The counts are of calls, not bytes. An arena asks its upstream once per block and returns its
  // blocks when it is destroyed, so equal counts mean that all of them came back.
  long allocated = 0;
  long released = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocated;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    ++released;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    // Equal only to itself: a block must return to the resource that counted it.
    return this == &other;
  }
};

// A huge settings file must leave nothing behind to free one block at a time: every text and
// table of the document comes from its arena's few large blocks, none goes back while the
// document lives, and dropping it gives back just those blocks.
TEST(IniArena, DroppingADocumentOfManySectionsFreesOnlyItsArenaBlocks) {
  constexpr int kSections = 100'000;
  std::string text = "etcd_addrs = 127.0.0.1:2379\n";
  for (int i = 0; i < kSections; ++i) {
    const std::string n = std::to_string(i);
    // For i = 7 this writes [section number 7], then "key 7 = a value long enough to need a block
    // 7" and "ref = %(key 7)s". The value is too long for a string's inline buffer, so each one
    // has to be allocated.
    text.append("[section number ").append(n).append("]\nkey ").append(n);
    text.append(" = a value long enough to need a block ").append(n);
    text.append("\nref = %(key ").append(n).append(")s\n");
  }
  // Declared outside the inner block because it must outlive the documents, whose arena gives its
  // blocks back to it.
  CountingResource upstream;
  long frees = 0;
  {
    common::Result<IniDocument> doc = ParseIni(text, &upstream);
    ASSERT_TRUE(doc) << doc.error().text;
    ASSERT_EQ(doc->sections.size(), kSections + 1u);
    EXPECT_EQ(ReadValue(*doc, "section number 7", "ref"), "a value long enough to need a block 7");
    EXPECT_EQ(ReadValue(*doc, "", "etcd_addrs"), "127.0.0.1:2379");
    EXPECT_EQ(ReadValue(*doc, "added", "missing"), "");
    // The arena sits behind a pointer, so the move hands it over without relocating it, and texts
    // and tables stay valid. The read that follows checks this with the last section.
    IniDocument moved = std::move(*doc);
    EXPECT_EQ(ReadValue(moved, "section number 99999", "ref"),
              "a value long enough to need a block 99999");
    EXPECT_GT(upstream.allocated, 0);
    EXPECT_LT(upstream.allocated, 64);  // blocks that grow geometrically
    // Tables that were outgrown during the load returned nothing, since a monotonic arena ignores
    // single deallocations.
    EXPECT_EQ(upstream.released, 0);
    // Reset before counting starts, and both as the last statements of the block, so that what is
    // counted is the destruction of the two documents.
    g_frees = 0;
    g_count_frees = true;
  }  // both documents go here: the moved-from one holds nothing
  // Switched off before the checks below, whose own temporaries might free memory.
  g_count_frees = false;
  frees = g_frees;
  EXPECT_EQ(upstream.released, upstream.allocated);
  EXPECT_EQ(frees, upstream.allocated + 1);  // and the arena object itself
}

}  // namespace
}  // namespace cfgctl::config
