#pragma once
// What the YAML and TOML fuzz targets check of a decoder: it never crashes; it agrees with
// itself across both import_values modes and with its typed twin (the schema check's input) on
// whether the document decodes, with the same error; an error names its line and column; every
// decoded name and string is valid UTF-8; and the walk reaches every member.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/import_tree.h"
#include "common/utf8.h"

namespace cfgctl::fuzz {

// The walk's members, aborting on a name or string that is not valid UTF-8.
inline std::size_t CheckedWalk(const cli::ImportTree& tree) {
  std::size_t members = 0;
  cli::WalkImport("/b", tree, [&members](const std::string& path, const cli::ImportMember& m) {
    if (!common::IsValidUtf8(path) ||
        (m.kind == cli::ImportMember::Kind::kString && !common::IsValidUtf8(m.text)))
      std::abort();
    ++members;
    return true;
  });
  return members;
}

template <class Decode, class DecodeTyped>
void CheckDecoder(std::string_view text, Decode decode, DecodeTyped decode_typed) {
  const common::Result<cli::ImportTree> strings = decode(text, cli::ImportValues::kStrings);
  const common::Result<cli::ImportTree> all = decode(text, cli::ImportValues::kAll);
  const common::Result<nlohmann::json> typed = decode_typed(text);
  if (strings.has_value() != all.has_value() || strings.has_value() != typed.has_value()) {
    std::abort();
  }
  if (!strings) {
    if (!strings.error().text.starts_with("parse error at line ") ||
        all.error().text != strings.error().text || typed.error().text != strings.error().text) {
      std::abort();
    }
    return;
  }
  // The same members in both modes; only what they keep differs.
  if (CheckedWalk(*strings) != CheckedWalk(*all)) std::abort();
}

}  // namespace cfgctl::fuzz
