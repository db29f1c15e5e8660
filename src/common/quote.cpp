/*
 * Renders a text as one double-quoted, escaped string. Quote walks the bytes with DecodeRune and
 * sends each rune down one of three paths: backslash, verbatim copy or escape sequence. A byte
 * that does not decode is written as hex.
 */
#include "common/quote.h"

#include <cstdint>

#include "common/utf8.h"

namespace cfgctl::common {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) return false;
  switch (r) {
    case 0xAD:
    case 0x2028:
    case 0x2029:
    case 0xFEFF:
    case 0xFFFE:
    case 0xFFFF:
      return false;
    default:
      return true;
  }
}

// Writes the low `digits` hex digits of v, highest first: 0x1f with 2 digits shifts by 4, then by
// 0, giving "1f".
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t r = 0;
    const int len = DecodeRune(text, i, r);
    // Only one byte is consumed, so decoding resumes at the next one: E2 28 gives \xe2 and then a
    // plain "(".
    if (len == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    // Both count as printable, so this test must precede IsPrintable, or they would be copied
    // unescaped.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintable(r)) {
      out.append(text.substr(i, len));
    } else {
      AppendEscapedRune(out, r);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace cfgctl::common
