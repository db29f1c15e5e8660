#pragma once
// UTF-8 decoding shared by the quoting of messages and the JSON readers.

#include <cstddef>
#include <string>
#include <string_view>

namespace cfgctl::common {

// Decodes the UTF-8 sequence that starts at text[i] into `rune` and returns its length in
// bytes, or 0 when the byte at i does not start a valid sequence (overlong forms, surrogates
// and values above U+10FFFF are invalid).
int DecodeRune(std::string_view text, std::size_t i, char32_t& rune);

// Whether every byte of `text` belongs to a valid sequence.
bool IsValidUtf8(std::string_view text);

// `text` with each byte that is not part of a valid sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace cfgctl::common
