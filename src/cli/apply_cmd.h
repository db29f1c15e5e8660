#pragma once
// apply FILE: makes the tree at the base path equal to the file, guarded against concurrent
// edits.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Reads `file_name` as set-from-file does (LoadImport, its errors unchanged) and the tree at the
// base path with each key's revision (values decrypted), prints the plan in diff's line forms,
// then writes only what differs: each add guarded on the key being absent, each change and
// removal on the key's revision being the one the plan read (v3: one txn per batch of the
// store's op limit, all or nothing; v2: one request per write, then the directories the
// removals emptied, each only while still empty). Ends with
//   applied to <base>: <a> added, <c> changed, <r> removed, <u> unchanged
// or, with the dry run, nothing written and
//   would apply to <base>: <a> added, <c> changed, <r> removed, <u> unchanged (dry run)
// A plan with no line writes nothing. Errors, each "apply <file> failed. error:<reason>" and a
// line feed, with nothing written: a tree value that cannot be decrypted ("<key>: <cause>";
// with overwrite_undecryptable = yes the plan overwrites or removes it instead, announced before
// the plan's lines by "does not decrypt, overwritten by the plan: <key>: <cause>"),
// "the key <key> is below the value <holder>", the read's failure, an encryption failure; and
// once writing has begun, CarryOut's (cli/plan.h): a guard that failed, or the store's reason.
// `pending`, when given, is set when a dry run found something to write.
common::Result<void> Apply(const Context& ctx, const std::string& file_name,
                           bool* pending = nullptr);

}  // namespace cfgctl::cli
