#pragma once
// The settings file's INI dialect: load, sections, keys and reference substitution.
//
// Loading parses the whole file or fails with one error text; nothing of a file that fails
// is kept. Reading a key never fails: a missing section or key is added, empty, in memory.
// The file is never written.
//
// A document keeps all of its names, values and tables in one arena of its own, released in a
// few large blocks when the document goes: a settings file of millions of sections leaves no
// millions of small blocks to the C library's free lists, whose later consolidation would fall
// into whatever runs next (the first request's network deadline).

#include <cstddef>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"

namespace cfgctl::config {

// Hash for name -> position maps that may be searched with a std::string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
using NameIndex = std::pmr::unordered_map<std::pmr::string, std::size_t, NameHash, std::equal_to<>>;

// The texts and tables below all live in their document's arena.
struct IniKey {
  std::pmr::string name;
  std::pmr::string value;    // the stored value, before reference substitution
  std::pmr::string comment;  // the inline comment cut from a one-line value, after its "#" or ";"
};

struct IniSection {
  std::pmr::string name;
  std::pmr::vector<IniKey> keys;  // in order of first appearance
  NameIndex index;                // name -> position in keys
};

// Sections in order of first appearance; sections[0] is always "DEFAULT".
// Names are compared byte for byte. Keep `index` in step with `sections` when editing by hand,
// and make new texts and tables with `Allocator()`. Movable, not copyable: a copy would not
// share the arena.
class IniDocument {
 public:
  // Holds the empty DEFAULT section. The arena takes its blocks from `upstream`, the first of
  // them `first_block` bytes long.
  explicit IniDocument(std::pmr::memory_resource* upstream = std::pmr::new_delete_resource(),
                       std::size_t first_block = 1024);
  IniDocument(IniDocument&&) = default;
  // Drops this document's contents while its arena still lives, then takes `other`'s.
  IniDocument& operator=(IniDocument&& other) noexcept;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  std::pmr::polymorphic_allocator<> Allocator() const { return arena_.get(); }

 private:
  // First, so that it goes last: every member below points into it.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;

 public:
  std::pmr::vector<IniSection> sections;
  NameIndex index;  // section name -> position in sections
};

// The name of the section that always exists and that the empty name stands for.
inline constexpr std::string_view kDefaultSection = "DEFAULT";

// Reference substitution makes no pass whose result would be longer than this many bytes;
// the text reached before that pass is the final value.
inline constexpr std::size_t kMaxFinalValueBytes = std::size_t{1} << 20;

// Reference substitution makes at most this many passes.
inline constexpr int kMaxSubstitutionPasses = 99;

// Reads and parses the file at `path`. Error texts: "open <path>: <cause>" when it cannot
// be opened, "BOM: read <path>: <cause>" when the first read fails, "read <path>: <cause>"
// when a later one does, and the syntax errors of ParseIni. <cause> is the C library's
// description with its first letter in lower case ("no such file or directory").
// `upstream` gives the document's arena its blocks.
common::Result<IniDocument> LoadIni(
    const std::string& path, std::pmr::memory_resource* upstream = std::pmr::new_delete_resource());

// Parses the bytes of a settings file (the byte-order mark included, if any).
common::Result<IniDocument> ParseIni(
    std::string_view bytes, std::pmr::memory_resource* upstream = std::pmr::new_delete_resource());

// The final value of `key` in `section` ("" names DEFAULT), with references substituted.
// A section or key that is missing is added with no keys / the empty value. Never fails.
std::string ReadValue(IniDocument& doc, std::string_view section, std::string_view key);

// The inline comment that was cut from the stored value of `key` (the text after the "#" or
// ";"), empty when there was none or the key is missing. A "#" inside a value the operator meant
// whole (a password in a URL) cuts it there; callers that show such a value use this to tell.
std::string InlineComment(const IniDocument& doc, std::string_view section, std::string_view key);

}  // namespace cfgctl::config
