/*
 * Checks proxy selection without touching the real environment. Settings come from a map-backed
 * lookup or are built in place, and Choice runs the target through ParseUrl and ProxyFor and
 * flattens the outcome to one string. Proxy, direct connection and error can therefore all be
 * compared as text, with passwords already masked.
 */
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cfgctl::http {
namespace {

TEST(ProxySettingsTest, UpperCaseFirstThenLowerCase) {
  const std::map<std::string, std::string> env = {
      {"HTTP_PROXY", "upper:1"},   {"http_proxy", "lower:1"},   // upper case wins
      {"HTTPS_PROXY", ""},         {"https_proxy", "lower:2"},  // empty counts as unset
      {"no_proxy", "example.com"},                              // upper case unset
  };
  // The returned pointers point into env, which outlives the call. A name missing from the map
  // gives null, while HTTPS_PROXY gives an empty string, so both kinds of unset are covered.
  const ProxySettings settings = ProxySettingsFromEnvironment([&](const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(settings.http_proxy, "upper:1");
  EXPECT_EQ(settings.https_proxy, "lower:2");
  EXPECT_EQ(settings.no_proxy, "example.com");

  const ProxySettings none = ProxySettingsFromEnvironment([](const char*) { return nullptr; });
  EXPECT_EQ(none.http_proxy, "");
  EXPECT_EQ(none.https_proxy, "");
  EXPECT_EQ(none.no_proxy, "");
}

// The chosen proxy as text, "direct" for none, or the error text.
std::string Choice(const ProxySettings& settings, std::string_view target) {
  common::Result<Url> url = ParseUrl(target);
  if (!url) return "bad target: " + url.error().text;
  common::Result<std::optional<Url>> proxy = ProxyFor(settings, *url);
  if (!proxy) return proxy.error().text;
  // Redacted replaces the password, which is why expectations show "xxxxx" where the settings hold
  // "pw".
  return *proxy ? Redacted(**proxy) : "direct";
}

TEST(ProxyForTest, SchemeSelectsTheProxy) {
  const ProxySettings both{.http_proxy = "plain:3128", .https_proxy = "https://secure:443"};
  EXPECT_EQ(Choice(both, "http://10.0.0.1:2379"), "http://plain:3128");
  EXPECT_EQ(Choice(both, "https://10.0.0.1:2379"), "https://secure:443");
  // A scheme other than http and https has no proxy setting to pick, so it goes direct even with
  // both set.
  EXPECT_EQ(Choice(both, "ftp://10.0.0.1"), "direct");
  const ProxySettings http_only{.http_proxy = "http://u:pw@p:3128"};
  EXPECT_EQ(Choice(http_only, "http://etcd"), "http://u:xxxxx@p:3128");
  EXPECT_EQ(Choice(http_only, "https://etcd"), "direct");
  EXPECT_EQ(Choice(ProxySettings{}, "http://etcd"), "direct");
}

TEST(ProxyForTest, LocalhostAndLoopbackNeverProxied) {
  const ProxySettings settings{.http_proxy = "p:3128"};
  for (const char* target :
       {"http://localhost:2379", "http://LocalHost", "http://127.0.0.1:2379", "http://127.200.0.9",
        "http://[::1]:2379", "http://[::ffff:127.0.0.1]"}) {
    EXPECT_EQ(Choice(settings, target), "direct") << target;
  }
  // The first address past 127/8, and a name that merely begins with localhost: both must still
  // use the proxy.
  EXPECT_EQ(Choice(settings, "http://128.0.0.1"), "http://p:3128");
  EXPECT_EQ(Choice(settings, "http://localhost.example"), "http://p:3128");
}

TEST(ProxyForTest, NoProxyEntries) {
  const struct {
    std::string no_proxy, target;
    bool direct;
  } cases[] = {
      {"*", "http://anything", true},
      {"other, *", "http://anything", true},
      {"example.com", "http://example.com", true},
      {"example.com", "http://a.b.example.com", true},
      {"example.com", "http://badexample.com", false},
      {".example.com", "http://a.example.com", true},
      {".example.com", "http://example.com", false},
      {"*.example.com", "http://a.example.com", true},
      {"*.example.com", "http://example.com", false},
      {" Other , EXAMPLE.com ", "http://A.Example.COM", true},
      {",,", "http://example.com", false},
      {"10.0.0.5", "http://10.0.0.5:2379", true},
      {"10.0.0.5", "http://10.0.0.6:2379", false},
      {"10.0.0.0/8", "http://10.20.30.40", true},
      {"10.0.0.0/8", "http://11.0.0.1", false},
      {"192.168.1.0/25", "http://192.168.1.127", true},
      {"192.168.1.0/25", "http://192.168.1.128", false},
      {"fd00::/8", "http://[fd12::1]:2379", true},
      {"fd00::/8", "http://[fe80::1]:2379", false},
      {"fd00::1", "http://[fd00::1]:2379", true},
      {"[fd00::1]:2379", "http://[fd00::1]:2379", true},
      {"[fd00::1]:2379", "http://[fd00::1]:2380", false},
      {"example.com:2379", "http://example.com:2379", true},
      {"example.com:2379", "http://example.com:2380", false},
      {"example.com:80", "http://example.com", true},
      {"example.com:80", "https://example.com", false},
      {"example.com:443", "https://example.com", true},
  };
  for (const auto& c : cases) {
    // Two different proxy ports, so that a proxied row also proves that the target's scheme chose
    // the right one.
    const ProxySettings settings{.http_proxy = "p:1", .https_proxy = "p:2", .no_proxy = c.no_proxy};
    const std::string want = c.direct                        ? "direct"
                             : c.target.starts_with("https") ? "http://p:2"
                                                             : "http://p:1";
    // Both texts are printed on failure, since the loop would otherwise not show which row broke.
    EXPECT_EQ(Choice(settings, c.target), want) << c.no_proxy << " / " << c.target;
  }
}

TEST(ProxyForTest, UnparsableProxyIsAnError) {
  // The quoted address is the text as configured, while the parse error quotes the URL that was
  // parsed. Here the two agree because the setting has its own scheme.
  EXPECT_EQ(Choice({.http_proxy = "http://p:bad"}, "http://etcd"),
            R"(invalid proxy address "http://p:bad": )"
            R"(parse "http://p:bad": invalid port ":bad" after host)");
  EXPECT_EQ(Choice({.http_proxy = "u:pw@p:x"}, "http://etcd"),
            R"(invalid proxy address "u:xxxxx@p:x": )"
            R"(parse "http://u:xxxxx@p:x": invalid port ":x" after host)");
  // NO_PROXY is looked at first: an exempt target never needs the proxy text.
  EXPECT_EQ(Choice({.http_proxy = "http://p:bad", .no_proxy = "etcd"}, "http://etcd"), "direct");
}

}  // namespace
}  // namespace cfgctl::http
