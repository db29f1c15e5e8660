#pragma once
// Decoding of a TOML import file into the neutral tree, with the JSON import's mapping: tables
// are objects, strings are strings, every other value (numbers, booleans, dates and times,
// arrays) a value, kept as its text under ImportValues::kAll.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "cli/import_tree.h"
#include "common/error.h"

namespace cfgctl::cli {

// Decodes a document. Bytes that are not valid UTF-8 become U+FFFD. Under ImportValues::kAll a
// number, date or time keeps its text from the document ("1_000", "1979-05-27"), a boolean is
// "true" or "false", and an array is its compact JSON text (dates as strings).
// Errors: "parse error at line L, column C: <the parser's fault>" (a key defined twice is one).
common::Result<ImportTree> DecodeToml(std::string_view data,
                                      ImportValues values = ImportValues::kStrings);

// The same document as a typed JSON value, for the schema check (dates and times as their
// text); the same errors.
common::Result<nlohmann::json> DecodeTomlTyped(std::string_view data);

}  // namespace cfgctl::cli
