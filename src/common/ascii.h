#pragma once
// ASCII character tests and comparisons for protocol texts (header names, JSON field names,
// numbers), independent of the C locale.

#include <string_view>

namespace cfgctl::common {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C0 controls and DEL: bytes that end or bend a protocol line when they get into one.
constexpr bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `a` and `b` are equal when ASCII letters are compared without case.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace cfgctl::common
