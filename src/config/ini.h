#pragma once
// The settings file's INI dialect: load, sections, keys and reference substitution.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"

namespace cfgctl::config {

struct IniKey {
  std::string name;
  std::string value;  // the stored value, before reference substitution
};

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;                             // in order of first appearance
  std::unordered_map<std::string, std::size_t> index;  // name -> position in keys
};

// Sections in order of first appearance; sections[0] is always "DEFAULT".
struct IniDocument {
  std::vector<IniSection> sections;
};

// Reads and parses the file at `path`. Error texts: "open <path>: <cause>", "BOM: read ...",
// and the syntax errors of ParseIni.
Result<IniDocument> LoadIni(const std::string& path);

// Parses the bytes of a settings file (the byte-order mark included, if any).
Result<IniDocument> ParseIni(std::string_view bytes);

// The final value of `key` in `section` ("" names DEFAULT), with references substituted.
// A key that is missing is added with the empty value. Never fails.
std::string ReadValue(IniDocument& doc, std::string_view section, std::string_view key);

}  // namespace cfgctl::config
