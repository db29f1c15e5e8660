#pragma once
// The three original subcommands: set, set-from-file and get. Each is a core that prints its
// output through the context's printer and returns success or its failure's exact message;
// Finish (cli/context.h) prints that message and gives the exit status.

#include <string>
#include <string_view>

#include "cli/context.h"
#include "cli/import_tree.h"

namespace cfgctl::cli {

// Echoes "key    value" and, unless dry run, makes sure the echo has reached the output before
// it writes the value (encrypted when encrypt_key is set). Errors: the write failure, the
// encryption failure, or "set etcd failed. response :%!s(<nil>) ,error:<reason>".
common::Result<void> setKey(const Context& ctx, std::string_view key, std::string_view value);

// Writes every string of the document (and under import_values = all, every number, boolean
// and array) under basePath, depth first, through setKey; other values get their
// ":is not map or string" line. Stops at the first failure.
common::Result<void> SetLineNew(const Context& ctx, const std::string& basePath,
                                const ImportTree& doc);

// Whether the file system gives a status for `path`.
bool PathExists(const std::string& path);

// set-from-file: LoadImport (cli/import_file.h), then SetLineNew under BasePath.
common::Result<void> ImportFile(const Context& ctx, const std::string& file_name);

// get KEY: prints "<key> <value>" for every leaf below `path`, depth first in the store's
// order, decrypted when encrypt_key is set. Errors: "get <path> failed. error:<reason>", or the
// decryption failure of the leaf where the walk stopped.
common::Result<void> GetKey(const Context& ctx, const std::string& path);
// get without a key: the run mode's directory "/<runmode>/config".
common::Result<void> GetConfig(const Context& ctx);

}  // namespace cfgctl::cli
