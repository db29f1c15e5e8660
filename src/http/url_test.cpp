#include "http/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/quote.h"

namespace cfgctl::http {

// Failure output: every field, so a table row that goes wrong says which one.
void PrintTo(const Url& url, std::ostream* os) {
  *os << "{scheme=" << common::Quote(url.scheme) << " opaque=" << common::Quote(url.opaque)
      << " user=" << url.has_user << common::Quote(url.username) << " password=" << url.has_password
      << common::Quote(url.password) << " host=" << common::Quote(url.host)
      << " omit_host=" << url.omit_host << " path=" << common::Quote(url.path)
      << " force_query=" << url.force_query << " query=" << common::Quote(url.raw_query)
      << " fragment=" << common::Quote(url.fragment) << "}";
}

namespace {

Url MustParse(std::string_view raw) {
  common::Result<Url> url = ParseUrl(raw);
  EXPECT_TRUE(url.has_value()) << (url ? "" : url.error().text);
  return url.value_or(Url{});
}

struct ParseCase {
  std::string raw;
  Url want;
};

TEST(ParseUrlTest, Fields) {
  const ParseCase cases[] = {
      {"http://127.0.0.1:2379", {.scheme = "http", .host = "127.0.0.1:2379"}},
      {"HTTP://Example.COM/a%20b+c%2F?x=1&y#frag%21",
       {.scheme = "http",
        .host = "Example.COM",
        .path = "/a b+c/",
        .raw_query = "x=1&y",
        .fragment = "frag!"}},
      {"http://user:p%40ss@[::1]:80/v2",
       {.scheme = "http",
        .has_user = true,
        .username = "user",
        .has_password = true,
        .password = "p@ss",
        .host = "[::1]:80",
        .path = "/v2"}},
      {"http://a@b:@host/",  // user information runs to the last "@"
       {.scheme = "http",
        .has_user = true,
        .username = "a@b",
        .has_password = true,
        .host = "host",
        .path = "/"}},
      {"http://u@h", {.scheme = "http", .has_user = true, .username = "u", .host = "h"}},
      {"http://h/p?", {.scheme = "http", .host = "h", .path = "/p", .force_query = true}},
      {"http://h/p??", {.scheme = "http", .host = "h", .path = "/p", .raw_query = "?"}},
      {"http://h?a=%zz", {.scheme = "http", .host = "h", .raw_query = "a=%zz"}},
      {"http://", {.scheme = "http"}},
      {"http://h:", {.scheme = "http", .host = "h:"}},
      {"http://%C3%A9t%25e\xC3\xA9/",
       {.scheme = "http", .host = "\xC3\xA9t%e\xC3\xA9", .path = "/"}},
      {"http://https://h:2379", {.scheme = "http", .host = "https:", .path = "//h:2379"}},
      {"http:/p", {.scheme = "http", .omit_host = true, .path = "/p"}},
      {"mailto:x@y", {.scheme = "mailto", .opaque = "x@y", .omit_host = true}},
      {"//h/p", {.host = "h", .path = "/p"}},
      {"/v2/keys?wait=true", {.path = "/v2/keys", .raw_query = "wait=true"}},
      {"a/b:c", {.path = "a/b:c"}},
      {"http://h/#a\x01", {.scheme = "http", .host = "h", .path = "/", .fragment = "a\x01"}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(MustParse(c.raw), c.want) << common::Quote(c.raw);
  }
}

struct ErrorCase {
  std::string raw;
  std::string want;
};

TEST(ParseUrlTest, ErrorTexts) {
  const ErrorCase cases[] = {
      {"http://a b", R"(parse "http://a b": invalid character " " in host name)"},
      {"http:// 10.0.0.2:2379",
       R"(parse "http:// 10.0.0.2:2379": invalid character " " in host name)"},
      {"http://h:x", R"(parse "http://h:x": invalid port ":x" after host)"},
      {"http://u:secret@h:x", R"(parse "http://u:xxxxx@h:x": invalid port ":x" after host)"},
      {"http://h:\xFF", R"(parse "http://h:\xff": invalid port ":\xff" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://[::1]:8a/", R"(parse "http://[::1]:8a/": invalid port ":8a" after host)"},
      {"http://h%41", R"(parse "http://h%41": invalid URL escape "%41")"},
      {"http://h%4", R"(parse "http://h%4": invalid URL escape "%4")"},
      {"http://h/a%zz", R"(parse "http://h/a%zz": invalid URL escape "%zz")"},
      {"http://h/#%g", R"(parse "http://h/#%g": invalid URL escape "%g")"},
      {"http://h/\n", R"(parse "http://h/\n": net/url: invalid control character in URL)"},
      {"http://h\x7F", R"(parse "http://h\x7f": net/url: invalid control character in URL)"},
      {"http://u:p\tw@h", R"(parse "http://u:xxxxx@h": net/url: invalid control character in URL)"},
      {"http://u^x:pw@h", R"(parse "http://u^x:xxxxx@h": net/url: invalid userinfo)"},
      {"http://\xC3\xA9@h", R"(parse "http://é@h": net/url: invalid userinfo)"},
      {"http://u^:p@h x", R"(parse "http://u^:xxxxx@h x": invalid character " " in host name)"},
      {"http://u%zz:p@h", R"(parse "http://u%zz:xxxxx@h": invalid URL escape "%zz")"},
      {"http://u:p%zz@h", R"(parse "http://u:xxxxx@h": invalid URL escape "xxxxx")"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"127.0.0.1:2379",
       R"(parse "127.0.0.1:2379": first path segment in URL cannot contain colon)"},
  };
  for (const ErrorCase& c : cases) {
    common::Result<Url> url = ParseUrl(c.raw);
    ASSERT_FALSE(url.has_value()) << common::Quote(c.raw);
    EXPECT_EQ(url.error().text, c.want);
  }
}

TEST(RedactedTest, FormatsWithPasswordMasked) {
  const ErrorCase cases[] = {
      {"http://127.0.0.1:2379", "http://127.0.0.1:2379"},
      {"http://", "http://"},
      {"http:", "http:"},
      {"http://[::1]:2379/v2", "http://[::1]:2379/v2"},
      {"http://u:p@h/a%20b?q=1#f", "http://u:xxxxx@h/a%20b?q=1#f"},
      {"http://u:@h", "http://u:xxxxx@h"},
      {"http://a%40b%3A@h", "http://a%40b%3A@h"},
      {"http://h/a+b%3Fc?", "http://h/a+b%3Fc?"},
      {"http://h/#a%20b!", "http://h/#a%20b!"},
      {"http:/p", "http:/p"},
      {"mailto:x@y", "mailto:x@y"},
      {"http://https://h:2379", "http://https://h:2379"},
      {"http://%C3%A9/", "http://%C3%A9/"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Redacted(MustParse(c.raw)), c.want) << common::Quote(c.raw);
  }
  EXPECT_EQ(Redacted(Url{.scheme = "http", .host = "h", .path = "v2"}), "http://h/v2");
  EXPECT_EQ(Redacted(Url{.path = "a:b"}), "./a:b");
}

TEST(RedactedTextTest, MasksFromTheFirstColonToTheLastAt) {
  const ErrorCase cases[] = {
      {"http://u:pw@h:x/p:q@r", "http://u:xxxxx@r"},
      {"//u:a@b@h?x=1", "//u:xxxxx@h?x=1"},
      {"ht tp://u:pw@h", "ht tp://u:xxxxx@h"},
      {"http://u:@h", "http://u:xxxxx@h"},
      {"http://h/u:pw@x", "http://h/u:xxxxx@x"},
      // No "@" after a ":" in the authority's place: every byte stays.
      {"http://u@h:1", "http://u@h:1"},
      {"http://h:1/path", "http://h:1/path"},
      {"http://h@u:1", "http://h@u:1"},
      {"a/b://u:pw@h", "a/b://u:pw@h"},
      {"u:pw@h", "u:pw@h"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(RedactedText(c.raw), c.want) << common::Quote(c.raw);
}

// Entries as operators write them with a password that is not escaped, or with a blank after
// a comma: the password shows in no message, whatever else is wrong with the entry.
TEST(ParseUrlTest, HostileEntriesNeverShowThePassword) {
  const struct {
    std::string raw, password, shown;  // shown: the parse error, or Redacted of the parse
  } cases[] = {
      {"http://user:s3cr3t#x@h:2379", "s3cr3t",
       R"(parse "http://user:xxxxx@h:2379": invalid port ":xxxxx" after host)"},
      {"http:// http://root:rootpw@127.0.0.1:1", "rootpw",
       R"(parse "http:// http:xxxxx@127.0.0.1:1": invalid character " " in host name)"},
      {"http://root:pa ss@h:1", "pa ss",
       R"(parse "http://root:xxxxx@h:1": net/url: invalid userinfo)"},
      {"http://root:pa?ss@h:1", "pa?ss",
       R"(parse "http://root:xxxxx@h:1": invalid port ":xxxxx" after host)"},
      {"http://root:pa/ss@h:1", "pa/ss",
       R"(parse "http://root:xxxxx@h:1": invalid port ":xxxxx" after host)"},
      {"http://root:pw/x#y@h:1", "pw/x#y",
       R"(parse "http://root:xxxxx@h:1": invalid port ":xxxxx" after host)"},
      {"http://root:p%zz@h", "p%zz", R"(parse "http://root:xxxxx@h": invalid URL escape "xxxxx")"},
      {"http://root:pw@h x:1", "pw",
       R"(parse "http://root:xxxxx@h x:1": invalid character " " in host name)"},
      {"http://root:pw\n@h", "pw",
       R"(parse "http://root:xxxxx@h": net/url: invalid control character in URL)"},
      {"http://root:p@ss@w@h:1", "p@ss@w", "http://root:xxxxx@h:1"},
      {"http://root:#s3cr3t@h:1", "s3cr3t", "http://root:xxxxx@h:1"},
      {"http://root:?s3cr3t@h:1", "s3cr3t", "http://root:xxxxx@h:1"},
      {"http://root:12#s3cr3t@h:1", "s3cr3t", "http://root:xxxxx@h:1"},
      {"http://root:s3%cr3t@h:1", "s3%cr3t",
       R"(parse "http://root:xxxxx@h:1": invalid URL escape "xxxxx")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const common::Result<Url> url = ParseUrl(c.raw);
    const std::string shown = url ? Redacted(*url) : url.error().text;
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find(c.password), std::string::npos);
    EXPECT_EQ(RedactedText(c.raw).find(c.password), std::string::npos);
  }
}

TEST(HostPortTest, SplitsAfterBrackets) {
  const struct {
    std::string host, hostname, port;
  } cases[] = {
      {"h:80", "h", "80"},  {"[::1]:2379", "::1", "2379"},
      {"[::1]", "::1", ""}, {"h", "h", ""},
      {"h:", "h", ""},      {"", "", ""},
  };
  for (const auto& c : cases) {
    const Url url{.host = c.host};
    EXPECT_EQ(Hostname(url), c.hostname) << c.host;
    EXPECT_EQ(Port(url), c.port) << c.host;
  }
}

// The request line of a key request as the client builds it.
std::string KeyRequestUri(std::string_view endpoint, std::string_view key,
                          const QueryValues& params = {}) {
  return RequestUri(KeyUrl(MustParse(endpoint), "/v2/keys", key, params));
}

TEST(RequestUriTest, KeyRequests) {
  const struct {
    std::string endpoint, key, want;
  } cases[] = {
      {"http://127.0.0.1:2379", "foo", "/v2/keys/foo"},
      {"http://127.0.0.1:2379", "/a/b/", "/v2/keys/a/b/"},
      {"http://127.0.0.1:2379", "", "/v2/keys"},
      {"http://127.0.0.1:2379", "/", "/v2/keys/"},
      {"http://127.0.0.1:2379", "a//b/./c", "/v2/keys/a/b/c"},
      {"http://127.0.0.1:2379", "a/../b", "/v2/keys/b"},
      {"http://127.0.0.1:2379", "../../../../x", "/x"},
      {"http://127.0.0.1:2379", "a b?c", "/v2/keys/a%20b%3Fc"},
      {"http://127.0.0.1:2379", "50%#\xC3\xA9", "/v2/keys/50%25%23%C3%A9"},
      {"http://h/etcd", "foo", "/etcd/v2/keys/foo"},
      {"http://h/etcd/", "/foo/", "/etcd/v2/keys/foo/"},
      {"http://https://h:2379", "foo", "/h:2379/v2/keys/foo"},
      {"http://h?wait=false&x=a+b", "k", "/v2/keys/k?wait=false&x=a+b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyRequestUri(c.endpoint, c.key), c.want) << c.endpoint << " " << c.key;
  }
  const QueryValues get_params = {
      {"recursive", {"true"}}, {"sorted", {"false"}}, {"quorum", {"false"}}};
  EXPECT_EQ(KeyRequestUri("http://h", "/prod/config", get_params),
            "/v2/keys/prod/config?quorum=false&recursive=true&sorted=false");
  EXPECT_EQ(KeyRequestUri("http://h?sorted=true&z=1", "k", get_params),
            "/v2/keys/k?quorum=false&recursive=true&sorted=false&z=1");
}

TEST(RequestUriTest, EmptyPathAndForcedQuery) {
  EXPECT_EQ(RequestUri(MustParse("http://h")), "/");
  EXPECT_EQ(RequestUri(MustParse("http://h?")), "/?");
  EXPECT_EQ(RequestUri(MustParse("http://h/a%2Fb?x=%zz")), "/a/b?x=%zz");
}

TEST(CleanPathTest, Lexical) {
  const ErrorCase cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"//a//b", "/a/b"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"./", "."},
      {"/a/./b/.", "/a/b"},
      {"a/..", "."},
      {"/a/b/../../..", "/"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(CleanPath(c.raw), c.want) << c.raw;
}

TEST(CleanPathTest, CanonicalKeepsTrailingSlash) {
  const ErrorCase cases[] = {
      {"", "/"},   {"a", "/a"},     {"a/", "/a/"},       {"/", "/"},
      {"//", "/"}, {"/a/../", "/"}, {"/a/b/../", "/a/"}, {"/a/.", "/a"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(CanonicalUrlPath(c.raw), c.want) << c.raw;
}

TEST(EscapeTest, PathAndQuery) {
  EXPECT_EQ(EscapePath("az09-._~$&+,/:;=@ ?%#\"\x01\x7F\xC3\xA9"),
            "az09-._~$&+,/:;=@%20%3F%25%23%22%01%7F%C3%A9");
  EXPECT_EQ(QueryEscape("az09-._~ $&+,/:;=?@%\x1F\xC3\xA9"),
            "az09-._~+%24%26%2B%2C%2F%3A%3B%3D%3F%40%25%1F%C3%A9");
}

TEST(QueryTest, ParseSkipsUndecodablePairs) {
  const QueryValues want = {
      {"a", {"1", "2"}}, {"b c", {"x y"}}, {"c", {""}}, {"f", {"A="}}, {"", {"v"}}};
  EXPECT_EQ(ParseQuery("a=1&b+c=x+y&a=2&c&;d=1&x;=1&e=%zz&%g=1&&f=%41=&=v"), want);
  EXPECT_TRUE(ParseQuery("").empty());
}

TEST(QueryTest, EncodeSortsByName) {
  const QueryValues values = {{"b", {"2"}}, {"a", {"1", "x y"}}, {"\xC3\xA9", {"&="}}, {"B", {""}}};
  EXPECT_EQ(EncodeQuery(values), "B=&a=1&a=x+y&b=2&%C3%A9=%26%3D");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(ParseQuery(EncodeQuery(values)), values);
}

}  // namespace
}  // namespace cfgctl::http
