#pragma once
// The line a change of a key prints as, shared by the commands that show changes (history,
// watch): its revision, a mark, the key and its values, decrypted as get decrypts them.

#include <string>

#include "cli/context.h"
#include "common/error.h"
#include "etcd/store.h"

namespace cfgctl::cli {

// One line, with its line feed:
//   <revision> + <key> "<value>"
//   <revision> ~ <key> "<old>" -> "<new>"
//   <revision> - <key> "<old>"
// A change without an old value (has_old false) shows none. With -cut N a value of more than N
// bytes shows as its first N bytes (fewer where N would split a UTF-8 sequence), then "..."
// and its size: "abc"... (1200 bytes). A value that cannot be decrypted
// fails with "<key> at revision <r>: <cause>". With -json, one JSON object instead:
//   {"revision":R,"op":"add"|"change"|"remove","key":K,"old_value":O,"value":V}
common::Result<std::string> ChangeLine(const Context& ctx, const etcd::Change& change);

}  // namespace cfgctl::cli
