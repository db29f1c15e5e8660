#pragma once
// URLs as the etcd client uses them: parse and format (RFC 3986 as net tools apply it),
// request paths (join, lexical normalisation, escaping) and query strings.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cfgctl::http {

struct Url {
  std::string scheme{};    // lower-cased on parse ("http", "https", ...)
  std::string opaque{};    // for "scheme:opaque" forms without "/"
  bool has_user = false;   // user information present
  std::string username{};  // decoded
  bool has_password = false;
  std::string password{};  // decoded; never shown in messages
  std::string host{};      // "host", "host:port", "[v6]:port" as written (escapes decoded)
  bool omit_host = false;  // "scheme:/path": written without "//" (set by the parser only)
  std::string path{};      // decoded path
  bool force_query = false;
  std::string raw_query{};  // query without "?", as written
  std::string fragment{};   // decoded fragment

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses a URL reference. The error text is: parse "<raw, password masked>": <reason>,
// e.g. parse "http://a b": invalid character " " in host name.
common::Result<Url> ParseUrl(std::string_view raw);

// The URL's text with any password shown as "xxxxx".
std::string Redacted(const Url& url);

// A raw URL text with the password of its user information replaced by "xxxxx", for showing
// texts that may not parse ("http://u:secret@h:x" -> "http://u:xxxxx@h:x").
std::string RedactedText(std::string_view raw);

// `url` without its user information, as requests are shown in messages that no other text
// fixes: a secret typed into the user name ("http://u%3Asecret@h") then never appears.
Url WithoutUserInfo(Url url);

// The host without port and brackets ("[::1]:80" -> "::1").
std::string Hostname(const Url& url);
// The port text after the host, empty when there is none.
std::string Port(const Url& url);

// Escaped path and query as sent in a request line: "/v2/keys/a%20b?x=1"; "/" for an empty path.
std::string RequestUri(const Url& url);

// Path escaping: letters, digits and - . _ ~ $ & + , / : ; = @ stay; every other byte is %XX.
std::string EscapePath(std::string_view path);
// Query escaping: letters, digits and - . _ ~ stay, space is "+", every other byte is %XX.
std::string QueryEscape(std::string_view text);

// Lexical path cleaning: runs of "/" to one, "." dropped, ".." drops the element before it,
// ".." at the root dropped; "" gives ".".
std::string CleanPath(std::string_view path);
// The request path rule: "" gives "/", a leading "/" is added, then Clean, and a trailing "/"
// of the input is kept unless the result is "/".
std::string CanonicalUrlPath(std::string_view path);
// The decoded path of a key request: `base_path` (the endpoint's own path), `prefix`
// ("/v2/keys") and the key (with "/" put before a non-empty prefix or key lacking one), joined as
// text and passed through CanonicalUrlPath. KeyRequestPath("", "/v2/keys", "a//b/") ->
// "/v2/keys/a/b/".
std::string KeyRequestPath(std::string_view base_path, std::string_view prefix,
                           std::string_view key);

// Query parameters by name in ascending byte order, each with its values in order of appearance.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Parses a raw query ("a=1&b=x+y"). Pairs that do not decode (bad escapes, ";") are skipped.
QueryValues ParseQuery(std::string_view raw_query);

// The URL of a key request for one endpoint: the endpoint's own query kept, the path
// KeyRequestPath(endpoint.path, prefix, key), `params` set on the query (replacing same-named
// ones), no fragment.
Url KeyUrl(const Url& endpoint, std::string_view prefix, std::string_view key,
           const QueryValues& params);
// name=value pairs joined by "&", sorted by name, both query-escaped; "" for none.
std::string EncodeQuery(const QueryValues& values);

// The port a scheme implies when its URL names none: "443" for https, else "80".
std::string_view DefaultPort(std::string_view scheme);

// "host:port", with an IPv6 host in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace cfgctl::http
