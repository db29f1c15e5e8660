#pragma once
// rm KEY: removes a key or a whole tree.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Lists the keys below `key` (the key itself when it holds a value), one per line, makes sure
// the list has reached the output, then removes the tree and prints any key the removal took
// that the list did not show (one written in between), then
//   removed <n> keys under <key>
// With the dry run nothing is removed and the last line is
//   would remove <n> keys under <key> (dry run)
// Errors, each "rm <key> failed. error:<reason>" and a line feed: the store's reason (a missing
// key), or "refusing to remove the root, which holds every key" for a key that cleans to "/"
// ("", "/", "//", "/a/..").
common::Result<void> Remove(const Context& ctx, const std::string& key);

}  // namespace cfgctl::cli
