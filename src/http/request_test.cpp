// Request planning and request bytes, without a server.
#include "http/request.h"

#include <gtest/gtest.h>

namespace cfgctl::http {
namespace {

// A helper that returns a value cannot use ASSERT, so a bad URL is recorded as a failure and the
// test goes on with an empty Url.
Url MustParse(const std::string& raw) {
  auto url = ParseUrl(raw);
  EXPECT_TRUE(url.has_value()) << raw;
  return url.value_or(Url{});
}

TEST(PlanRouteTest, TargetsProxiesAndPoolKeys) {
  struct Case {
    std::string url;
    std::string proxy;  // HTTP_PROXY and HTTPS_PROXY
    std::string authority, dial_host, dial_port, key;
  };
  // The rows cover default ports for both schemes, an IPv6 target whose brackets stay in the
  // authority but not in the dial host, and proxies with and without credentials. A proxy written
  // without scheme or port is dialled on port 80.
  const Case cases[] = {
      {"http://etcd.example/v2/keys", "", "etcd.example:80", "etcd.example", "80",
       "http://etcd.example:80"},
      {"https://etcd.example/v2/keys", "", "etcd.example:443", "etcd.example", "443",
       "https://etcd.example:443"},
      {"http://[::1]:2379/v2/keys", "", "[::1]:2379", "::1", "2379", "http://[::1]:2379"},
      {"http://etcd.example:2379/", "ops:pw@proxy.example", "etcd.example:2379", "proxy.example",
       "80", "http://etcd.example:2379 via ops:pw@proxy.example:80"},
      {"https://etcd.example:2379/", "http://proxy.example:3128", "etcd.example:2379",
       "proxy.example", "3128", "https://etcd.example:2379 via :@proxy.example:3128"},
      {"http://127.0.0.1:2379/", "proxy.example", "127.0.0.1:2379", "127.0.0.1", "2379",
       "http://127.0.0.1:2379"},  // loopback never goes through a proxy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Both settings get the same proxy, so a row need not say which of them its URL's scheme
    // selects.
    const common::Result<Route> route =
        PlanRoute(MustParse(c.url), ProxySettings{.http_proxy = c.proxy, .https_proxy = c.proxy});
    ASSERT_TRUE(route) << route.error().text;
    EXPECT_EQ(route->authority, c.authority);
    EXPECT_EQ(route->dial_host, c.dial_host);
    EXPECT_EQ(route->dial_port, c.dial_port);
    EXPECT_EQ(route->key, c.key);
    EXPECT_EQ(route->tls, c.url.starts_with("https"));
    EXPECT_EQ(route->proxy.has_value(), !c.key.ends_with(c.authority));
  }
}

// These URLs have to parse, because MustParse would fail the test otherwise; the refusal must come
// from PlanRoute. The third row passes the scheme and host checks and fails only at the proxy's
// scheme.
TEST(PlanRouteTest, RefusedRoutes) {
  const struct {
    std::string url, proxy, text;
  } cases[] = {
      {"ftp://h/x", "", "unsupported protocol scheme \"ftp\""},
      {"http:///x", "", "http: no Host in request URL"},
      {"http://h/x", "socks5://p:1", "proxyconnect tcp: unsupported proxy scheme \"socks5\""},
  };
  for (const auto& c : cases) {
    const common::Result<Route> route =
        PlanRoute(MustParse(c.url), ProxySettings{.http_proxy = c.proxy});
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only when
    // there is no route.
    ASSERT_FALSE(route) << c.url;
    EXPECT_EQ(route.error().text, c.text);
  }
}

// Whole buffers are compared, so a change in the order of the headers fails here just as a wrong
// value does.
TEST(RequestBytesTest, ExactBytes) {
  struct Case {
    std::string name;
    HttpRequest request;
    std::string proxy;
    std::string bytes;
  };
  // The body "value=v" is seven bytes long, which is the Content-Length the rows expect.
  HttpRequest put{"PUT", MustParse("http://h:1/v2/keys/a?x=1"), "", {{"X-A", "b"}}, "value=v"};
  // The request's own host "h:" takes precedence over the URL's "h:1" and loses its empty port,
  // giving "Host: h". The URL's user information must not show up in the bytes.
  HttpRequest get{"GET", MustParse("http://u:pw@h:1/v2/keys"), "h:", {}, ""};
  // An empty body on a POST must still announce a length of 0, whereas the GET above sends no
  // Content-Length.
  HttpRequest post{"POST", MustParse("https://h/v3/kv/put"), "", {}, ""};
  const Case cases[] = {
      {"PutWithBodyAndOwnHeader", put, "",
       "PUT /v2/keys/a?x=1 HTTP/1.1\r\nHost: h:1\r\nUser-Agent: cfgctl/0.1\r\n"
       "Content-Length: 7\r\nX-A: b\r\nAccept-Encoding: gzip\r\n\r\nvalue=v"},
      {"GetWithEmptyPortHostAndNoUserInformation", get, "",
       "GET /v2/keys HTTP/1.1\r\nHost: h\r\nUser-Agent: cfgctl/0.1\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
      {"EmptyPostStillSendsLength", post, "",
       "POST /v3/kv/put HTTP/1.1\r\nHost: h\r\nUser-Agent: cfgctl/0.1\r\nContent-Length: 0\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
      {"PlainTargetThroughProxyInAbsoluteForm", put, "ops:pw@p:3128",
       "PUT http://h:1/v2/keys/a?x=1 HTTP/1.1\r\nHost: h:1\r\nUser-Agent: cfgctl/0.1\r\n"
       "Content-Length: 7\r\nX-A: b\r\nProxy-Authorization: Basic b3BzOnB3\r\n"
       "Accept-Encoding: gzip\r\n\r\nvalue=v"},
      {"TlsTargetThroughProxyKeepsOriginForm", post, "ops:pw@p:3128",
       "POST /v3/kv/put HTTP/1.1\r\nHost: h\r\nUser-Agent: cfgctl/0.1\r\nContent-Length: 0\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The route comes from PlanRoute instead of being built by hand, so the bytes are checked
    // against the routes that real requests get.
    const common::Result<Route> route =
        PlanRoute(c.request.url, ProxySettings{.http_proxy = c.proxy, .https_proxy = c.proxy});
    ASSERT_TRUE(route) << route.error().text;
    EXPECT_EQ(RequestBytes(c.request, *route), c.bytes);
  }
}

// Counterpart of the TLS row in ExactBytes: the credentials left out of the tunnelled request have
// to appear in the CONNECT that opens the tunnel. The missing body and the closing blank line are
// checked too.
TEST(RequestBytesTest, TunnelRequestCarriesTheProxyCredentials) {
  const common::Result<Route> route =
      PlanRoute(MustParse("https://etcd.example:2379/v2/keys"),
                ProxySettings{.https_proxy = "http://ops:pw@p:3128"});
  ASSERT_TRUE(route);
  EXPECT_EQ(ConnectBytes(*route),
            "CONNECT etcd.example:2379 HTTP/1.1\r\nHost: etcd.example:2379\r\n"
            "User-Agent: cfgctl/0.1\r\nProxy-Authorization: Basic b3BzOnB3\r\n\r\n");
}

// Covers the small helpers behind the routes and messages: an IPv6 host gains brackets when joined
// with a port, a colon in a password is kept, and an empty user and password still encode the lone
// ":".
TEST(RequestTextTest, SmallTexts) {
  EXPECT_EQ(MethodWord("PUT"), "Put");
  EXPECT_EQ(MethodWord("get"), "Get");
  EXPECT_EQ(DefaultPort("https"), "443");
  EXPECT_EQ(DefaultPort("http"), "80");
  EXPECT_EQ(JoinHostPort("fe80::1", "80"), "[fe80::1]:80");
  EXPECT_EQ(BasicAuthorization("root", "pw:x"), "Basic cm9vdDpwdzp4");
  EXPECT_EQ(BasicAuthorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace cfgctl::http
