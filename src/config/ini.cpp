#include "config/ini.h"

#include <string.h>  // memmem

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "common/file.h"
#include "config/ini_secrets.h"

namespace cfgctl::config {
namespace {

using std::string_view;
constexpr std::size_t kNpos = string_view::npos;

constexpr string_view kTripleQuote = R"(""")";

// The parts joined, with one allocation.
std::string Concat(std::initializer_list<string_view> parts) {
  std::size_t size = 0;
  for (string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (string_view part : parts) out.append(part);
  return out;
}

// The first position at or after `from` that holds `a` or `b`. (string_view::find_first_of
// calls memchr once per byte of the text.)
std::size_t FindEither(string_view text, char a, char b, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return kNpos;
}

// ---------------------------------------------------------------------------------------------
// White space: the Unicode White_Space characters, decoded from UTF-8. A byte that is not part
// of a valid encoding is never white space.

// The byte length of the white space character that `s` starts with; 0 for anything else.
std::size_t SpaceAt(string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0 == ' ' || (b0 >= '\t' && b0 <= '\r') ? 1 : 0;
  if (s.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (s.size() < 3) return 0;
  const auto b2 = static_cast<unsigned char>(s[2]);
  bool space = false;
  if (b0 == 0xE1) {
    space = b1 == 0x9A && b2 == 0x80;  // U+1680
  } else if (b0 == 0xE2 && b1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    space = (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
  } else if (b0 == 0xE2 && b1 == 0x81) {
    space = b2 == 0x9F;  // U+205F
  } else if (b0 == 0xE3) {
    space = b1 == 0x80 && b2 == 0x80;  // U+3000
  }
  return space ? 3 : 0;
}

// The byte length of the white space character that `s` ends with; 0 for anything else.
// Every multi-byte white space encoding begins with a lead byte, so a matching suffix is
// never the tail of a longer character.
std::size_t SpaceBefore(string_view s) {
  if (s.empty()) return 0;
  if (static_cast<unsigned char>(s.back()) < 0x80) return SpaceAt(s.substr(s.size() - 1));
  for (std::size_t width = 2; width <= 3 && width <= s.size(); ++width) {
    if (SpaceAt(s.substr(s.size() - width)) == width) return width;
  }
  return 0;
}

string_view TrimLeft(string_view s) {
  while (std::size_t width = SpaceAt(s)) s.remove_prefix(width);
  return s;
}

string_view TrimRight(string_view s) {
  while (std::size_t width = SpaceBefore(s)) s.remove_suffix(width);
  return s;
}

string_view Trim(string_view s) { return TrimRight(TrimLeft(s)); }

// ---------------------------------------------------------------------------------------------
// Bytes and lines.

// Drops a UTF-8 mark (3 bytes) or a UTF-16 mark (2 bytes). UTF-16 text is not decoded: the
// bytes after its mark are read as they are.
string_view SkipByteOrderMark(string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) return bytes.substr(2);
  return bytes;
}

// Hands out the input one line at a time. A line ends after a line feed, which belongs to it;
// a carriage return is an ordinary byte.
class LineReader {
 public:
  explicit LineReader(string_view bytes) : rest_(bytes) {}

  bool Done() const { return rest_.empty(); }

  // The next line, line feed included. Past the last line feed it gives what is left of the
  // input: the unterminated last line, or "" from then on.
  string_view Next() {
    const std::size_t feed = rest_.find('\n');
    const std::size_t size = feed == kNpos ? rest_.size() : feed + 1;
    const string_view line = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return line;
  }

 private:
  string_view rest_;
};

// True when `line` was ended by a line feed rather than by the end of the input.
bool EndsWithLineFeed(string_view line) { return line.ends_with('\n'); }

// ---------------------------------------------------------------------------------------------
// Sections and keys of the document.

std::size_t SectionIndex(IniDocument& doc, string_view name) {
  if (const auto it = doc.index.find(name); it != doc.index.end()) return it->second;
  const auto alloc = doc.Allocator();
  doc.sections.push_back(
      IniSection{std::pmr::string(name, alloc), std::pmr::vector<IniKey>(alloc), NameIndex(alloc)});
  doc.index.emplace(name, doc.sections.size() - 1);
  return doc.sections.size() - 1;
}

// Stores `value` under `name`. A name seen before keeps its place and takes the new value.
void SetKey(IniSection& section, string_view name, string_view value, string_view comment = {}) {
  const auto alloc = section.keys.get_allocator();
  const auto [it, added] =
      section.index.try_emplace(std::pmr::string(name, alloc), section.keys.size());
  if (added) {
    section.keys.push_back(IniKey{std::pmr::string(name, alloc), std::pmr::string(value, alloc),
                                  std::pmr::string(comment, alloc)});
  } else {
    section.keys[it->second].value.assign(value);
    section.keys[it->second].comment.assign(comment);
  }
}

const std::pmr::string* FindValue(const IniSection& section, string_view name) {
  const auto it = section.index.find(name);
  return it == section.index.end() ? nullptr : &section.keys[it->second].value;
}

// ---------------------------------------------------------------------------------------------
// Line syntax. Every `line` below has had its leading white space removed and still holds its
// line feed, as the error texts quote it.

// The name in a section header: the text between "[" and the last "]", exactly as written.
common::Result<string_view> SectionName(string_view line) {
  const std::size_t close = line.rfind(']');
  if (close == kNpos) return common::Fail(Concat({"unclosed section: ", ShownLine(line)}));
  if (close == 1) return common::Fail("error creating new section: empty section name");
  return line.substr(1, close - 1);
}

struct KeyLine {
  string_view name;        // trimmed; may be empty, which the caller rejects
  string_view value_part;  // everything after the delimiter
};

// The quote that opens a quoted key name, or "" for an unquoted one. Three double quotes count
// only on a line longer than six bytes.
string_view KeyQuote(string_view line) {
  const bool triple = line.size() > 6 && line.starts_with(kTripleQuote);
  if (line[0] == '"') return triple ? kTripleQuote : "\"";
  if (line[0] == '`') return "`";
  return {};
}

// Splits a key line at its delimiter: the first "=" or ":" of the line, or for a quoted name
// the first one after the closing quote (text between the two is ignored).
// REQUIRES: `line` is not empty.
common::Result<KeyLine> SplitKeyLine(string_view line) {
  const string_view quote = KeyQuote(line);
  std::size_t name_begin = 0;
  std::size_t name_end = kNpos;
  std::size_t delimiter = kNpos;
  if (quote.empty()) {
    delimiter = name_end = FindEither(line, '=', ':');
  } else {
    name_begin = quote.size();
    name_end = line.find(quote, name_begin);
    if (name_end == kNpos)
      return common::Fail(Concat({"missing closing key quote: ", ShownLine(line)}));
    delimiter = FindEither(line, '=', ':', name_end + quote.size());
  }
  if (delimiter == kNpos)
    return common::Fail(Concat({"key-value delimiter not found: ", ShownLine(line)}));
  return KeyLine{Trim(line.substr(name_begin, name_end - name_begin)), line.substr(delimiter + 1)};
}

// ---------------------------------------------------------------------------------------------
// Values. ParseValue takes these steps in order, and the first that ends the value gives it:
// leading white space, the quoted forms, trailing white space, continuation, inline comment,
// enclosing quotes.

// The quote of a quoted-form value: three double quotes (when more follows them, a line feed
// included) or a back-quote; "" when the value is not quoted this way.
string_view ValueQuote(string_view text) {
  if (text.size() > 3 && text.starts_with(kTripleQuote)) return kTripleQuote;
  if (text.starts_with('`')) return "`";
  return {};
}

// Quoted form: the bytes between the opening quote and the last occurrence of the quote on the same
// line, or else on the first following line that holds it; in between, whole lines are taken
// as they are. `text` starts with the opening quote. The error of a `secret` setting's value
// shows none of it.
common::Result<std::string> QuotedValue(string_view text, string_view quote, LineReader& lines,
                                        bool secret) {
  const string_view rest = text.substr(quote.size());
  if (const std::size_t close = rest.rfind(quote); close != kNpos) {
    return std::string(rest.substr(0, close));
  }
  std::string value(rest);
  while (true) {
    const string_view line = lines.Next();
    if (const std::size_t close = line.rfind(quote); close != kNpos) {
      value.append(line.substr(0, close));
      return value;
    }
    value.append(line);
    if (!EndsWithLineFeed(line)) {
      const std::string from = secret ? ShownSecret(text, quote) : ShownLine(text);
      const std::string to = secret ? ShownSecret(line) : ShownLine(line);
      return common::Fail(Concat({"missing closing key quote from '", from, "' to '", to, "'"}));
    }
  }
}

// Continuation: `first` (the text before its final backslash) followed by the following lines, each
// trimmed, for as long as the text so far ends with a backslash. An empty line (used up) or the
// end of the input ends the value. Comments and quotes in these lines are kept.
std::string ContinuedValue(string_view first, LineReader& lines) {
  std::string value(first);
  while (true) {
    const string_view next = Trim(lines.Next());
    if (next.empty()) return value;
    value.append(next);
    if (value.back() != '\\') return value;
    value.pop_back();
  }
}

// Inline comment: the text before the first "#" or ";", quotes or not.
string_view CutInlineComment(string_view text) {
  const std::size_t start = FindEither(text, '#', ';');
  return start == kNpos ? text : TrimRight(text.substr(0, start));
}

// Enclosing quotes: drops one pair of enclosing ' or " when that character occurs nowhere else.
string_view StripEnclosingQuotes(string_view text) {
  if (text.size() < 2) return text;
  const char quote = text.front();
  if ((quote != '"' && quote != '\'') || text.back() != quote) return text;
  const string_view inner = text.substr(1, text.size() - 2);
  return inner.find(quote) == kNpos ? inner : text;
}

// A stored value and the inline comment cut from it.
struct ParsedValue {
  std::string value;
  string_view comment;
};

// The stored value made of `part`, the rest of a key line after its delimiter, and of the
// lines that a quoted or continued value takes from `lines`; `secret` as for QuotedValue.
common::Result<ParsedValue> ParseValue(string_view part, LineReader& lines, bool secret) {
  const string_view text = TrimLeft(part);
  if (text.empty()) return ParsedValue{};
  if (const string_view quote = ValueQuote(text); !quote.empty()) {
    common::Result<std::string> quoted = QuotedValue(text, quote, lines, secret);
    if (!quoted) return std::unexpected(std::move(quoted.error()));
    return ParsedValue{std::move(*quoted), {}};
  }
  const string_view trimmed = TrimRight(text);  // not empty: text starts with a non-space
  if (trimmed.ends_with('\\')) {
    return ParsedValue{ContinuedValue(trimmed.substr(0, trimmed.size() - 1), lines), {}};
  }
  const string_view kept = CutInlineComment(trimmed);
  const std::size_t cut = FindEither(trimmed, '#', ';');
  const string_view comment = cut == kNpos ? string_view() : trimmed.substr(cut + 1);
  return ParsedValue{std::string(StripEnclosingQuotes(kept)), comment};
}

// ---------------------------------------------------------------------------------------------
// The parser: classifies each line that no value has taken and builds the document.

class Parser {
 public:
  // A document takes about three times the bytes of its file; the arena's first block holds
  // that, so that a typical file needs one block, written once.
  Parser(string_view bytes, std::pmr::memory_resource* upstream)
      : lines_(SkipByteOrderMark(bytes)), doc_(upstream, 3 * bytes.size() + 1024) {}

  common::Result<IniDocument> Run() && {
    while (!lines_.Done()) {
      if (auto done = ParseLine(TrimLeft(lines_.Next())); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    return std::move(doc_);
  }

 private:
  common::Result<void> ParseLine(string_view line) {
    if (line.empty() || line[0] == '#' || line[0] == ';') return {};
    if (line[0] == '[') return OpenSection(line);
    return AddKey(line);
  }

  common::Result<void> OpenSection(string_view line) {
    const auto name = SectionName(line);
    if (!name) return std::unexpected(name.error());
    section_ = SectionIndex(doc_, *name);
    next_auto_name_ = 1;
    return {};
  }

  // The empty name is rejected only once the value is read, as the key is created: a value
  // that is still open at the end of the input reports that first.
  common::Result<void> AddKey(string_view line) {
    const auto key = SplitKeyLine(line);
    if (!key) return std::unexpected(key.error());
    std::string name =
        key->name == "-" ? "#" + std::to_string(next_auto_name_++) : std::string(key->name);
    auto value = ParseValue(key->value_part, lines_, IsSecretSetting(key->name));
    if (!value) return std::unexpected(std::move(value.error()));
    if (name.empty()) return common::Fail("error creating new key: empty key name");
    SetKey(doc_.sections[section_], name, value->value, value->comment);
    return {};
  }

  LineReader lines_;
  IniDocument doc_;
  std::size_t section_ = 0;  // where key lines go; DEFAULT until the first header
  int next_auto_name_ = 1;   // the number of the next "-" key; restarts at every header
};

// ---------------------------------------------------------------------------------------------
// Reference substitution.

struct Reference {
  std::size_t begin;  // text[begin, end) is "%(name)s"
  std::size_t end;
  string_view Name(string_view text) const { return text.substr(begin + 2, end - begin - 4); }
};

// The first reference at or after `from`: "%(", one or more bytes other than ")", then ")s".
// Linear: each failed "%(" moves the search past the ")" that decided it.
std::optional<Reference> NextReference(string_view text, std::size_t from) {
  while (true) {
    const std::size_t open = text.find("%(", from);
    if (open == kNpos) return std::nullopt;
    const std::size_t close = text.find(')', open + 2);
    if (close == kNpos) return std::nullopt;  // no later "%(" is closed either
    if (close > open + 2 && close + 1 < text.size() && text[close + 1] == 's') {
      return Reference{open, close + 2};
    }
    // Any "%(" before `close` ends at this same ")" and fails the same way.
    from = close;
  }
}

// Resolves reference names while `key` of `own` is read: in `own` first, then in DEFAULT; a
// name equal to `key` skips `own`, so it finds DEFAULT's key of that name, if any.
class KeyLookup {
 public:
  KeyLookup(const IniSection& own, const IniSection& fallback, string_view key)
      : own_(own), fallback_(fallback), key_(key) {}

  const std::pmr::string* Find(string_view name) const {
    if (name != key_) {
      if (const std::pmr::string* value = FindValue(own_, name)) return value;
    }
    return FindValue(fallback_, name);
  }

 private:
  const IniSection& own_;
  const IniSection& fallback_;
  string_view key_;
};

// Position of the first `what` in `text` at or after `from`; linear in the worst case.
std::size_t Find(string_view text, string_view what, std::size_t from) {
  const void* hit = memmem(text.data() + from, text.size() - from, what.data(), what.size());
  return hit == nullptr ? kNpos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// `text` with every occurrence of `from` replaced by `to`, left to right; nothing when the
// result would be longer than `limit`. REQUIRES: `from` is not empty.
std::optional<std::string> ReplaceAll(string_view text, string_view from, string_view to,
                                      std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t at = Find(text, from, 0); at != kNpos; at = Find(text, from, at + from.size())) {
    ++count;
  }
  const std::size_t size = text.size() - count * from.size() + count * to.size();
  if (size > limit) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::size_t done = 0;
  for (std::size_t at = Find(text, from, 0); at != kNpos; at = Find(text, from, done)) {
    out.append(text.substr(done, at - done)).append(to);
    done = at + from.size();
  }
  out.append(text.substr(done));
  return out;
}

// Up to kMaxSubstitutionPasses passes, each replacing every occurrence of the leftmost
// reference with the stored value it names. A leftmost reference whose name is found nowhere
// stays as written, and so does everything after it: no later pass could get past it (lookups
// never add keys). Substitution also stops when a pass would take the text past
// kMaxFinalValueBytes (so a stored value longer than that is read as stored).
std::string Substitute(std::string text, const KeyLookup& lookup) {
  for (int pass = 0; pass < kMaxSubstitutionPasses; ++pass) {
    const std::optional<Reference> ref = NextReference(text, 0);
    if (!ref) break;
    const std::pmr::string* value = lookup.Find(ref->Name(text));
    if (value == nullptr) break;
    const string_view reference = string_view(text).substr(ref->begin, ref->end - ref->begin);
    auto next = ReplaceAll(text, reference, *value, kMaxFinalValueBytes);
    if (!next) break;
    text = std::move(*next);
  }
  return text;
}

// The whole file. The first read is the one that looks for a byte-order mark, so its failure
// carries the "BOM: " prefix.
common::Result<std::string> ReadSettingsFile(const std::string& path) {
  bool failed_on_first_read = false;
  common::Result<std::string> bytes = common::ReadFile(path, &failed_on_first_read);
  if (!bytes && failed_on_first_read) bytes.error().text.insert(0, "BOM: ");
  return bytes;
}

}  // namespace

IniDocument::IniDocument(std::pmr::memory_resource* upstream, std::size_t first_block)
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>(first_block, upstream)),
      sections(arena_.get()),
      index(arena_.get()) {
  SectionIndex(*this, kDefaultSection);
}

IniDocument& IniDocument::operator=(IniDocument&& other) noexcept {
  if (this == &other) return *this;
  // A member-wise move would free the old arena first and then drop the old contents into it;
  // moving a container between two arenas would copy it into the old one.
  std::destroy_at(&index);
  std::destroy_at(&sections);
  arena_ = std::move(other.arena_);
  std::construct_at(&sections, std::move(other.sections));
  std::construct_at(&index, std::move(other.index));
  return *this;
}

common::Result<IniDocument> LoadIni(const std::string& path, std::pmr::memory_resource* upstream) {
  try {
    const auto bytes = ReadSettingsFile(path);
    if (!bytes) return std::unexpected(bytes.error());
    return ParseIni(*bytes, upstream);
  } catch (const std::bad_alloc&) {
    return common::Fail(Concat({"read ", path, ": ", common::SystemErrorText(ENOMEM)}));
  }
}

common::Result<IniDocument> ParseIni(std::string_view bytes, std::pmr::memory_resource* upstream) {
  return Parser(bytes, upstream).Run();
}

std::string ReadValue(IniDocument& doc, std::string_view section, std::string_view key) {
  IniSection& own = doc.sections[SectionIndex(doc, section.empty() ? kDefaultSection : section)];
  const auto it = own.index.find(key);
  if (it == own.index.end()) {
    SetKey(own, key, {});
    return {};
  }
  return Substitute(std::string(own.keys[it->second].value), KeyLookup(own, doc.sections[0], key));
}

std::string InlineComment(const IniDocument& doc, std::string_view section, std::string_view key) {
  const auto own = doc.index.find(section.empty() ? kDefaultSection : section);
  if (own == doc.index.end()) return {};
  const IniSection& keys = doc.sections[own->second];
  const auto it = keys.index.find(key);
  return it == keys.index.end() ? std::string() : std::string(keys.keys[it->second].comment);
}

}  // namespace cfgctl::config
