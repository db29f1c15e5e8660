#pragma once
// JSON text shared by the readers and writers: a string's escapes, and repairs of escapes that
// no reader decodes: escapes that name half of a UTF-16
// surrogate pair without the other half are legal JSON grammar, but no parser we use decodes
// them. Like invalid UTF-8, they are read as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace cfgctl::common {

// The offset of the first lone surrogate escape at or after `from`: a "\uD800".."\uDBFF" not
// directly followed by an escaped low surrogate, or a "\uDC00".."\uDFFF" not preceded by a high
// one; npos when there is none. An escaped backslash is told apart from an escape ("\\ud800"
// is a backslash and the text "ud800"). A high surrogate followed by "\u" and something other
// than four hex digits is left alone: that broken escape fails the text anyway, with its own
// message.
std::size_t FindLoneSurrogateEscape(std::string_view json, std::size_t from = 0);

// How a JSON string writes the control characters: all as \u00XX, or \b \t \n \f \r in their
// short forms and only the others as \u00XX.
enum class ControlEscapes { kHex, kShort };

// Appends `text` escaped for the inside of a JSON string, without the quotes: control
// characters, '"' and '\' are escaped; other bytes go as they are.
void AppendJsonEscaped(std::string& out, std::string_view text,
                       ControlEscapes controls = ControlEscapes::kHex);

// Appends `text` as a JSON string: AppendJsonEscaped between double quotes.
void AppendJsonString(std::string& out, std::string_view text,
                      ControlEscapes controls = ControlEscapes::kHex);

// Appends "\uXXXX" for a character of the Basic Multilingual Plane.
void AppendUnicodeEscape(std::string& out, char32_t rune);

// Rewrites every lone surrogate escape into "\ufffd", in place, and returns how many it
// rewrote. The text keeps its length, so every other offset in it stays where it was.
std::size_t ReplaceLoneSurrogateEscapes(std::string& json);

}  // namespace cfgctl::common
