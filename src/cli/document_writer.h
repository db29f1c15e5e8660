#pragma once
// The text of a tree of strings in each document format that imports read: what export prints.

#include <string>

#include "cli/import_tree.h"
#include "config/settings.h"

namespace cfgctl::cli {

// `tree` (objects and strings only, valid UTF-8) as a document in `format` that the import
// reads back as the same keys and values, members in the tree's order, a final line feed:
//   json  two blanks of indentation per level; "{}" for an empty tree
//   yaml  block mappings, two blanks per level, every value double-quoted; "{}" for an empty
//         tree
//   toml  each table's strings under its [header] (dotted, quoted where a name needs it), the
//         top level's first; an empty tree is an empty document
// Runs without recursion, so deep trees are safe.
std::string WriteDocument(config::DocumentFormat format, const ImportTree& tree);

}  // namespace cfgctl::cli
