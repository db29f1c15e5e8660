#pragma once
// The three subcommands: set, set-from-file and get. Each prints its own output and, on
// failure, its message, and ends the process with status 1; on success it returns.

#include <string>
#include <string_view>

#include "etcd/client.h"
#include "etcd/keys.h"

namespace cfgctl::cli {

// The dry-run switch: the exact text "no" makes every write only echo its key and value.
extern std::string set;
// The value of the -config option; the settings always come from ./app.conf.
extern std::string configFile;

// Echoes "key    value", then (unless dry run) encrypts the value when encryptKey is set and
// writes it.
void setKey(std::string_view key, std::string_view value, std::string_view encryptKey);

// Decodes the import document and writes every string under basePath, depth first.
void SetLineNew(const std::string& basePath, std::string_view data, std::string_view encryptKey);

// Whether the file system gives a status for `path`.
bool PathExists(const std::string& path);

// The import: reads `file_name` whole, then SetLineNew under "/<projectName>/<runmode>/config".
void ImportFile(const std::string& file_name, std::string_view projectName,
                std::string_view runmode, std::string_view encryptKey);

// Reads `path` recursively and prints every leaf, decrypting with `key` when it is set.
void GetKey(const std::string& path, std::string_view key, etcd::Client* cli);
// get without a key: the run mode's directory "/<runmode>/config".
void GetConfig(std::string_view runmode, std::string_view key, etcd::Client* cli);

// Prints "<key> <value>" for every leaf below `head`, depth first in the reply's order.
void getNodeData(std::string_view key, const etcd::Node& head);

}  // namespace cfgctl::cli
