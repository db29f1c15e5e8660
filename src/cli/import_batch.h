#pragma once
// The import's writes for a store that takes many keys per request (v3: one txn of puts per
// batch). Every key is echoed as it is queued; the echo lines of a batch reach the output
// before the batch is written, so an interrupted run's output lists every key written, and a
// document that fits in one batch is written all or nothing.

#include <string>

#include "cli/context.h"
#include "cli/import_tree.h"

namespace cfgctl::cli {

// SetLineNew for a store with BatchLimit() > 1: the same walk, echo lines, ":is not map or
// string" lines and dry run, the writes in batches of BatchLimit() keys. A failed batch stops
// the import with "set etcd failed. response :%!s(<nil>) ,error:<reason>"; earlier batches
// stay written.
common::Result<void> SetLineBatched(const Context& ctx, const std::string& basePath,
                                    const ImportTree& doc);

}  // namespace cfgctl::cli
