#pragma once
// The import file's format, told by its name, and the decoders behind it.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "cli/import_tree.h"
#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::cli {

using config::DocumentFormat;

// ".yaml" and ".yml" are YAML, ".toml" is TOML (in any case); every other name is JSON.
DocumentFormat FormatOfFile(std::string_view file_name);

// "json", "yaml" or "toml".
std::string_view FormatName(DocumentFormat format);

// The decoder of `format` (cli/import_json.h, cli/import_yaml.h, cli/import_toml.h); errors
// "parse error at line L, column C: <fault>".
common::Result<ImportTree> DecodeDocument(DocumentFormat format, std::string_view data,
                                          ImportValues values);

// The document as a typed JSON value, for the schema check. REQUIRES: DecodeDocument took it.
common::Result<nlohmann::json> DecodeTypedDocument(DocumentFormat format, std::string_view data);

}  // namespace cfgctl::cli
