// Fuzz target: URL parsing and the request paths and queries built from it. The input's first
// line is an endpoint URL as app.conf would give it; the rest is a key path (and is also read
// as a path and as a query on its own).

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "etcd/v2/keys.h"
#include "http/url.h"

namespace {

using namespace cfgctl::etcd::v2;
using namespace cfgctl::http;

// A path as CanonicalUrlPath leaves it: rooted, no empty, "." or ".." element.
void CheckCanonical(std::string_view path) {
  if (!path.starts_with('/')) std::abort();
  if (path.find("//") != std::string_view::npos) std::abort();
  const std::string padded = std::string(path) + "/";
  if (padded.find("/./") != std::string::npos || padded.find("/../") != std::string::npos) {
    std::abort();
  }
  if (CanonicalUrlPath(path) != path) std::abort();
}

// `raw` with each "%" and two hex digits read as the byte they stand for, as a URL's parts are.
std::string PercentDecoded(std::string_view raw) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) && hex(raw[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// The text that may be a password: after the first ":" behind "scheme://" up to the last "@".
// When it is distinctive, no message may show it: six or more letters and digits, one a digit,
// no "x", found once even with the raw text's escapes decoded (a user name or path may decode
// to it), and beginning with a letter no escape writes (not a hex digit of "\xb1" or "%B1",
// nor the letter of "\n", "\u" and the like), so that no escaped byte in front of other text
// can spell it.
std::string_view Password(std::string_view raw) {
  const std::size_t separator = raw.find("://");
  if (separator == std::string_view::npos || raw.find_first_of("/?#") < separator) return {};
  const std::size_t at = raw.rfind('@');
  const std::size_t colon = raw.find(':', separator + 3);
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return {};
  const std::string_view password = raw.substr(colon + 1, at - colon - 1);
  bool digit = false;
  for (const char c : password) {
    if (!std::isalnum(static_cast<unsigned char>(c)) || c == 'x') return {};
    digit = digit || std::isdigit(static_cast<unsigned char>(c));
  }
  const std::string decoded = PercentDecoded(raw);
  if (password.size() < 6 || !digit || decoded.find(password) != decoded.rfind(password)) {
    return {};
  }
  if (!std::isalpha(static_cast<unsigned char>(password[0])) ||
      std::string_view("abcdefABCDEFnrtuvU").find(password[0]) != std::string_view::npos) {
    return {};
  }
  return password;
}

void CheckQueryRoundTrip(std::string_view raw) {
  const QueryValues values = ParseQuery(raw);
  if (ParseQuery(EncodeQuery(values)) != values) std::abort();
}

void CheckEndpoint(const Url& endpoint, std::string_view key) {
  (void)Redacted(endpoint);
  (void)Hostname(endpoint);
  (void)Port(endpoint);
  (void)RequestUri(endpoint);

  const QueryValues params{{"recursive", {"true"}}, {"sorted", {"false"}}, {"quorum", {"false"}}};
  const Url url = KeyUrl(endpoint, kDefaultPrefix, key, params);
  CheckCanonical(url.path);
  if (!url.fragment.empty()) std::abort();
  const QueryValues query = ParseQuery(url.raw_query);
  for (const auto& [name, values] : params) {
    const auto it = query.find(name);
    if (it == query.end() || it->second != values) std::abort();
  }
  // The key request goes to an absolute path whatever the endpoint's path was.
  if (url.opaque.empty() && !RequestUri(url).starts_with('/')) std::abort();
  (void)Redacted(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  const std::string_view raw = input.substr(0, feed);
  const std::string_view key = feed == std::string_view::npos ? "" : input.substr(feed + 1);

  const std::string_view password = Password(raw);
  const auto shows = [&password](std::string_view text) {
    return !password.empty() && text.find(password) != std::string_view::npos;
  };
  if (shows(RedactedText(raw))) std::abort();
  if (cfgctl::common::Result<Url> endpoint = ParseUrl(raw)) {
    if (endpoint->has_password && shows(Redacted(*endpoint))) std::abort();
    CheckEndpoint(*endpoint, key);
    CheckQueryRoundTrip(endpoint->raw_query);
  } else if (!endpoint.error().text.starts_with("parse ") || shows(endpoint.error().text)) {
    std::abort();
  }

  CheckCanonical(CanonicalUrlPath(key));
  const std::string clean = CleanPath(key);
  if (CleanPath(clean) != clean) std::abort();
  const std::string escaped = EscapePath(key);
  for (const char c : escaped) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == '?' || c == '#') std::abort();
  }
  CheckQueryRoundTrip(key);
  (void)QueryEscape(key);
  return 0;
}
