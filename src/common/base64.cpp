// Base64 encoding over either alphabet, and the strict standard decoder.

#include "common/base64.h"

#include <array>
#include <cstdint>

namespace cfgctl::common {
namespace {

constexpr std::string_view kAlphabet = kBase64StandardAlphabet;

// Each byte's six-bit value, or 0xFF for a byte outside the alphabet.
constexpr std::array<std::uint8_t, 256> DecodeTable() {
  // Symbol 'A' has the value 0, so 0 cannot mark a foreign byte; the table is filled with 0xFF
  // first, above the highest real value, 63.
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = DecodeTable();

}  // namespace

std::string Base64EncodeWith(std::string_view bytes, std::string_view alphabet, bool padded) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  // One leftover byte takes two symbols and two take three; padding rounds either up to four.
  const std::size_t tail = rest == 0 ? 0 : padded ? 4 : rest + 1;
  const std::size_t size = whole * 4 + tail;
  std::string out;
  out.resize_and_overwrite(size, [&](char* dst, std::size_t) {
    const auto put = [&dst, alphabet](std::uint32_t bits, int symbols) {
      // The shifts run 18, 12, 6, 0. For "f" (0x66) the bits are 0x660000: the first symbol is 25
      // ('Z'), the second 32 ('g').
      for (int k = 0; k < symbols; ++k) *dst++ = alphabet[bits >> (18 - 6 * k) & 63];
    };
    for (std::size_t g = 0; g < whole; ++g, in += 3) put(in[0] << 16 | in[1] << 8 | in[2], 4);
    // The loop has moved `in` past the whole groups, so in[0] is the first leftover byte.
    if (rest == 1) put(in[0] << 16, 2);
    if (rest == 2) put(in[0] << 16 | in[1] << 8, 3);
    for (std::size_t k = rest + 1; padded && rest != 0 && k < 4; ++k) *dst++ = '=';
    return size;
  });
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64EncodeWith(bytes, kBase64StandardAlphabet, true);
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Stops at two, so the third "=" from the end in "Z===" stays in the text and the table refuses
  // it.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == 0xFF) return std::nullopt;
    bits = bits << 6 | v;
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    // Three symbols carry 18 bits for two bytes, and the spare two must be zero. "Zm9=" is
    // refused: '9' is 61, whose low two bits are 01.
    if ((bits & 3) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 2) {
    // Here four bits are spare: 'h' in "Zh==" is 33, which leaves 1 in them.
    if ((bits & 15) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

}  // namespace cfgctl::common
