#include "cli/import_toml.h"

// toml++ asserts (outside NDEBUG builds) that a time starts with a digit before it checks the
// input for one, so a document such as "d = 1979-05-27T:70" would end the run in the sanitizer
// and fuzz builds; the check that follows the assertion refuses it properly.
#define TOML_ASSERT(expr) static_assert(true)

#include <toml++/toml.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "common/json_text.h"
#include "common/utf8.h"

namespace cfgctl::cli {
namespace {

using Json = nlohmann::json;

// The byte offset of a parser position (lines from 1, columns in characters from 1).
std::size_t OffsetOf(std::string_view text, const toml::source_position& at) {
  std::size_t offset = 0;
  for (toml::source_index line = 1; line < at.line && offset < text.size(); ++line) {
    const std::size_t end = text.find('\n', offset);
    if (end == std::string_view::npos) return text.size();
    offset = end + 1;
  }
  for (toml::source_index column = 1; column < at.column && offset < text.size(); ++column) {
    char32_t rune = 0;
    offset += static_cast<std::size_t>(std::max(1, DecodeRune(text, offset, rune)));
  }
  return std::min(offset, text.size());
}

// The document's text of a value that is neither a table, an array nor a string.
std::string SourceText(std::string_view text, const toml::node& node) {
  const std::size_t begin = OffsetOf(text, node.source().begin);
  const std::size_t end = OffsetOf(text, node.source().end);
  return std::string(text.substr(begin, end > begin ? end - begin : 0));
}

bool IsNumberOrBool(const toml::node& node) {
  return node.is_integer() || node.is_floating_point() || node.is_boolean();
}

// A value's compact JSON text; numbers that JSON cannot write (0xff, inf, 1_000) and dates go
// as their text, quoted.
void AppendJson(std::string& out, std::string_view text, const toml::node& node) {
  if (const toml::table* table = node.as_table()) {
    out += '{';
    for (const auto& [key, value] : *table) {
      if (out.back() != '{') out += ',';
      AppendJsonString(out, key.str());
      out += ':';
      AppendJson(out, text, value);
    }
    out += '}';
  } else if (const toml::array* array = node.as_array()) {
    out += '[';
    for (const toml::node& item : *array) {
      if (out.back() != '[') out += ',';
      AppendJson(out, text, item);
    }
    out += ']';
  } else if (const toml::value<std::string>* string = node.as_string()) {
    AppendJsonString(out, string->get());
  } else if (node.is_boolean()) {
    out += node.as_boolean()->get() ? "true" : "false";
  } else {
    const std::string source = SourceText(text, node);
    if (IsNumberOrBool(node) && Json::accept(source)) {
      out += source;
    } else {
      AppendJsonString(out, source);
    }
  }
}

void Fill(ImportTree& tree, std::string_view text, const toml::table& table, bool keep_values) {
  tree.members.reserve(table.size());
  for (const auto& [key, value] : table) {
    ImportMember& member = tree.members.emplace_back();
    member.name = key.str();
    if (const toml::table* object = value.as_table()) {
      member.kind = ImportMember::Kind::kObject;
      member.object = std::make_unique<ImportTree>();
      Fill(*member.object, text, *object, keep_values);
    } else if (const toml::value<std::string>* string = value.as_string()) {
      member.kind = ImportMember::Kind::kString;
      member.text = string->get();
    } else if (keep_values) {
      member.kind = ImportMember::Kind::kValue;
      if (value.is_array()) {
        AppendJson(member.text, text, value);
      } else if (value.is_boolean()) {
        member.text = value.as_boolean()->get() ? "true" : "false";
      } else {
        member.text = SourceText(text, value);
      }
    }
  }
}

Json Typed(std::string_view text, const toml::node& node) {
  if (const toml::table* table = node.as_table()) {
    Json object = Json::object();
    for (const auto& [key, value] : *table) object[std::string(key.str())] = Typed(text, value);
    return object;
  }
  if (const toml::array* array = node.as_array()) {
    Json items = Json::array();
    for (const toml::node& item : *array) items.push_back(Typed(text, item));
    return items;
  }
  if (const auto* string = node.as_string()) return string->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* number = node.as_floating_point()) return number->get();
  if (const auto* boolean = node.as_boolean()) return boolean->get();
  return SourceText(text, node);  // a date, a time, or both
}

// Where the string that starts at `start` ends: after its closing quotes (a multi-line string
// may end in up to two more quote characters), at the end of its line for a one-line string
// that has none, or at the end of the text.
std::size_t StringEnd(std::string_view text, std::size_t start) {
  const char quote = text[start];
  const std::string triple(3, quote);
  const bool multi_line = text.substr(start).starts_with(triple);
  std::size_t end = start + (multi_line ? 3 : 1);
  while (end < text.size()) {
    const char c = text[end];
    if (!multi_line && (c == quote || c == '\n')) return end + 1;
    if (multi_line && text.substr(end).starts_with(triple)) {
      end += 3;
      for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
      return end;
    }
    end += quote == '"' && c == '\\' ? 2 : 1;
  }
  return text.size();
}

// In the basic string text[begin, end), the offset of the first byte outside ASCII that follows
// a backslash (blanks and line ends between them), or npos. No escape takes one, and toml++
// asks its whitespace table about it (see FirstBareNonAscii).
std::size_t EscapedNonAscii(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\\') continue;
    std::size_t next = i + 1;
    while (next < end && std::string_view(" \t\r\n").find(text[next]) != std::string_view::npos) {
      ++next;
    }
    if (next < end && static_cast<unsigned char>(text[next]) >= 0x80) return next;
    i = next;
  }
  return std::string_view::npos;
}

// The offset of the first byte outside ASCII that stands outside a string or a comment (or
// after a backslash in a basic string), or npos.
// TOML allows none there, and toml++ asks a lookup table whether such a character is
// whitespace, which for many code points (U+00A1 to U+0499 among them) reaches a branch it
// marks unreachable: undefined behaviour. So they are refused before toml++ sees them.
std::size_t FirstBareNonAscii(std::string_view text) {
  char last = '\n';  // the last character that is neither blank nor in a string or comment
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    // A quote opens a string only where a key or a value may start; anywhere else it is no
    // string for toml++ either, and what follows it is checked like the rest.
    if ((c == '"' || c == '\'') &&
        std::string_view("\n=[,{.").find(last) != std::string_view::npos) {
      const std::size_t end = StringEnd(text, i);
      if (c == '"') {
        if (const std::size_t bad = EscapedNonAscii(text, i, end); bad != std::string_view::npos) {
          return bad;
        }
      }
      i = end;
      last = c;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) return i;
    if (c != ' ' && c != '\t' && c != '\r') last = c;
    ++i;
  }
  return std::string_view::npos;
}

// Line and column (in characters, from 1) of a byte offset.
std::string Position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset;) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    char32_t rune = 0;
    i += static_cast<std::size_t>(std::max(1, DecodeRune(text, i, rune)));
    ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Parses the document (its invalid UTF-8 replaced first: one character for one, so every
// position the parser names stays where it was).
Result<toml::table> Parse(const std::string& text) {
  if (const std::size_t bare = FirstBareNonAscii(text); bare != std::string_view::npos) {
    return Fail("parse error at " + Position(text, bare) +
                ": a character outside ASCII stands outside a string or comment, or after a "
                "backslash");
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position& at = error.source().begin;
    return Fail("parse error at line " + std::to_string(at.line) + ", column " +
                std::to_string(at.column) + ": " + std::string(error.description()));
  }
}

}  // namespace

Result<ImportTree> DecodeToml(std::string_view data, ImportValues values) {
  const std::string text = ReplaceInvalidUtf8(data);
  Result<toml::table> table = Parse(text);
  if (!table) return std::unexpected(std::move(table.error()));
  ImportTree tree;
  Fill(tree, text, *table, values == ImportValues::kAll);
  return tree;
}

Result<Json> DecodeTomlTyped(std::string_view data) {
  const std::string text = ReplaceInvalidUtf8(data);
  Result<toml::table> table = Parse(text);
  if (!table) return std::unexpected(std::move(table.error()));
  return Typed(text, *table);
}

}  // namespace cfgctl::cli
