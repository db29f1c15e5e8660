#pragma once
// Decoding of a YAML import file into the neutral tree, with the JSON import's mapping: mappings
// are objects, strings are strings, every other scalar and every sequence a value (kept as its
// text under ImportValues::kAll). Plain scalars are typed by YAML 1.2's core schema.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "cli/import_tree.h"
#include "common/error.h"

namespace cfgctl::cli {

// Decodes a document whose top level is a mapping (or empty, or null). Bytes that are not valid
// UTF-8 become U+FFFD. Under ImportValues::kAll a number keeps its text ("1.0", "0x1F"), a
// boolean is "true" or "false", and a sequence is its compact JSON text.
// Errors, "parse error at line L, column C: <fault>", where the fault is the parser's or one of:
//   duplicate key "<name>"                 merge keys (<<) are not supported
//   tags are not supported (<tag>)          the alias *<name> refers to a node that contains it
//   a key must be a scalar                 more than one document
//   the top-level value must be an object  aliases expand to more than <N> nodes
common::Result<ImportTree> DecodeYaml(std::string_view data,
                                      ImportValues values = ImportValues::kStrings);

// The same document as a typed JSON value, for the schema check; the same errors.
common::Result<nlohmann::json> DecodeYamlTyped(std::string_view data);

}  // namespace cfgctl::cli
