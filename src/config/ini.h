#pragma once
// The settings file's INI dialect: load, sections, keys and reference substitution.
//
// Loading parses the whole file or fails with one error text; nothing of a file that fails
// is kept. Reading a key never fails: a missing section or key is added, empty, in memory.
// The file is never written.

#include <cstddef>
#include <functional>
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
using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

struct IniKey {
  std::string name;
  std::string value;  // the stored value, before reference substitution
};

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;  // in order of first appearance
  NameIndex index;           // name -> position in keys
};

// Sections in order of first appearance; sections[0] is always "DEFAULT".
// Names are compared byte for byte. Keep `index` in step with `sections` when editing by hand.
struct IniDocument {
  IniDocument();  // holds the empty DEFAULT section

  std::vector<IniSection> sections;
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
Result<IniDocument> LoadIni(const std::string& path);

// Parses the bytes of a settings file (the byte-order mark included, if any).
Result<IniDocument> ParseIni(std::string_view bytes);

// The final value of `key` in `section` ("" names DEFAULT), with references substituted.
// A section or key that is missing is added with no keys / the empty value. Never fails.
std::string ReadValue(IniDocument& doc, std::string_view section, std::string_view key);

}  // namespace cfgctl::config
