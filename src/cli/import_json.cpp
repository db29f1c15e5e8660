#include "cli/import_json.h"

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
    const int len = DecodeRune(data, i, rune);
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
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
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

// Builds the object tree from parser events. Values inside arrays are not kept: arrays are
// never entered by the import.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  JsonObject root;
  bool too_deep = false;
  bool top_level_not_object = false;
  std::string error;
  std::size_t error_position = 0;

  bool null() override { return Scalar(false); }
  bool boolean(bool) override { return Scalar(true); }
  bool number_integer(number_integer_t) override { return Scalar(true); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(true); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(true); }
  bool binary(binary_t&) override { return Scalar(true); }

  bool string(string_t& text) override {
    if (ignored_ > 0) return true;
    if (open_.empty()) return TopLevelIsNotObject();
    JsonMember& member = Member(JsonMember::Kind::kString);
    member.text = std::move(text);
    return true;
  }

  bool start_object(std::size_t) override {
    if (!Deeper()) return false;
    if (ignored_ > 0 || top_level_not_object) {
      ++ignored_;
    } else if (open_.empty()) {
      open_.push_back({&root, {}, {}});
    } else {
      JsonMember& member = Member(JsonMember::Kind::kObject);
      member.object = std::make_unique<JsonObject>();
      open_.push_back({member.object.get(), {}, {}});
    }
    return true;
  }

  bool key(string_t& name) override {
    if (ignored_ == 0) open_.back().pending_key = std::move(name);
    return true;
  }

  bool end_object() override {
    --depth_;
    if (ignored_ > 0) {
      --ignored_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  bool start_array(std::size_t) override {
    if (!Deeper()) return false;
    if (ignored_ == 0) {
      if (open_.empty()) top_level_not_object = true;
      else Member(JsonMember::Kind::kOther);
    }
    ++ignored_;
    return true;
  }

  bool end_array() override {
    --depth_;
    --ignored_;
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
    JsonObject* object;
    std::unordered_map<std::string, std::size_t> index;  // member name -> position
    std::string pending_key;
  };

  bool Deeper() {
    if (++depth_ <= kMaxImportDepth) return true;
    too_deep = true;
    return false;
  }

  // A value that is neither object nor string; `not_null` tells a top-level null apart.
  bool Scalar(bool not_null) {
    if (ignored_ > 0) return true;
    if (open_.empty()) return not_null ? TopLevelIsNotObject() : true;
    Member(JsonMember::Kind::kOther);
    return true;
  }

  bool TopLevelIsNotObject() {
    top_level_not_object = true;
    return true;
  }

  // The member named by the pending key, new or (for a repeated name) reset in place.
  JsonMember& Member(JsonMember::Kind kind) {
    OpenObject& open = open_.back();
    auto [it, inserted] = open.index.try_emplace(open.pending_key, open.object->members.size());
    if (inserted) {
      open.object->members.emplace_back();
      open.object->members.back().name = std::move(open.pending_key);
    }
    JsonMember& member = open.object->members[it->second];
    member.kind = kind;
    member.text.clear();
    member.object.reset();
    return member;
  }

  std::vector<OpenObject> open_;
  std::size_t depth_ = 0;
  std::size_t ignored_ = 0;  // open containers inside an array (the array included)
};

std::size_t FirstNonBlank(std::string_view data) {
  const std::size_t at = data.find_first_not_of(" \t\r\n");
  return at == std::string_view::npos ? 0 : at;
}

}  // namespace

void WalkImport(const std::string& basePath, const JsonObject& root,
                const std::function<void(const std::string& path, const JsonMember&)>& visit) {
  struct Frame {
    const JsonObject* object;
    std::size_t next;       // the member to take next
    std::size_t path_size;  // the object's own path length
  };
  std::string path = basePath;
  std::vector<Frame> stack{{&root, 0, path.size()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.object->members.size()) {
      stack.pop_back();
      continue;
    }
    const JsonMember& member = frame.object->members[frame.next++];
    path.resize(frame.path_size);
    path += '/';
    path += member.name;
    if (member.kind == JsonMember::Kind::kObject) {
      stack.push_back({member.object.get(), 0, path.size()});
    } else {
      visit(path, member);
    }
  }
}

Result<JsonObject> DecodeImport(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) {
    return Fail("parse error at line 1, column 1: byte-order mark is not allowed");
  }
  std::optional<std::string> cleaned = CleanStrings(data);
  // Lone surrogate escapes read as U+FFFD, like invalid UTF-8; the rewrite keeps every offset.
  if (!cleaned && FindLoneSurrogateEscape(data) != std::string_view::npos) cleaned.emplace(data);
  if (cleaned) ReplaceLoneSurrogateEscapes(*cleaned);
  const std::string_view text = cleaned ? std::string_view(*cleaned) : data;
  TreeBuilder builder;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, true, false);
  if (builder.too_deep) {
    return Fail("parse error at " + Position(text, TooDeepOffset(text)) +
                ": nesting deeper than " + std::to_string(kMaxImportDepth) + " levels");
  }
  // The parser reads a NUL byte as the end of its input; a document holding one is no document.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos && (ok || builder.error_position > nul)) {
    return Fail("parse error at " + Position(text, nul) + ": syntax error - unexpected NUL byte");
  }
  if (!ok && builder.error.starts_with("parse error")) return Fail(builder.error);
  if (!ok) return Fail("parse error at " + Position(text, builder.error_position) + ": " + builder.error);
  if (builder.top_level_not_object) {
    return Fail("parse error at " + Position(text, FirstNonBlank(text)) +
                ": the top-level value must be an object");
  }
  return std::move(builder.root);
}

}  // namespace cfgctl::cli
