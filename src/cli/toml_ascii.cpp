#include "cli/toml_ascii.h"

#include <algorithm>
#include <cstdio>

#include "common/utf8.h"

// Why the parser never sees a byte above 0x7F: Put is the only code that adds to the text, and
// it is given either a byte of the document that Step has found to be ASCII, or one of the
// ASCII characters '"', '\\' and '?', or the ASCII text of an escape (EscapeOf). Step is the
// only code that takes a byte of the document that could be above 0x7F (the scan hands every
// byte of the document to it, save the quotes of a rewritten literal string's delimiters), and
// for such a byte it adds an escape or '?', or ends the scan with an error. This holds whatever
// the scan takes a place for: a document it misreads (none that is valid TOML) can at worst be
// refused with another message or decoded as toml++ reads its ASCII form, but it cannot bring a
// character outside ASCII to toml++, whose character tables (Debian's toml++ 3.3) reach code
// marked unreachable for many of them.
//
// The scan reads places as TOML does in every valid document: there, '#' outside a string opens
// a comment to the end of its line, and a quote outside a string and a comment opens a string
// and stands where a key or a value may start. The escapes and the rewritten literal strings
// decode to the same characters, so valid documents decode as they would unchanged; an ASCII
// document is passed on unchanged.

namespace cfgctl::cli {
namespace {

enum class Place {
  kBare,     // outside strings and comments, where TOML allows no character outside ASCII
  kComment,  // in a comment, which the parser drops: '?' keeps the column
  kBasic,    // in a basic string or quoted key: the character's escape
  kEscaped,  // right after a backslash in a basic string, where no escape takes one
  kLiteral,  // in a literal string rewritten as a basic one: also '\\' and '"' are escaped
};

struct Scan {
  std::string_view document;
  std::size_t at = 0;  // the next byte of the document
  AsciiToml out;
  std::size_t refused = std::string_view::npos;  // the offset of a character no place allows
};

void Put(Scan& scan, char ascii, std::size_t from) {
  scan.out.text += ascii;
  scan.out.origin.push_back(from);
}

std::string EscapeOf(char32_t rune) {
  char escape[11];
  if (rune <= 0xFFFF) {
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(rune));
  } else {
    std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(rune));
  }
  return escape;
}

// Hands on the character at scan.at as it stands in `place` and moves past it; false (with
// scan.refused set) where the place allows no character outside ASCII.
bool Step(Scan& scan, Place place) {
  const std::size_t from = scan.at;
  const auto byte = static_cast<unsigned char>(scan.document[from]);
  if (byte < 0x80) {
    ++scan.at;
    if (place == Place::kLiteral && (byte == '\\' || byte == '"')) Put(scan, '\\', from);
    Put(scan, static_cast<char>(byte), from);
    return true;
  }
  char32_t rune = 0;
  const int length = common::DecodeRune(scan.document, from, rune);
  if (length == 0) rune = U'\uFFFD';
  scan.at += static_cast<std::size_t>(std::max(1, length));
  switch (place) {
    case Place::kComment:
      Put(scan, '?', from);
      return true;
    case Place::kBasic:
    case Place::kLiteral:
      for (const char ascii : EscapeOf(rune)) Put(scan, ascii, from);
      return true;
    case Place::kBare:
    case Place::kEscaped:
      break;
  }
  scan.refused = from;
  return false;
}

std::size_t QuotesAt(std::string_view text, std::size_t at, char quote) {
  std::size_t end = at;
  while (end < text.size() && text[end] == quote) ++end;
  return end - at;
}

// The quotes that close a multi-line string at a run of `run` of them (the string ends in up to
// two more than its delimiter), or 0 where the run is part of the string.
std::size_t ClosingRun(std::size_t run) { return run >= 3 ? std::min<std::size_t>(run, 5) : 0; }

void Comment(Scan& scan) {
  while (scan.at < scan.document.size() && scan.document[scan.at] != '\n') {
    Step(scan, Place::kComment);
  }
}

void Copy(Scan& scan, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) Step(scan, Place::kBare);
}

// A basic string, one-line or multi-line, from its opening quote to its end.
void Basic(Scan& scan) {
  const std::string_view text = scan.document;
  const bool multi_line = text.substr(scan.at).starts_with(R"(""")");
  Copy(scan, multi_line ? 3 : 1);
  while (scan.at < text.size()) {
    const char c = text[scan.at];
    if (c == '"') {
      const std::size_t run = QuotesAt(text, scan.at, '"');
      const std::size_t closing = multi_line ? ClosingRun(run) : 1;
      Copy(scan, closing > 0 ? closing : run);
      if (closing > 0) return;
      continue;
    }
    if (!multi_line && c == '\n') return;
    if (!Step(scan, Place::kBasic)) return;
    if (c == '\\' && scan.at < text.size() && !Step(scan, Place::kEscaped)) return;
  }
}

// A literal string from its opening quote to its end; one that holds a character outside ASCII
// becomes the basic string of the same value (an unterminated one stays unterminated).
void Literal(Scan& scan) {
  const std::string_view text = scan.document;
  const bool multi_line = text.substr(scan.at).starts_with("'''");
  const std::size_t delimiter = multi_line ? 3 : 1;
  std::size_t end = scan.at + delimiter;  // the end of the string's value
  bool closed = false;
  while (end < text.size() && !closed) {
    const std::size_t run = text[end] == '\'' ? QuotesAt(text, end, '\'') : 0;
    const std::size_t closing = multi_line ? ClosingRun(run) : run > 0 ? 1 : 0;
    if (closing > 0) {
      end += closing - delimiter;
      closed = true;
    } else if (!multi_line && text[end] == '\n') {
      break;
    } else {
      end += std::max<std::size_t>(run, 1);
    }
  }
  const std::string_view value = text.substr(scan.at + delimiter, end - scan.at - delimiter);
  const bool ascii = std::ranges::none_of(value, [](char c) { return c & 0x80; });
  const std::size_t stop = closed ? end + delimiter : end;
  if (ascii) {
    Copy(scan, stop - scan.at);
    return;
  }
  for (std::size_t i = 0; i < delimiter; ++i) Put(scan, '"', scan.at++);
  while (scan.at < end) Step(scan, Place::kLiteral);
  while (scan.at < stop) Put(scan, '"', scan.at++);
}

// Characters (a byte that is not valid UTF-8 counts as one) in text[from, to).
std::size_t Characters(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++count) {
    char32_t rune = 0;
    i += static_cast<std::size_t>(std::max(1, common::DecodeRune(text, i, rune)));
  }
  return count;
}

TextPosition PositionOf(std::string_view text, std::size_t offset) {
  const std::size_t line_start = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
  return {static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1,
          Characters(text, line_start, offset) + 1};
}

}  // namespace

common::Result<AsciiToml> ToAsciiToml(std::string_view document) {
  Scan scan;
  scan.document = document;
  scan.out.text.reserve(document.size());
  scan.out.origin.reserve(document.size() + 1);
  char last = '\n';  // the last character that is neither blank nor in a string or comment
  while (scan.at < document.size() && scan.refused == std::string_view::npos) {
    const char c = document[scan.at];
    if (c == '#') {
      Comment(scan);
    } else if ((c == '"' || c == '\'') &&
               std::string_view("\n=[,{.").find(last) != std::string_view::npos) {
      // A quote opens a string only where a key or a value may start; anywhere else it is no
      // string for the parser either, and what follows it stands outside strings.
      if (c == '"') {
        Basic(scan);
      } else {
        Literal(scan);
      }
      last = c;
    } else {
      if (c != ' ' && c != '\t' && c != '\r') last = c;
      Step(scan, Place::kBare);
    }
  }
  if (scan.refused != std::string_view::npos) {
    const TextPosition at = PositionOf(document, scan.refused);
    return common::Fail(
        "parse error at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
        ": a character outside ASCII stands outside a string or comment, or after a "
        "backslash");
  }
  scan.out.origin.push_back(document.size());
  return std::move(scan.out);
}

TextPosition DocumentPosition(std::string_view document, const AsciiToml& ascii, TextPosition at) {
  if (at.line == 0 || at.column == 0) return at;
  const std::string_view text = ascii.text;
  std::size_t start = 0;
  for (std::size_t line = 1; line < at.line; ++line) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return at;  // no such line
    start = end + 1;
  }
  const std::size_t line_end = std::min(text.find('\n', start), text.size());
  const std::size_t offset = start + at.column - 1;
  const std::size_t kept = std::min(offset, line_end);
  return {at.line,
          Characters(document, ascii.origin[start], ascii.origin[kept]) + 1 + (offset - kept)};
}

}  // namespace cfgctl::cli
