// Finding and rewriting lone surrogate escapes in JSON text.

#include "common/json_text.h"

#include <cstring>

namespace cfgctl::common {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::size_t kEscapeSize = 6;  // "\uXXXX"

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1 when no such escape stands there.
long EscapedUnit(std::string_view json, std::size_t at) {
  // The length test comes first, so the indexing below stays inside the text even when `at` is at
  // or past its end.
  if (at + kEscapeSize > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + kEscapeSize; ++i) {
    const int digit = HexDigit(json[i]);
    if (digit < 0) return -1;
    unit = unit << 4 | digit;
  }
  return unit;
}

// EscapedUnit's -1 lies outside both ranges, so a missing or broken escape counts as neither half.
bool IsHigh(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::size_t FindLoneSurrogateEscape(std::string_view json, std::size_t from) {
  for (std::size_t i = from; i < json.size();) {
    const void* slash = std::memchr(json.data() + i, '\\', json.size() - i);
    if (slash == nullptr) return kNone;
    i = static_cast<const char*>(slash) - json.data();
    const long unit = EscapedUnit(json, i);
    if (unit < 0) {
      i += 2;  // any other escape, "\\" included, or a broken one
    } else if (IsLow(unit)) {
      // A low half met here is lone, because a paired one is skipped together with its high half
      // below.
      return i;
    } else if (!IsHigh(unit)) {
      i += kEscapeSize;
    } else if (const long next = EscapedUnit(json, i + kEscapeSize); IsLow(next)) {
      i += 2 * kEscapeSize;
    } else if (json.substr(i + kEscapeSize, 2) == "\\u" && next < 0) {
      i += kEscapeSize;  // the broken escape after it is the text's fault
    } else {
      return i;
    }
  }
  return kNone;
}

std::size_t ReplaceLoneSurrogateEscapes(std::string& json) {
  std::size_t count = 0;
  for (std::size_t at = FindLoneSurrogateEscape(json); at != kNone;
       at = FindLoneSurrogateEscape(json, at + kEscapeSize)) {
    // Old and new escape are both six bytes, so the search can go on at `at` + 6 without skipping
    // or rereading text.
    json.replace(at, kEscapeSize, "\\ufffd");
    ++count;
  }
  return count;
}

void AppendUnicodeEscape(std::string& out, char32_t rune) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  // Writes four hex digits from the highest down, so 0x1f gives "001f"; bits above the low 16
  // would be lost.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 0xF];
}

namespace {

// The short escape of a control character, or nothing when it has none.
std::string_view ShortEscape(char c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, ControlEscapes controls) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for controls in the
    // comparison with 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20) {
      out += c;
    } else if (std::string_view brief = ShortEscape(c);
               controls == ControlEscapes::kShort && !brief.empty()) {
      out += brief;
    } else {
      // Reached in kHex style, and in kShort for a control without a short form, such as 0x01.
      AppendUnicodeEscape(out, u);
    }
  }
}

void AppendJsonString(std::string& out, std::string_view text, ControlEscapes controls) {
  out += '"';
  AppendJsonEscaped(out, text, controls);
  out += '"';
}

}  // namespace cfgctl::common
