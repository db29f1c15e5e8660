#pragma once
// The TOML text the parser reads: the document rewritten in ASCII alone, with the same meaning,
// and the way back from a position in it to the same place in the document.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cfgctl::cli {

struct TextPosition {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // in characters, from 1
};

struct AsciiToml {
  std::string text;                 // no byte above 0x7F
  std::vector<std::size_t> origin;  // the document's offset of each byte of text, then its size
};

// `document` (valid UTF-8) with each character outside ASCII in a basic string or quoted key as
// its \u or \U escape, each literal string or key that holds one as the basic string of the same
// value, and each in a comment as '?'; lines stay as they were. Errors: "parse error at line L,
// column C: ..." for one outside a string or comment, or right after a backslash.
common::Result<AsciiToml> ToAsciiToml(std::string_view document);

// Where a position the parser names in `ascii` stands in `document` (lines are the same;
// columns past the end of a line stay as far past it). Line 0 (no position) is kept.
TextPosition DocumentPosition(std::string_view document, const AsciiToml& ascii, TextPosition at);

}  // namespace cfgctl::cli
