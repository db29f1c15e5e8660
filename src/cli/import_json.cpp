#include "cli/import_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "common/json_text.h"
#include "common/utf8.h"

namespace cfgctl::cli {
namespace {

using Json = nlohmann::json;

// Where a byte offset stands, counted the way the parser counts: lines from 1, and the column
// as the number of bytes read on that line.
std::string Position(std::string_view data, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < data.size(); ++i) {
    if (data[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string WithoutTag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Replaces invalid UTF-8 inside strings with U+FFFD; nullopt when there is none.
std::optional<std::string> CleanStrings(std::string_view data) {
  std::optional<std::string> out;
  bool in_string = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < data.size();) {
    const char c = data[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '"') in_string = false;
    char32_t rune = 0;
    const int len = common::DecodeRune(data, i, rune);
    if (len > 0) {
      i += len;
      continue;
    }
    if (!out) out.emplace().reserve(data.size() + 16);
    out->append(data.substr(copied, i - copied));
    out->append("\xEF\xBF\xBD");
    copied = ++i;
  }
  if (out) out->append(data.substr(copied));
  return out;
}

// The offset of the opening bracket that makes the nesting one level too deep.
std::size_t TooDeepOffset(std::string_view data) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxImportDepth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return data.size();
}

// Steps through the tokens of text the parser has accepted, one token per parser event, so a
// value's exact text can be taken from the document. Relies on the parser having checked the
// text up to the token: it does no checking of its own.
class TokenCursor {
 public:
  explicit TokenCursor(std::string_view text) : text_(text) {}

  std::string_view Next() {
    while (pos_ < text_.size() && IsSeparator(text_[pos_])) ++pos_;
    const std::size_t start = pos_;
    if (pos_ == text_.size()) return {};
    const char c = text_[pos_++];
    if (c == '"') {
      while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
      pos_ = std::min(pos_ + 1, text_.size());
    } else if (c != '{' && c != '}' && c != '[' && c != ']') {
      while (pos_ < text_.size() && !IsSeparator(text_[pos_]) && text_[pos_] != ']' &&
             text_[pos_] != '}') {
        ++pos_;
      }
    }
    return text_.substr(start, pos_ - start);
  }

  std::size_t pos() const { return pos_; }

 private:
  static bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == ',';
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// JSON text without the blanks outside its strings.
std::string Compact(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      in_string = c == '"';
      out += c;
    }
  }
  return out;
}

// Builds the object tree from parser events. Values inside arrays are not kept apart: arrays
// are never entered by the import (under ImportValues::kAll an array is kept whole as text).
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(std::string_view text, bool keep_values)
      : text_(text), cursor_(text), keep_values_(keep_values) {}

  ImportTree root;
  bool too_deep = false;
  bool top_level_not_object = false;
  std::string error;
  std::size_t error_position = 0;

  bool null() override {
    Token();
    return Scalar(false, {});
  }
  bool boolean(bool) override { return Scalar(true, Token()); }
  bool number_integer(number_integer_t) override { return Scalar(true, Token()); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(true, Token()); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(true, Token()); }
  bool binary(binary_t&) override { return Scalar(true, {}); }

  bool string(string_t& text) override {
    Token();
    if (ignored_ > 0) return true;
    if (open_.empty()) return TopLevelIsNotObject();
    ImportMember& member = Member(ImportMember::Kind::kString);
    member.text = std::move(text);
    return true;
  }

  bool start_object(std::size_t) override {
    Token();
    if (!Deeper()) return false;
    if (ignored_ > 0 || top_level_not_object) {
      ++ignored_;
    } else if (open_.empty()) {
      open_.push_back({&root, {}, {}});
    } else {
      ImportMember& member = Member(ImportMember::Kind::kObject);
      member.object = std::make_unique<ImportTree>();
      open_.push_back({member.object.get(), {}, {}});
    }
    return true;
  }

  bool key(string_t& name) override {
    Token();
    if (ignored_ == 0) open_.back().pending_key = std::move(name);
    return true;
  }

  bool end_object() override {
    Token();
    --depth_;
    if (ignored_ > 0) {
      --ignored_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  bool start_array(std::size_t) override {
    const std::string_view token = Token();
    if (!Deeper()) return false;
    if (ignored_ == 0) {
      if (open_.empty()) {
        top_level_not_object = true;
      } else {
        Member(keep_values_ ? ImportMember::Kind::kValue : ImportMember::Kind::kOther);
        array_owner_ = open_.back().object;
        array_index_ = open_.back().last_index;
        array_start_ = static_cast<std::size_t>(token.data() - text_.data());
      }
    }
    ++ignored_;
    return true;
  }

  bool end_array() override {
    Token();
    --depth_;
    if (--ignored_ == 0 && keep_values_ && array_owner_ != nullptr) {
      array_owner_->members[array_index_].text =
          Compact(text_.substr(array_start_, cursor_.pos() - array_start_));
      array_owner_ = nullptr;
    }
    return true;
  }

  // Syntax errors name their line and column already; the others (a number out of range) get
  // the position of the byte where the parser stopped.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = WithoutTag(ex.what());
    error_position = position;
    return false;
  }

 private:
  struct OpenObject {
    ImportTree* object;
    std::unordered_map<std::string, std::size_t> index;  // member name -> position
    std::string pending_key;
    std::size_t last_index = 0;  // the position of the member made last
  };

  // The token of the current event; only looked for when values are kept.
  std::string_view Token() { return keep_values_ ? cursor_.Next() : std::string_view(); }

  bool Deeper() {
    if (++depth_ <= kMaxImportDepth) return true;
    too_deep = true;
    return false;
  }

  // A value that is neither object nor string; `not_null` tells a top-level null apart.
  bool Scalar(bool not_null, std::string_view token) {
    if (ignored_ > 0) return true;
    if (open_.empty()) return not_null ? TopLevelIsNotObject() : true;
    if (keep_values_ && not_null) {
      Member(ImportMember::Kind::kValue).text = token;
    } else {
      Member(ImportMember::Kind::kOther);
    }
    return true;
  }

  bool TopLevelIsNotObject() {
    top_level_not_object = true;
    return true;
  }

  // The member named by the pending key, new or (for a repeated name) reset in place.
  ImportMember& Member(ImportMember::Kind kind) {
    OpenObject& open = open_.back();
    auto [it, inserted] = open.index.try_emplace(open.pending_key, open.object->members.size());
    if (inserted) {
      open.object->members.emplace_back();
      open.object->members.back().name = std::move(open.pending_key);
    }
    open.last_index = it->second;
    ImportMember& member = open.object->members[it->second];
    member.kind = kind;
    member.text.clear();
    member.object.reset();
    return member;
  }

  std::string_view text_;
  TokenCursor cursor_;
  bool keep_values_;
  ImportTree* array_owner_ = nullptr;  // the object whose member is the array being read
  std::size_t array_index_ = 0;
  std::size_t array_start_ = 0;
  std::vector<OpenObject> open_;
  std::size_t depth_ = 0;
  std::size_t ignored_ = 0;  // open containers inside an array (the array included)
};

std::size_t FirstNonBlank(std::string_view data) {
  const std::size_t at = data.find_first_not_of(" \t\r\n");
  return at == std::string_view::npos ? 0 : at;
}

// The document with its invalid UTF-8 and its lone surrogate escapes read as U+FFFD (the
// rewrite keeps every offset); nullopt when it has neither.
std::optional<std::string> Cleaned(std::string_view data) {
  std::optional<std::string> cleaned = CleanStrings(data);
  if (!cleaned && common::FindLoneSurrogateEscape(data) != std::string_view::npos)
    cleaned.emplace(data);
  if (cleaned) common::ReplaceLoneSurrogateEscapes(*cleaned);
  return cleaned;
}

}  // namespace

common::Result<ImportTree> DecodeJson(std::string_view data, ImportValues values) {
  if (data.starts_with("\xEF\xBB\xBF")) {
    return common::Fail("parse error at line 1, column 1: byte-order mark is not allowed");
  }
  const std::optional<std::string> cleaned = Cleaned(data);
  const std::string_view text = cleaned ? std::string_view(*cleaned) : data;
  TreeBuilder builder(text, values == ImportValues::kAll);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, true, false);
  if (builder.too_deep) {
    return common::Fail("parse error at " + Position(text, TooDeepOffset(text)) +
                        ": nesting deeper than " + std::to_string(kMaxImportDepth) + " levels");
  }
  // The parser reads a NUL byte as the end of its input; a document holding one is no document.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos && (ok || builder.error_position > nul)) {
    return common::Fail("parse error at " + Position(text, nul) +
                        ": syntax error - unexpected NUL byte");
  }
  if (!ok && builder.error.starts_with("parse error")) return common::Fail(builder.error);
  if (!ok)
    return common::Fail("parse error at " + Position(text, builder.error_position) + ": " +
                        builder.error);
  if (builder.top_level_not_object) {
    return common::Fail("parse error at " + Position(text, FirstNonBlank(text)) +
                        ": the top-level value must be an object");
  }
  return std::move(builder.root);
}

Json DecodeJsonTyped(std::string_view data) {
  const std::optional<std::string> cleaned = Cleaned(data);
  const std::string_view text = cleaned ? std::string_view(*cleaned) : data;
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace cfgctl::cli
