// URL parsing and formatting, request paths and queries; and the masking of passwords in every
// text that shows an endpoint.

#include "http/url.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/quote.h"

namespace cfgctl::http {
namespace {

constexpr std::string_view kMaskedPassword = "xxxxx";
constexpr std::size_t kNone = std::string_view::npos;

// Which part of a URL a text belongs to; each part leaves a different set of bytes unescaped.
enum class Part { kPath, kHost, kUserPassword, kQueryComponent, kFragment };

// A parse failure: its reason, which may quote one piece of the input. The piece is kept as a
// view into the input, so that ParseUrl can mask whatever part of it lies where a password may.
struct Fault {
  std::string before;           // the reason, or its text before the quoted piece
  bool quotes = false;          // whether a piece is quoted
  std::string_view piece = {};  // the quoted piece, a view into the text being parsed
  std::string after = {};       // the reason's text after the quoted piece
};

template <class T>
using Parsed = std::expected<T, Fault>;

std::unexpected<Fault> Reason(std::string text) { return std::unexpected(Fault{std::move(text)}); }
std::unexpected<Fault> Reason(std::string before, std::string_view piece, std::string after) {
  return std::unexpected(Fault{std::move(before), true, piece, std::move(after)});
}

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(unsigned char c) { return IsAlpha(c) || common::IsDigit(c); }
bool IsHex(unsigned char c) {
  return common::IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned HexValue(unsigned char c) {
  if (common::IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The characters that a host name may hold as they are, besides letters, digits and - _ . ~.
bool IsHostPunctuation(unsigned char c) {
  return std::string_view("!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != kNone;
}

bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(c)) return false;
  if (part == Part::kHost && IsHostPunctuation(c)) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Part::kPath:
          return c == '?';
        case Part::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kFragment:
          return false;
        case Part::kQueryComponent:
        case Part::kHost:
          return true;
      }
      return true;
    default:
      break;
  }
  if (part == Part::kFragment) return c != '!' && c != '(' && c != ')' && c != '*';
  return true;
}

std::string Escape(std::string_view text, Part part) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && part == Part::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Decodes %XX escapes. A host rejects escapes of ASCII bytes (except "%25") and ASCII bytes
// outside its character set; a query component reads "+" as a space.
Parsed<std::string> Unescape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
        return Reason("invalid URL escape ", text.substr(i, 3), "");
      }
      const auto byte =
          static_cast<unsigned char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
      if (part == Part::kHost && byte < 0x80 && text.substr(i, 3) != "%25") {
        return Reason("invalid URL escape ", text.substr(i, 3), "");
      }
      out += static_cast<char>(byte);
      i += 3;
      continue;
    }
    if (part == Part::kHost && c < 0x80 && ShouldEscape(c, part)) {
      return Reason("invalid character ", text.substr(i, 1), " in host name");
    }
    out += (c == '+' && part == Part::kQueryComponent) ? ' ' : static_cast<char>(c);
    ++i;
  }
  return out;
}

bool HasControlByte(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

struct SchemeSplit {
  std::string_view scheme;  // empty when there is none
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by ":".
Parsed<SchemeSplit> SplitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (IsAlpha(c)) continue;
    if (common::IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Reason("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, raw};
}

// An empty text, or ":" followed by digits only.
bool IsOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (const char c : colon_port.substr(1)) {
    if (!common::IsDigit(c)) return false;
  }
  return true;
}

Parsed<std::string> ParseHost(std::string_view host) {
  std::string_view colon_port;
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == kNone) return Reason("missing ']' in host");
    colon_port = host.substr(close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != kNone) {
    colon_port = host.substr(colon);
  }
  if (!IsOptionalPort(colon_port)) {
    return Reason("invalid port ", colon_port, " after host");
  }
  return Unescape(host, Part::kHost);
}

bool IsValidUserinfo(std::string_view userinfo) {
  for (const char ch : userinfo) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(ch) == kNone) return false;
  }
  return true;
}

Parsed<void> ParseUserinfo(std::string_view userinfo, Url& url) {
  if (!IsValidUserinfo(userinfo)) return Reason("net/url: invalid userinfo");
  const std::size_t colon = userinfo.find(':');
  Parsed<std::string> username = Unescape(userinfo.substr(0, colon), Part::kUserPassword);
  if (!username) return std::unexpected(username.error());
  url.has_user = true;
  url.username = std::move(*username);
  if (colon == kNone) return {};
  // A bad escape here quotes a piece of the password, which ParseUrl masks.
  Parsed<std::string> password = Unescape(userinfo.substr(colon + 1), Part::kUserPassword);
  if (!password) return std::unexpected(password.error());
  url.has_password = true;
  url.password = std::move(*password);
  return {};
}

// user information up to the last "@", then host and optional port.
Parsed<void> ParseAuthority(std::string_view authority, Url& url) {
  const std::size_t at = authority.rfind('@');
  Parsed<std::string> host = ParseHost(at == kNone ? authority : authority.substr(at + 1));
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (at == kNone) return {};
  return ParseUserinfo(authority.substr(0, at), url);
}

Parsed<void> ParsePathPart(std::string_view rest, bool has_scheme, Url& url) {
  if (!rest.starts_with('/')) {
    if (has_scheme) {
      url.opaque = std::string(rest);
      url.omit_host = true;
      return {};
    }
    if (rest.substr(0, rest.find('/')).find(':') != kNone) {
      return Reason("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != kNone) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Parsed<void> parsed = ParseAuthority(authority, url); !parsed) return parsed;
  } else if (has_scheme) {
    url.omit_host = true;
  }
  Parsed<std::string> path = Unescape(rest, Part::kPath);
  if (!path) return std::unexpected(path.error());
  url.path = std::move(*path);
  return {};
}

// The parse without the fragment.
Parsed<Url> ParseWithoutFragment(std::string_view raw) {
  if (HasControlByte(raw)) return Reason("net/url: invalid control character in URL");
  Parsed<SchemeSplit> split = SplitScheme(raw);
  if (!split) return std::unexpected(split.error());
  Url url;
  for (const char c : split->scheme) {
    url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = split->rest;
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const std::size_t question = rest.find('?'); question != kNone) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (Parsed<void> parsed = ParsePathPart(rest, !url.scheme.empty(), url); !parsed) {
    return std::unexpected(parsed.error());
  }
  return url;
}

// Where a text may hold a password: from just after the first ":" behind the "//" that opens
// the authority up to the last "@" after that. This is wider than the URL grammar's password
// on purpose: an operator's password may hold "#", "?", "/", "@" or blanks unescaped (then the
// grammar reads part of it as host, port, path or fragment), or a blank after a comma may put
// a whole entry behind another's "http://". Texts without such an "@" keep every byte.
struct Span {
  std::size_t begin = kNone;
  std::size_t end = kNone;
};
Span PasswordSpan(std::string_view raw) {
  std::size_t start = 0;
  if (raw.starts_with("//")) {
    start = 2;
  } else {
    const std::size_t separator = raw.find("://");
    if (separator == kNone || raw.find_first_of("/?#") < separator) return {};
    start = separator + 3;
  }
  const std::size_t at = raw.rfind('@');
  if (at == kNone || at < start) return {};
  const std::size_t colon = raw.find(':', start);
  if (colon == kNone || colon > at) return {};
  return {colon + 1, at};
}

// `piece`, a view into `raw`, with the part of it that lies in raw's password span shown as
// "xxxxx". A piece shows the password when it shares a byte with the span, or, for an empty
// password, when it holds the ":" and the "@" around it.
std::string MaskPassword(std::string_view raw, std::string_view piece) {
  const Span span = PasswordSpan(raw);
  const bool inside = piece.data() >= raw.data() && piece.data() <= raw.data() + raw.size();
  if (span.begin == kNone || !inside) return std::string(piece);
  const std::size_t begin = piece.data() - raw.data();
  const std::size_t end = begin + piece.size();
  const bool shows =
      (begin < span.end && end > span.begin) || (begin < span.begin && end > span.end);
  if (!shows) return std::string(piece);
  std::string out(piece.substr(0, begin < span.begin ? span.begin - begin : 0));
  out += kMaskedPassword;
  if (end > span.end) out += piece.substr(span.end - begin);
  return out;
}

std::string JoinTextWithSlash(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

common::Result<Url> ParseUrl(std::string_view raw) {
  const std::size_t hash = raw.find('#');
  Parsed<Url> url = ParseWithoutFragment(raw.substr(0, hash));
  if (url && hash != kNone) {
    Parsed<std::string> fragment = Unescape(raw.substr(hash + 1), Part::kFragment);
    if (fragment) {
      url->fragment = std::move(*fragment);
    } else {
      url = std::unexpected(fragment.error());
    }
  }
  if (url) return std::move(*url);
  const Fault& fault = url.error();
  std::string text = "parse " + common::Quote(RedactedText(raw)) + ": " + fault.before;
  if (fault.quotes) text += common::Quote(MaskPassword(raw, fault.piece)) + fault.after;
  return common::Fail(std::move(text));
}

std::string RedactedText(std::string_view raw) { return MaskPassword(raw, raw); }

Url WithoutUserInfo(Url url) {
  url.has_user = false;
  url.username.clear();
  url.has_password = false;
  url.password.clear();
  return url;
}

std::string Redacted(const Url& url) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (!url.opaque.empty()) {
    out += url.opaque;
  } else {
    const bool authority = !url.scheme.empty() || !url.host.empty() || url.has_user;
    if (authority && !(url.omit_host && url.host.empty() && !url.has_user)) {
      out += "//";
      if (url.has_user) {
        out += Escape(url.username, Part::kUserPassword);
        if (url.has_password) (out += ':') += kMaskedPassword;
        out += '@';
      }
      out += Escape(url.host, Part::kHost);
    }
    const std::string path = EscapePath(url.path);
    if (!path.empty() && path[0] != '/' && !url.host.empty()) out += '/';
    // A relative path whose first segment holds ":" would read as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != kNone) out += "./";
    out += path;
  }
  if (url.force_query || !url.raw_query.empty()) (out += '?') += url.raw_query;
  if (!url.fragment.empty()) (out += '#') += Escape(url.fragment, Part::kFragment);
  // Without user information, an "@" in the query or fragment most likely ends a password that
  // held "?" or "#" unescaped (http://user:#pw@h reads as host "user:" and fragment "pw@h").
  // The path is left alone: request paths carry keys, and keys may hold "@".
  const auto at = [](const std::string& part) { return part.find('@') != std::string::npos; };
  if (!url.has_user && (at(url.raw_query) || at(url.fragment))) return MaskPassword(out, out);
  return out;
}

std::string Hostname(const Url& url) {
  std::string_view name = url.host;
  const std::size_t colon = name.rfind(':');
  const std::size_t bracket = name.rfind(']');
  if (colon != kNone && (bracket == kNone || colon > bracket)) name = name.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return std::string(name);
}

std::string Port(const Url& url) {
  const std::string_view host = url.host;
  const std::size_t colon = host.rfind(':');
  const std::size_t bracket = host.rfind(']');
  if (colon == kNone || (bracket != kNone && colon < bracket)) return "";
  return std::string(host.substr(colon + 1));
}

std::string RequestUri(const Url& url) {
  std::string out;
  if (!url.opaque.empty()) {
    if (url.opaque.starts_with("//")) out = url.scheme + ":";
    out += url.opaque;
  } else {
    out = EscapePath(url.path);
    if (out.empty()) out = "/";
  }
  if (url.force_query || !url.raw_query.empty()) (out += '?') += url.raw_query;
  return out;
}

std::string EscapePath(std::string_view path) { return Escape(path, Part::kPath); }

std::string QueryEscape(std::string_view text) { return Escape(text, Part::kQueryComponent); }

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == kNone) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    begin = end + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);
    }
  }
  std::string out = (rooted ? "/" : "") + JoinTextWithSlash(kept);
  return out.empty() ? "." : out;
}

std::string CanonicalUrlPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::string clean = CleanPath(rooted);
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

std::string KeyRequestPath(std::string_view base_path, std::string_view prefix,
                           std::string_view key) {
  std::string joined(base_path);
  if (!prefix.empty() && !prefix.starts_with('/')) joined += '/';
  joined += prefix;
  if (!key.empty() && !key.starts_with('/')) joined += '/';
  joined += key;
  return CanonicalUrlPath(joined);
}

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == kNone ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != kNone) continue;
    const std::size_t equals = pair.find('=');
    Parsed<std::string> name = Unescape(pair.substr(0, equals), Part::kQueryComponent);
    Parsed<std::string> value = Unescape(
        equals == kNone ? std::string_view() : pair.substr(equals + 1), Part::kQueryComponent);
    if (!name || !value) continue;
    values[std::move(*name)].push_back(std::move(*value));
  }
  return values;
}

Url KeyUrl(const Url& endpoint, std::string_view prefix, std::string_view key,
           const QueryValues& params) {
  Url url = endpoint;
  url.path = KeyRequestPath(endpoint.path, prefix, key);
  QueryValues query = ParseQuery(endpoint.raw_query);
  for (const auto& [name, values] : params) query[name] = values;
  url.raw_query = EncodeQuery(query);
  url.fragment.clear();
  return url;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    const std::string escaped_name = QueryEscape(name);
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += escaped_name;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string_view DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace cfgctl::http
