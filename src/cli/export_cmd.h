#pragma once
// export [KEY]: a tree as one document (JSON, or YAML or TOML under -export-format) that
// set-from-file takes back.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Prints the tree at `key` as one document in the format settings.export_format names
// (cli/document_writer.h): members in name order (byte order), values decrypted when
// encrypt_key is set, a final line feed. An
// import of that text under the same settings and with `key` as its base path writes the same
// keys and values. Empty directories are left out. Nothing is printed unless the whole tree can
// be. Errors, each "export <key> failed. error:<reason>" and a line feed, where the reason is
// the store's, or one of:
//   <k> holds a value, not a tree                 (`key` itself is a value)
//   <k> holds a value and has keys below it
//   the key <k> has a name that would not come back as the same key  (empty, "." or "..")
//   the key <k> is not valid UTF-8, which JSON text cannot hold  (its name)
//   the value of the key <k> is not valid UTF-8, which JSON text cannot hold
//   <k>: <decryption failure>
common::Result<void> Export(const Context& ctx, const std::string& key);

}  // namespace cfgctl::cli
