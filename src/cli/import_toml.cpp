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

#include "cli/toml_ascii.h"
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
    offset += static_cast<std::size_t>(std::max(1, common::DecodeRune(text, offset, rune)));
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
      common::AppendJsonString(out, key.str());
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
    common::AppendJsonString(out, string->get());
  } else if (node.is_boolean()) {
    out += node.as_boolean()->get() ? "true" : "false";
  } else {
    const std::string source = SourceText(text, node);
    if (IsNumberOrBool(node) && Json::accept(source)) {
      out += source;
    } else {
      common::AppendJsonString(out, source);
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

// The parsed document and the ASCII text the parser read, which the nodes' positions refer to.
struct Parsed {
  AsciiToml ascii;
  toml::table table;
};

// Parses the document (its invalid UTF-8 replaced first: one character for one, so every
// position the parser names stays where it was) from its ASCII form (cli/toml_ascii.h), naming
// the parser's error positions in the document.
common::Result<Parsed> Parse(std::string_view data) {
  const std::string text = common::ReplaceInvalidUtf8(data);
  common::Result<AsciiToml> ascii = ToAsciiToml(text);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  try {
    toml::table table = toml::parse(ascii->text);
    return Parsed{std::move(*ascii), std::move(table)};
  } catch (const toml::parse_error& error) {
    const toml::source_position& begin = error.source().begin;
    const TextPosition at = DocumentPosition(text, *ascii, {begin.line, begin.column});
    return common::Fail("parse error at line " + std::to_string(at.line) + ", column " +
                        std::to_string(at.column) + ": " + std::string(error.description()));
  }
}

}  // namespace

common::Result<ImportTree> DecodeToml(std::string_view data, ImportValues values) {
  common::Result<Parsed> parsed = Parse(data);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ImportTree tree;
  Fill(tree, parsed->ascii.text, parsed->table, values == ImportValues::kAll);
  return tree;
}

common::Result<Json> DecodeTomlTyped(std::string_view data) {
  common::Result<Parsed> parsed = Parse(data);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Typed(parsed->ascii.text, parsed->table);
}

}  // namespace cfgctl::cli
