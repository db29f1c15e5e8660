#pragma once
// Decoding of a JSON import file: a document whose top level is an object (or null).

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "cli/import_tree.h"
#include "common/error.h"

namespace cfgctl::cli {

// Decodes the whole document. Bytes that are not valid UTF-8 inside strings become U+FFFD.
// Errors name the fault with its line and column: "parse error at line 1, column 2: ...".
// With ImportValues::kAll a number keeps its exact text from the document ("1.50"), a boolean
// is "true" or "false", and an array is its JSON text without blanks outside strings.
common::Result<ImportTree> DecodeJson(std::string_view data,
                                      ImportValues values = ImportValues::kStrings);

// The same document as a typed JSON value, for the schema check. REQUIRES: DecodeJson took it.
nlohmann::json DecodeJsonTyped(std::string_view data);

}  // namespace cfgctl::cli
