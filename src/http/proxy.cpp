/*
 * Decides per request whether to use a proxy, and which one. The target's scheme picks the proxy
 * text, then the target is reduced to a lower-case host, a port and, for an IP literal, its 16
 * bytes. That form is tested against localhost, loopback and each comma-separated exemption, and
 * only a target that none of them matches gets the proxy text parsed into a URL. Nothing is cached
 * between calls: the settings are passed in, and only reading them touches the environment.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/quote.h"
#include "http/url.h"

namespace cfgctl::http {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// An address as 16 bytes; IPv4 addresses are held in their IPv4-mapped IPv6 form.
using IpBytes = std::array<unsigned char, 16>;

std::optional<IpBytes> ParseIp(const std::string& text) {
  IpBytes ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    // The ten bytes before these are already zero, which completes the mapped prefix.
    ip[10] = ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool IsMappedV4(const IpBytes& ip) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool IsLoopback(const IpBytes& ip) {
  if (IsMappedV4(ip)) return ip[12] == 127;
  static constexpr IpBytes kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kV6Loopback;
}

// Whether the first `bits` bits of the two addresses agree.
bool SamePrefix(const IpBytes& a, const IpBytes& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == kNone) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// The request's destination as NO_PROXY entries are compared with it.
struct Target {
  std::string host;  // lower case, without brackets
  std::string port;  // the default port of the scheme when the URL names none
  // Set only when the host is an IP literal; a name is not resolved to test it against address
  // entries.
  std::optional<IpBytes> ip{};
};

// An IP/CIDR entry ("10.0.0.0/8", "fe80::/10"): whether `ip` lies inside it; nullopt when
// the entry is not of that form.
std::optional<bool> MatchCidr(std::string_view entry, const std::optional<IpBytes>& ip) {
  const std::size_t slash = entry.find('/');
  if (slash == kNone) return std::nullopt;
  const std::optional<IpBytes> network = ParseIp(std::string(entry.substr(0, slash)));
  const std::string_view bits_text = entry.substr(slash + 1);
  // Digits only, and at most three of them, so the stoi below can't throw.
  if (!network || !AllDigits(bits_text) || bits_text.size() > 3) return std::nullopt;
  int bits = std::stoi(std::string(bits_text));
  const bool v4 = IsMappedV4(*network) && entry.substr(0, slash).find(':') == kNone;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  // Skips the 12-byte mapped prefix: /8 becomes 104.
  if (v4) bits += 96;
  // A target that is a name gives false, not nullopt: the entry was a CIDR and must not be tried
  // as a host.
  return ip && SamePrefix(*network, *ip, bits);
}

// Splits "host:port", "[v6]:port" or "[v6]"; a bare IPv6 address has no port.
void SplitEntry(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == kNone) return;
    host = entry.substr(1, close - 1);
    if (entry.substr(close + 1).starts_with(':')) port = entry.substr(close + 2);
    return;
  }
  const std::size_t colon = entry.find(':');
  // Exactly one colon means host:port; with two or more it is a bare IPv6 address and stays whole.
  if (colon != kNone && entry.find(':', colon + 1) == kNone) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// Whether one lower-cased, trimmed NO_PROXY entry exempts `target`.
bool EntryMatches(std::string_view entry, const Target& target) {
  if (const std::optional<bool> inside = MatchCidr(entry, target.ip)) return *inside;
  std::string_view host;
  std::string_view port;
  SplitEntry(entry, host, port);
  if (host.empty()) return false;
  // An entry without a port exempts the host on every port.
  if (!port.empty() && port != target.port) return false;
  if (const std::optional<IpBytes> ip = ParseIp(std::string(host))) {
    return target.ip && *ip == *target.ip;
  }
  // "*.example.com" becomes ".example.com", so both forms match subdomains but not the domain
  // itself.
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with('.')) return target.host.ends_with(host);
  // Equality is ruled out first, so a host with this ending is longer and the index can't wrap.
  // For "badexample.com" against "example.com" it is 2, a 'd' and not a dot: no match.
  return target.host == host ||
         (target.host.ends_with(host) && target.host[target.host.size() - host.size() - 1] == '.');
}

// Whether NO_PROXY, localhost or a loopback address keeps `target` off the proxy.
bool BypassesProxy(std::string_view no_proxy, const Target& target) {
  if (target.host == "localhost" || (target.ip && IsLoopback(*target.ip))) return true;
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string entry = Lower(Trim(no_proxy.substr(0, comma)));
    no_proxy = comma == kNone ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*" || EntryMatches(entry, target)) return true;
  }
  return false;
}

std::string FirstSet(const std::function<const char*(const char*)>& getenv, const char* upper,
                     const char* lower) {
  const char* value = getenv(upper);
  // A variable set to nothing counts as unset here, so the lower-case form still gets its turn.
  if (value == nullptr || *value == '\0') value = getenv(lower);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

ProxySettings ProxySettingsFromEnvironment(const std::function<const char*(const char*)>& getenv) {
  const std::function<const char*(const char*)> read =
      getenv ? getenv : [](const char* name) -> const char* { return std::getenv(name); };
  return ProxySettings{
      .http_proxy = FirstSet(read, "HTTP_PROXY", "http_proxy"),
      .https_proxy = FirstSet(read, "HTTPS_PROXY", "https_proxy"),
      .no_proxy = FirstSet(read, "NO_PROXY", "no_proxy"),
  };
}

common::Result<std::optional<Url>> ProxyFor(const ProxySettings& settings, const Url& target) {
  const std::string* proxy = target.scheme == "http"    ? &settings.http_proxy
                             : target.scheme == "https" ? &settings.https_proxy
                                                        : nullptr;
  if (proxy == nullptr || proxy->empty()) return std::nullopt;
  Target destination{.host = Lower(Hostname(target)), .port = Port(target)};
  if (destination.port.empty()) destination.port = DefaultPort(target.scheme);
  destination.ip = ParseIp(destination.host);
  if (BypassesProxy(settings.no_proxy, destination)) return std::nullopt;

  constexpr std::string_view kDefaultScheme = "http://";
  const bool has_scheme = proxy->find("://") != std::string::npos;
  const std::string text = has_scheme ? *proxy : std::string(kDefaultScheme) + *proxy;
  common::Result<Url> url = ParseUrl(text);
  if (!url) {
    // Masked with the scheme in front, so that "u:pw@proxy" hides its password as well.
    std::string shown = RedactedText(text);
    if (!has_scheme) shown.erase(0, kDefaultScheme.size());
    return common::Fail("invalid proxy address " + common::Quote(shown) + ": " + url.error().text);
  }
  return std::optional<Url>(std::move(*url));
}

}  // namespace cfgctl::http
