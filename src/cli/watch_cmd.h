#pragma once
// watch [KEY]: a tree's changes as they happen, until interrupted.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Prints one line per change of `key` and the keys below it, in history's form (ChangeLine),
// each written out as it comes, until `limits.count` changes have been printed or the run is
// interrupted: SIGINT or SIGTERM ends the process with status 0 once the line being written is
// out, and a closed standard output (EPIPE) ends it quietly with status 0. Memory does not grow
// with the number of changes. Errors, each followed by a line feed:
// "watch <key> failed. error:<reason>" (the store's, or a value that cannot be decrypted:
// "<key> at revision <r>: <cause>"), and for a store that cannot follow changes
// "watch needs a store that can follow changes".
common::Result<void> Watch(const Context& ctx, const std::string& key, const WatchLimits& limits);

}  // namespace cfgctl::cli
