#pragma once
// The import document on its way in, shared by set-from-file and diff: the import_values
// setting's check, the file read (regular files only, up to a cap), the decode, and the rule that
// no key may leave the base path.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cli/import_json.h"
#include "common/error.h"

namespace cfgctl::cli {

// The largest import file read: larger ones are refused before they are read.
inline constexpr std::size_t kMaxImportBytes = std::size_t{256} << 20;

// Reads an import file whole; ReadImportFile, or a test's in-memory files.
using ImportReader = std::function<Result<std::string>(const std::string& name)>;

// Reads a regular file whole. Errors, with no line end: "open <name>: <cause>",
// "read <name>: <cause>" (a directory: "read <name>: is a directory"),
// "read <name>: is a FIFO, not a regular file" (also a character device, a block device, a
// socket), and "read <name>: larger than the import limit of 256 MiB".
Result<std::string> ReadImportFile(const std::string& name);

// Fails when a key the document writes would leave `basePath` once the request path is cleaned
// ("..", or a name with ".." segments); names of empty or "." segments stay allowed. Error:
// import refused. error:the key "<path>" leaves the base path <base> (it would be <cleaned>);
// nothing was written
// followed by a line feed. Walks the whole document before anything is written or echoed.
Result<void> CheckKeysStayInside(const std::string& basePath, const JsonObject& root);

// The import_values setting's error (config/settings.h), the file (through `read`), its decode
// ("decode json failed. error:<fault>", no line end) and the key check, in that order.
Result<JsonObject> LoadImport(const config::Settings& settings, const std::string& file_name,
                              const std::string& basePath,
                              const ImportReader& read = ReadImportFile);

}  // namespace cfgctl::cli
