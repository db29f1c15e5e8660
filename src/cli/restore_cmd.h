#pragma once
// restore REVISION [KEY]: makes a tree what it was at a past revision (v3).

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Reads `key`'s tree as it was at `revision` (a key absent then: an empty tree) and as it is
// now, and makes it what it was with apply's plan, guards, output and dry run (cli/plan.h):
// the plan's lines in key order, then
//   restored <key> to revision <revision>: <a> added, <c> changed, <r> removed, <u> unchanged
// or "would restore <key> to revision <revision>: ... (dry run)". Errors, each
// "restore <revision> failed. error:<reason>" and a line feed: "the revision must be a
// positive whole number"; the server's reason for a revision it no longer holds, followed by
// " (the oldest revision held is <n>)"; for a revision still to come, the server's reason
// followed by " (the newest revision is <n>)" when the tree exists now; the reads' and CarryOut's;
// and, in v2 mode, "restore needs etcd_api = v3: the v2 API keeps no history" alone.
// `pending`, when given, is set when a dry run found something to write.
common::Result<void> Restore(const Context& ctx, const std::string& revision,
                             const std::string& key, bool* pending = nullptr);

}  // namespace cfgctl::cli
